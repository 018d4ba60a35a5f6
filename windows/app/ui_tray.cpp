/*
 * Keeps the window's notification-area icon in step with the status. Every call builds a
 * NOTIFYICONDATAW that names the window and id 1, and sends it through shell_.NotifyIcon to add
 * the icon, change it, delete it or show a balloon. Icons are drawn at the taskbar's small-icon
 * size and cached per size and colour. A non-empty trayTip marks that the icon has been added. The
 * right-click menu is built from a fresh Status, and the chosen command is carried out at once.
 */
#include "app/ui.h"

#include <shellapi.h>

#include "app/layout.h"
#include "app/win32.h"

namespace app {
namespace {

constexpr UINT kTrayId = 1;

// The whole record goes to the shell with this size in cbSize, and the tests check that value too.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full 64-bit NOTIFYICONDATAW");

// Only the fields that identify the icon are set here. Callers add uFlags and the data those flags
// name, so a modify touches nothing else.
NOTIFYICONDATAW trayRecord(HWND w) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = w;
    d.uID = kTrayId;
    return d;
}

// Menu text takes "&" as the mark of a mnemonic; "&&" shows one "&".
std::string menuLiteral(std::string_view text) {
    std::string out;
    // For example, "A&B" becomes "A&&B" and an already doubled "&&" becomes "&&&&".
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// TrackPopupMenu with TPM_RETURNCMD returns one of these ids, or 0 when the menu is dismissed.
enum TrayCommand : UINT { cmdOpen = 201, cmdCmdAsCtrl = 202, cmdLogFolder = 203, cmdExit = 204 };

// Reads the vertical logical DPI of the screen DC. Without a DC, or with a non-positive value, it
// falls back to kBaseDpi.
UINT systemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int d = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
    return d > 0 ? static_cast<UINT>(d) : kBaseDpi;
}

// SM_CXSMICON at `dpi`; GetSystemMetrics alone answers for the system DPI.
int smallIconSize(UINT dpi) {
    using Fn = int(WINAPI*)(int, UINT);
    // Looked up once at run time, so a user32 without this function still works: a null pointer
    // leaves size at 0 and the scaled fallback below takes over.
    static const Fn metricForDpi = procAddress<Fn>(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi");
    int size = metricForDpi != nullptr ? metricForDpi(SM_CXSMICON, dpi) : 0;
    // Without the per-DPI metric: the system DPI's size, scaled to this DPI.
    if (size < 1) size = ::MulDiv(::GetSystemMetrics(SM_CXSMICON), static_cast<int>(dpi), static_cast<int>(systemDpi()));
    // Example: a 16-pixel system small icon at 96 DPI, asked for 144, gives MulDiv(16, 144, 96) =
    // 24. A result below 1 becomes 16.
    return size < 1 ? 16 : size;
}

}  // namespace

// Measures the size on first use only, then returns the icon cached under (size, colour) and draws
// it only if it is missing. The map keeps the handle, so callers must not destroy it.
HICON ui::icon(rgb color) {
    if (smallIconSize_ == 0) smallIconSize_ = smallIconSize(shell_.TaskbarDpi());
    OwnedIcon& cached = icons[{smallIconSize_, color}];
    if (!cached) cached = makeIcon(smallIconSize_, color);
    return cached.get();
}

// Runs after a window DPI change. It resends the icon only when the taskbar's small-icon size
// really changed; the tip and callback stay as they were added.
void ui::trayFollowDpi() {
    const int size = smallIconSize(shell_.TaskbarDpi());
    if (size == smallIconSize_) return;
    smallIconSize_ = size;
    if (trayTip.empty()) return;  // no tray icon yet
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_ICON;
    d.hIcon = icon(trayIcon);
    shell_.NotifyIcon(NIM_MODIFY, &d);
}

// Also runs for the TaskbarCreated broadcast. The last colour and tip are added again, so the
// restored icon matches the current status.
void ui::trayAdd() {
    // Explorer re-announces the taskbar after a change of its DPI too.
    smallIconSize_ = smallIconSize(shell_.TaskbarDpi());
    // Before the first status arrives, the icon is a grey "Quorvane".
    if (trayTip.empty()) {
        trayIcon = colorGrey;
        trayTip = "Quorvane";
    }
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = msgTray;
    d.hIcon = icon(trayIcon);
    copyW(d.szTip, trayTip);
    shell_.NotifyIcon(NIM_ADD, &d);
}

// refreshWith calls this on every refresh, so an unchanged colour and tip cost no shell call.
void ui::traySet(rgb color, std::string_view tip) {
    if (color == trayIcon && tip == trayTip) return;
    trayIcon = color;
    trayTip = std::string(tip);
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_ICON | NIF_TIP;
    d.hIcon = icon(color);
    // copyW fills the fixed szTip buffer; the tests show a 200-character tip arriving as 127
    // characters.
    copyW(d.szTip, trayTip);
    shell_.NotifyIcon(NIM_MODIFY, &d);
}

// NIF_INFO alone shows the balloon and leaves the icon and tip as they are.
void ui::balloon(std::string_view title, std::string_view text) {
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_INFO;
    d.dwInfoFlags = NIIF_INFO;
    copyW(d.szInfoTitle, title);
    copyW(d.szInfo, text);
    shell_.NotifyIcon(NIM_MODIFY, &d);
}

// The window and id are all NIM_DELETE needs to find the icon.
void ui::trayDelete() {
    NOTIFYICONDATAW d = trayRecord(hwnd);
    shell_.NotifyIcon(NIM_DELETE, &d);
}

// Needs no window, so it can be inspected on its own. Item 0 is a greyed status line, and the
// Command-as-Ctrl item is checked from s.CmdAsCtrl.
OwnedMenu buildTrayMenu(const client::Status& s) {
    OwnedMenu menu(::CreatePopupMenu());
    // If creation failed, the empty menu is returned and trayMenu shows nothing.
    if (!menu) return menu;
    HMENU m = menu.get();
    ::AppendMenuW(m, MF_GRAYED, 0, wstr(s.Active ? std::string("Dikendalikan dari Mac") : menuLiteral(s.Text)).c_str());
    ::AppendMenuW(m, MF_SEPARATOR, 0, L"");
    ::AppendMenuW(m, MF_STRING, cmdOpen, wstr("Buka Quorvane").c_str());
    ::AppendMenuW(m, s.CmdAsCtrl ? MF_CHECKED : MF_STRING, cmdCmdAsCtrl, wstr("Command jadi Ctrl").c_str());
    ::AppendMenuW(m, MF_STRING, cmdLogFolder, wstr("Buka folder log").c_str());
    ::AppendMenuW(m, MF_SEPARATOR, 0, L"");
    ::AppendMenuW(m, MF_STRING, cmdExit, wstr("Keluar").c_str());
    return menu;
}

void ui::trayMenu() {
    if (runner == nullptr) return;
    // One snapshot serves both the menu texts and the toggle below, so the toggle inverts exactly
    // what the user saw.
    const client::Status s = runner->Status();
    OwnedMenu menu = buildTrayMenu(s);
    if (!menu) return;
    POINT pt{};
    ::GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(hwnd);
    // TPM_RETURNCMD returns the picked id instead of posting WM_COMMAND, and TPM_NONOTIFY keeps
    // menu notifications away from the window.
    const UINT cmd = static_cast<UINT>(::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                        pt.x, pt.y, 0, hwnd, nullptr));
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    // The WM_NULL posted just above is the documented companion to SetForegroundWindow for tray
    // menus: it lets the next click dismiss the menu properly.
    switch (cmd) {
        case cmdOpen: show(); break;
        case cmdCmdAsCtrl: runner->SetCmdAsCtrl(!s.CmdAsCtrl); break;
        case cmdLogFolder:
            ::ShellExecuteW(hwnd, L"open", wstr(logDir).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        // Destroying the window runs onDestroy, which removes the icon, settles any waiting onUI
        // call and posts the quit message.
        case cmdExit: ::DestroyWindow(hwnd); break;
        default: break;  // dismissed
    }
}

}  // namespace app
