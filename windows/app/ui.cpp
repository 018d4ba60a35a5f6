/*
 * Builds and runs the main window. It registers the class, creates the window with the controller
 * pointer, adds the controls from the layout table, sizes them for the window's DPI and then adds
 * the tray icon. Newer user32 and shcore functions are looked up once at run time, each with a
 * fallback when the system lacks them. wndProc ties every window message to the ui that created
 * the window and hands it to handle. SystemShell is the default route for tray icon calls, message
 * boxes and the taskbar DPI.
 */
#include "app/ui.h"

#include <commctrl.h>
#include <shellscalingapi.h>

#include "app/autostart.h"
#include "app/clipboard.h"
#include "app/layout.h"
#include "app/ui_thread.h"
#include "app/win32.h"
#include "base/winapi.h"

namespace app {
namespace {

constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// user32 is already loaded in this process, since the file calls its functions directly, so
// GetModuleHandleW suffices and nothing is loaded or freed.
HMODULE user32() { return ::GetModuleHandleW(L"user32.dll"); }

// The window's DPI, or 0 when the system has no GetDpiForWindow; the lookup runs once, on the
// first call.
UINT windowDpi(HWND w) {
    using Fn = UINT(WINAPI*)(HWND);
    static const Fn getDpiForWindow = procAddress<Fn>(user32(), "GetDpiForWindow");
    if (getDpiForWindow == nullptr) return 0;
    return getDpiForWindow(w);
}

// Lets a message from a process at a lower privilege level through to `w`:
// a second start of the program, "quorvane -quit" and Explorer's
// "TaskbarCreated" reach a copy that runs elevated.
void allowFromLowerPrivilege(HWND w, UINT message) {
    using Fn = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
    static const Fn allow = procAddress<Fn>(user32(), "ChangeWindowMessageFilterEx");
    // Skipped when the function is missing or when message is 0, which is what
    // RegisterWindowMessageW returns on failure.
    if (allow != nullptr && message != 0) allow(w, message, MSGFLT_ALLOW, nullptr);
}

// Grows r from a client rectangle to the outer window size for dpi, with FALSE meaning no menu
// bar. Without AdjustWindowRectExForDpi the system-DPI version is used and dpi is ignored.
BOOL adjustForDpi(RECT* r, DWORD style, DWORD exStyle, UINT dpi) {
    using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const Fn adjust = procAddress<Fn>(user32(), "AdjustWindowRectExForDpi");
    if (adjust != nullptr) return adjust(r, style, FALSE, exStyle, dpi);
    return ::AdjustWindowRectEx(r, style, FALSE, exStyle);
}

// The caller owns the returned font.
HFONT makeFont(UINT dpi, int weight) {
    return ::CreateFontW(fontHeight(dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

class SystemShell final : public WindowShell {
public:
    BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW* data) override { return ::Shell_NotifyIconW(message, data); }
    void ShowMessage(HWND owner, std::string_view text, UINT flags) override {
        messageBox(owner, text, "Quorvane", flags);
    }
    UINT TaskbarDpi() override {
        // The taskbar window's own DPI; else the primary monitor's, which
        // holds the notification area; else the system DPI.
        using WindowFn = UINT(WINAPI*)(HWND);
        static const WindowFn dpiForWindow = procAddress<WindowFn>(user32(), "GetDpiForWindow");
        if (HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr); tray != nullptr && dpiForWindow != nullptr) {
            if (UINT d = dpiForWindow(tray); d != 0) return d;
        }
        // The function pointer comes from the first successful load of shcore.dll and is kept; the
        // vertical DPI is the one returned.
        if (HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            using MonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
            static const MonitorFn dpiForMonitor = procAddress<MonitorFn>(shcore, "GetDpiForMonitor");
            UINT x = 0, y = 0;
            HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
            // Only S_OK with a non-zero y is accepted; anything else falls through to the screen
            // DPI.
            if (dpiForMonitor != nullptr && dpiForMonitor(primary, MDT_EFFECTIVE_DPI, &x, &y) == S_OK && y != 0) {
                return y;
            }
        }
        // The last resort is the screen's logical pixels per inch, or kBaseDpi when that cannot be
        // read or is not positive.
        HDC screen = ::GetDC(nullptr);
        const int d = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
        if (screen != nullptr) ::ReleaseDC(nullptr, screen);
        return d > 0 ? static_cast<UINT>(d) : kBaseDpi;
    }
};

}  // namespace

// One shared instance, built on the first call.
WindowShell& systemShell() {
    static SystemShell shell;
    return shell;
}

ui::ui(std::string logDir, WindowShell& shell) : shell_(shell), logDir(std::move(logDir)) {}

ui::~ui() {
    // The window never outlives its controller: WM_DESTROY still finds it here
    // and removes the tray icon.
    if (hwnd != nullptr) ::DestroyWindow(hwnd);
}

// wc.hIcon reads bigIcon, so create must make the icon before calling this. Only a class
// registered by this very call is recorded in windowClass_, so an already existing class is never
// taken over.
base::Result<void> ui::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hIcon = bigIcon.get();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kWindowClass;
    wc.hIconSm = icon(colorBlue);
    if (::RegisterClassExW(&wc) != 0) {
        windowClass_ = RegisteredClass(kWindowClass, instance);
    } else if (::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        // A class still registered in this process serves as well.
        return base::Fail(base::Error(base::Format("RegisterClassEx: %v", base::SystemMessage(::GetLastError()))));
    }
    return {};
}

// Order: icons, class, window (attached to this in wndProc), message filters, controls, their
// texts, DPI and layout, tray icon, first refresh, and finally showing. A failure before the
// window exists returns an error and nothing is shown.
base::Result<void> ui::create(bool showWindow) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    bigIcon = makeIcon(::GetSystemMetrics(SM_CXICON), colorBlue);
    HICON smallIcon = icon(colorBlue);
    if (auto r = registerClass(instance); !r) return r;
    // The taskbar-recreated message id; it is also let through from lower privilege below.
    taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");

