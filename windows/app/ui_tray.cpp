#include "app/ui.h"

#include <shellapi.h>

#include "app/win32.h"

namespace app {
namespace {

constexpr UINT kTrayId = 1;

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full 64-bit NOTIFYICONDATAW");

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
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

enum TrayCommand : UINT { cmdOpen = 201, cmdCmdAsCtrl = 202, cmdLogFolder = 203, cmdExit = 204 };

}  // namespace

HICON ui::icon(rgb color) {
    OwnedIcon& cached = icons[color];
    if (!cached) cached = makeIcon(::GetSystemMetrics(SM_CXSMICON), color);
    return cached.get();
}

void ui::trayAdd() {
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

void ui::traySet(rgb color, std::string_view tip) {
    if (color == trayIcon && tip == trayTip) return;
    trayIcon = color;
    trayTip = std::string(tip);
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_ICON | NIF_TIP;
    d.hIcon = icon(color);
    copyW(d.szTip, trayTip);
    shell_.NotifyIcon(NIM_MODIFY, &d);
}

void ui::balloon(std::string_view title, std::string_view text) {
    NOTIFYICONDATAW d = trayRecord(hwnd);
    d.uFlags = NIF_INFO;
    d.dwInfoFlags = NIIF_INFO;
    copyW(d.szInfoTitle, title);
    copyW(d.szInfo, text);
    shell_.NotifyIcon(NIM_MODIFY, &d);
}

void ui::trayDelete() {
    NOTIFYICONDATAW d = trayRecord(hwnd);
    shell_.NotifyIcon(NIM_DELETE, &d);
}

OwnedMenu buildTrayMenu(const client::Status& s) {
    OwnedMenu menu(::CreatePopupMenu());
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
    const client::Status s = runner->Status();
    OwnedMenu menu = buildTrayMenu(s);
    if (!menu) return;
    POINT pt{};
    ::GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(hwnd);
    const UINT cmd = static_cast<UINT>(::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                        pt.x, pt.y, 0, hwnd, nullptr));
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    switch (cmd) {
        case cmdOpen: show(); break;
        case cmdCmdAsCtrl: runner->SetCmdAsCtrl(!s.CmdAsCtrl); break;
        case cmdLogFolder:
            ::ShellExecuteW(hwnd, L"open", wstr(logDir).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            break;
        case cmdExit: ::DestroyWindow(hwnd); break;
        default: break;  // dismissed
    }
}

}  // namespace app
