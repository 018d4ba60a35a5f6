#include "app/ui.h"

#include <commctrl.h>

#include "app/autostart.h"
#include "app/clipboard.h"
#include "app/layout.h"
#include "app/startup.h"
#include "app/win32.h"

namespace app {

static_assert(msgShow == kMsgShowWindow && msgRunOp == kMsgRunPendingOp);

std::atomic<ui*> appUI{nullptr};

namespace {

constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;  // 0x50000000

HMODULE user32() { return ::GetModuleHandleW(L"user32.dll"); }

UINT windowDpi(HWND w) {
    using fn = UINT(WINAPI*)(HWND);
    static const fn getDpiForWindow = procAddress<fn>(user32(), "GetDpiForWindow");
    if (getDpiForWindow == nullptr) return 0;
    return getDpiForWindow(w);
}

BOOL adjustForDpi(RECT* r, DWORD style, DWORD exStyle, UINT dpi) {
    using fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const fn adjust = procAddress<fn>(user32(), "AdjustWindowRectExForDpi");
    if (adjust != nullptr) return adjust(r, style, FALSE, exStyle, dpi);
    return ::AdjustWindowRectEx(r, style, FALSE, exStyle);
}

HFONT makeFont(UINT dpi, int weight) {
    return ::CreateFontW(fontHeight(dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

}  // namespace

ui::ui() {
    shellNotify = [](DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); };
    showMessage = [this](std::string_view text, UINT flags) { messageBox(hwnd, text, "Quorvane", flags); };
}

base::Result<void> ui::create(bool showWindow) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HCURSOR cursor = ::LoadCursorW(nullptr, IDC_ARROW);
    bigIcon = makeIcon(::GetSystemMetrics(SM_CXICON), colorBlue);
    HICON smallIcon = icon(colorBlue);

    const std::wstring className(kWindowClass);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hIcon = bigIcon;
    wc.hCursor = cursor;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = className.c_str();
    wc.hIconSm = smallIcon;
    // A class left registered by an earlier window of this process serves as well.
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return base::Fail(base::Error(base::Format("RegisterClassEx: %v", systemMessage(::GetLastError()))));
    }
    taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");

    HWND w = ::CreateWindowExW(0, className.c_str(), L"Quorvane", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                               kFirstW, kFirstH, nullptr, nullptr, instance, nullptr);
    if (w == nullptr) {
        return base::Fail(base::Error(base::Format("CreateWindowEx: %v", systemMessage(::GetLastError()))));
    }
    hwnd = w;
    setMainWindow(w);

    for (const ControlDef& c : controls()) add(c.id, c.cls, c.text, c.style, c.exStyle);

    ::SendMessageW(ctl[idPin], EM_LIMITTEXT, 6, 0);
    const std::wstring addrHint = wstr("mis. 192.168.1.10");
    const std::wstring pinHint = wstr("6 digit");
    ::SendMessageW(ctl[idAddr], EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(addrHint.c_str()));
    ::SendMessageW(ctl[idPin], EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(pinHint.c_str()));
    setCheck(ctl[idAutostart], autostartEnabled());
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

    dpi = kBaseDpi;
    if (UINT d = windowDpi(hwnd); d != 0) dpi = d;
    applyLayout(true);
    trayAdd();
    refresh();
    if (showWindow) show();
    return {};
}

void ui::add(int id, std::string_view cls, std::string_view text, DWORD style, DWORD exStyle) {
    // A control that cannot be made keeps handle 0; calls on it then do nothing.
    HWND c = ::CreateWindowExW(exStyle, wstr(cls).c_str(), wstr(text).c_str(), style | kChildVisible, 0, 0, 0, 0,
                               hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    ctl[id] = c;
    texts[id] = std::string(text);
}

void ui::applyLayout(bool resize) {
    ownedFont normal(makeFont(dpi, FW_NORMAL));
    ownedFont heavy(makeFont(dpi, FW_BOLD));
    for (const auto& [id, c] : ctl) {
        const ControlDef* def = findControl(id);
        if (def == nullptr) continue;
        const Box b = scaleBox(def->box, dpi);
        ::MoveWindow(c, b.x, b.y, b.w, b.h, TRUE);
        HFONT f = id == idStatus ? heavy.get() : normal.get();
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    }
    // The controls now use the new fonts; the previous ones are released here.
    font = std::move(normal);
    bold = std::move(heavy);

    if (resize) {
        const Box client = clientBox(dpi);
        RECT r{0, 0, client.w, client.h};
        adjustForDpi(&r, kWindowStyle, 0, dpi);
        ::SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void ui::show() {
    ::ShowWindow(hwnd, SW_SHOW);
    ::SetForegroundWindow(hwnd);
}

void ui::hide() {
    ::ShowWindow(hwnd, SW_HIDE);
    if (!hintedTray) {
        hintedTray = true;
        balloon("Quorvane tetap berjalan", "Klik ikon Quorvane di tray untuk membuka lagi.");
    }
}

bool ui::visible() const { return ::IsWindowVisible(hwnd) != 0; }

void ui::loop() {
    MSG msg{};
    for (;;) {
        const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        if (r <= 0) return;
        // Tab between controls, Enter as IDOK and Esc as IDCANCEL.
        if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK wndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (ui* u = appUI.load()) {
        auto [result, handled] = u->handle(w, message, wParam, lParam);
        if (handled) return result;
    }
    return ::DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace app