    // wndProc keeps `this` from WM_NCCREATE on.
    HWND w = ::CreateWindowExW(0, kWindowClass, L"Quorvane", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, kFirstW,
                               kFirstH, nullptr, nullptr, instance, this);
    if (w == nullptr) {
        return base::Fail(base::Error(base::Format("CreateWindowEx: %v", base::SystemMessage(::GetLastError()))));
    }
    setMainWindow(w);
    for (UINT m : {static_cast<UINT>(msgShow), static_cast<UINT>(msgQuit), taskbarCreated}) {
        allowFromLowerPrivilege(w, m);
    }

    // One control per table entry, created at zero size; applyLayout places them.
    for (const ControlDef& c : controls()) {
        const ControlStyle style = controlStyle(c.kind);
        add(c.id, c.cls, c.text, style.style, style.exStyle);
    }

    ::SendMessageW(ctl[idPin], EM_LIMITTEXT, 6, 0);
    const std::wstring addrHint = wstr("mis. 192.168.1.10");
    const std::wstring pinHint = wstr("6 digit");
    ::SendMessageW(ctl[idAddr], EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(addrHint.c_str()));
    ::SendMessageW(ctl[idPin], EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(pinHint.c_str()));
    setCheck(ctl[idAutostart], autostartEnabled());
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.get()));
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

    // kBaseDpi stays when the window's DPI cannot be read.
    dpi = kBaseDpi;
    if (UINT d = windowDpi(hwnd); d != 0) dpi = d;
    // true also resizes the window so its client area fits the layout at this DPI.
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
    // ctl and texts share the id as key; texts holds the text each control was created with.
    ctl[id] = c;
    texts[id] = std::string(text);
}

void ui::applyLayout(bool resize) {
    // New fonts for the current dpi on every call; only the status control gets the bold one.
    OwnedFont normal(makeFont(dpi, FW_NORMAL));
    OwnedFont heavy(makeFont(dpi, FW_BOLD));
    for (const auto& [id, c] : ctl) {
        const ControlDef* def = findControl(id);
        // Controls without a table entry keep their place and font.
        if (def == nullptr) continue;
        const Box b = scaleBox(def->box, dpi);
        ::MoveWindow(c, b.x, b.y, b.w, b.h, TRUE);
        HFONT f = id == idStatus ? heavy.get() : normal.get();
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    }
    // The controls now use the new fonts; the previous ones are released here.
    font = std::move(normal);
    bold = std::move(heavy);

    // The outer size is the client size plus frame and caption at this dpi; position, z-order and
    // activation stay unchanged.
    if (resize) {
        const Box client = clientBox(dpi);
        RECT r{0, 0, client.w, client.h};
        adjustForDpi(&r, kWindowStyle, 0, dpi);
        ::SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void ui::show() {
    // A minimised window shown with SW_SHOW would stay on the taskbar.
    ::ShowWindow(hwnd, ::IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(hwnd);
}

void ui::focusControl(int id) {
    // Kept in focus_ so onActivate can give the focus back after the window is reactivated.
    focus_ = ctl[id];
    ::SetFocus(focus_);
}

bool ui::onActivate(WPARAM wParam) {
    // As dialogs do: the focused control is remembered when the window loses
    // the activation and gets the focus back when the window regains it.
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND f = ::GetFocus();
        if (f != nullptr && ::IsChild(hwnd, f)) focus_ = f;
        return false;
    }
    if (HIWORD(wParam) != 0 || focus_ == nullptr || !::IsChild(hwnd, focus_)) return false;  // minimised
    ::SetFocus(focus_);
    // Returns true only after it has set the focus itself.
    return true;
}

void ui::hide() {
    ::ShowWindow(hwnd, SW_HIDE);
    // The tray hint balloon appears once per ui, on the first hide.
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
        // 0 means the quit message and -1 an error; either one ends the loop.
        if (r <= 0) return;
        // Tab between controls, Enter as IDOK and Esc as IDCANCEL.
        if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK ui::wndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW passed this as lpCreateParams; hwnd is set here so that handlers run during
    // creation already see the window.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ui*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd = w;
        ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ui*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(w, message, wParam, lParam);  // before WM_NCCREATE
    if (message == WM_NCDESTROY) {
        // The last message: the controller lets go of the window.
        ::SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        self->hwnd = nullptr;
        return ::DefWindowProcW(w, message, wParam, lParam);
    }
    // handle returns the result together with whether it dealt with the message; unhandled
    // messages go to DefWindowProcW.
    auto [result, handled] = self->handle(w, message, wParam, lParam);
    if (handled) return result;
    return ::DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace app
