#include "app/ui.h"

#include "app/autostart.h"
#include "app/layout.h"
#include "app/ui_thread.h"
#include "app/win32.h"
#include "base/log.h"
#include "base/text.h"

namespace app {
namespace {

std::string detailText(const client::Status& s) {
    if (s.Discovery.empty()) return s.Detail;
    return std::string(base::TrimSpace(s.Detail + "\nPencarian otomatis tidak tersedia: " + s.Discovery +
                                       " — isi IP Mac manual."));
}

std::string serverLine(const client::Status& s) {
    if (s.Server.empty()) return "Server: belum dipilih";
    if (!s.ServerName.empty()) {
        return base::Format("Server: %s (%s) · nama PC ini: %s", s.ServerName, s.Server, s.DeviceName);
    }
    return base::Format("Server: %s · nama PC ini: %s", s.Server, s.DeviceName);
}

constexpr unsigned kAddressAdded = 1, kAddressDeleted = 2;
// Windows sends PBT_APMRESUMEAUTOMATIC after every wake and PBT_APMRESUMESUSPEND
// as well when a user is there: both within this time count as one wake.
constexpr ULONGLONG kOneWakeMs = 10000;

rgb trayColor(const client::Status& s) {
    if (s.Active) return colorGreen;
    if (s.State == client::StateConnected) return colorBlue;
    if (s.State == client::StateNeedPIN) return colorAmber;
    return colorGrey;
}

}  // namespace

std::string serverListKey(const std::vector<client::Found>& servers) {
    std::string key;
    for (const auto& f : servers) {
        key += f.Name;
        key += '\0';
        key += f.Addr;
        key += '\x01';
    }
    return key;
}

void ui::notify() {
    HWND w = mainWindow();
    if (w == nullptr) return;
    bool expected = false;
    // One queued refresh reads the newest status, so further requests are dropped.
    if (pending.compare_exchange_strong(expected, true)) ::PostMessageW(w, msgRefresh, 0, 0);
}

void ui::addressChanged(bool deleted) {
    HWND w = mainWindow();
    if (w == nullptr) return;
    // The first change of a burst posts; the handler takes all of them at once.
    if (addressChanges_.fetch_or(deleted ? kAddressDeleted : kAddressAdded) == 0) {
        ::PostMessageW(w, msgAddresses, 0, 0);
    }
}

void ui::refresh() {
    if (runner == nullptr) return;
    refreshWith(runner->Status());
}

void ui::setTextIfChanged(int id, const std::string& text) {
    auto it = texts.find(id);
    if (it != texts.end() && it->second == text) return;
    texts[id] = text;
    setText(ctl[id], text);
}

void ui::updateList(const client::Status& s) {
    std::string key = serverListKey(s.Servers);
    if (key == listKey) return;
    HWND list = ctl[idList];
    std::string prev;
    const auto sel = static_cast<std::int32_t>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
    if (sel >= 0 && static_cast<std::size_t>(sel) < servers.size()) prev = servers[sel].Addr;
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < s.Servers.size(); ++i) {
        const client::Found& f = s.Servers[i];
        std::string row = f.Name + "  —  " + f.Addr;
        if (f.Addr == s.Server) row += "  (dipakai)";
        const std::wstring w = wstr(row);
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
        if ((!prev.empty() && f.Addr == prev) || (prev.empty() && f.Addr == s.Server)) {
            ::SendMessageW(list, LB_SETCURSEL, i, 0);
        }
    }
    servers = s.Servers;
    listKey = std::move(key);
}

void ui::refreshWith(const client::Status& s) {
    setTextIfChanged(idStatus, s.Active ? "● Sedang dikendalikan dari Mac" : s.Text);

    setTextIfChanged(idDetail, detailText(s));
    setTextIfChanged(idServer, serverLine(s));

    updateList(s);

    const bool needPIN = s.State == client::StateNeedPIN;
    ::EnableWindow(ctl[idConnectSel], !s.Servers.empty());
    ::EnableWindow(ctl[idPin], needPIN);
    ::EnableWindow(ctl[idPair], needPIN);
    ::EnableWindow(ctl[idPinCaption], needPIN);
    ::EnableWindow(ctl[idForget], !s.Server.empty());

    if (checked(ctl[idCmdAsCtrl]) != s.CmdAsCtrl) setCheck(ctl[idCmdAsCtrl], s.CmdAsCtrl);

    traySet(trayColor(s), "Quorvane — " + (s.Active ? std::string("Dikendalikan dari Mac") : s.Text));

    if (static_cast<int>(s.State) != lastState) {
        if (needPIN) {
            show();
            focusControl(idPin);
        } else if (s.State == client::StateConnected && !firstRefresh && !visible()) {
            balloon("Quorvane terhubung", s.Text);
        }
        lastState = static_cast<int>(s.State);
    }
    firstRefresh = false;
}

std::pair<LRESULT, bool> ui::handle(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY: onDestroy(); break;
        case WM_CLOSE: hide(); break;
        case WM_ACTIVATE:
            if (!onActivate(wParam)) return {0, false};
            break;
        case WM_COMMAND: onCommand(LOWORD(wParam), HIWORD(wParam)); break;
        case WM_DPICHANGED: onDpiChanged(wParam, lParam); break;
        case msgRefresh:
            pending.store(false);
            refresh();
            break;
        case msgTray: onTrayCallback(lParam); break;
        case msgShow: show(); break;
        case msgRunOp: runPendingOp(); break;
        case msgQuit: ::DestroyWindow(hwnd); break;
        // Log-off, shutdown and a Restart Manager close may go ahead.
        case WM_QUERYENDSESSION: return {TRUE, true};
        case WM_ENDSESSION: onEndSession(wParam); break;
        case WM_POWERBROADCAST:
            onPower(wParam);
            return {TRUE, true};
        case msgAddresses: onAddresses(); break;
        default:
            if (taskbarCreated != 0 && message == taskbarCreated) {
                trayAdd();
                break;
            }
            return {0, false};
    }
    return {0, true};
}

void ui::onDestroy() {
    trayDelete();
    setMainWindow(nullptr);
    // A caller waiting in onUI either gets its operation run now or learns it was not.
    runPendingOp();
    ::PostQuitMessage(0);
}

void ui::onEndSession(WPARAM ending) {
    // Windows may end the process as soon as this returns, so the stop happens
    // here. A Restart Manager close (ENDSESSION_CLOSEAPP) arrives the same way.
    if (!ending || hwnd == nullptr) return;
    // The window goes first: onUI then fails at once instead of waiting for
    // this thread while the runner stops.
    ::DestroyWindow(hwnd);
    if (endSession) endSession();
}

void ui::onPower(WPARAM event) {
    if (runner == nullptr) return;
    switch (event) {
        case PBT_APMSUSPEND:
            // Nothing stays pressed while the machine sleeps: the session lets
            // go of every key and button as its connection is dropped.
            resumedAt_ = 0;
            runner->Reconnect("komputer akan tidur");
            break;
        case PBT_APMRESUMEAUTOMATIC:
        case PBT_APMRESUMESUSPEND: {
            // The connection from before the sleep is most likely dead; the
            // Mac may not even know yet. Dial again instead of waiting for the
            // read deadline.
            const ULONGLONG now = ::GetTickCount64();
            if (resumedAt_ != 0 && now - resumedAt_ < kOneWakeMs) break;
            resumedAt_ = now;
            runner->Reconnect("bangun dari tidur");
            break;
        }
        default: break;
    }
}

void ui::onAddresses() {
    const unsigned changes = addressChanges_.exchange(0);
    if (runner == nullptr || changes == 0) return;
    // A removed address may have carried the connection. A new one cannot
    // harm a working connection, but it may be the way to the Mac that an
    // attempt in progress (or its retry pause) is still waiting for.
    if ((changes & kAddressDeleted) != 0) {
        runner->Reconnect("alamat IP berubah");
    } else if (runner->Status().State != client::StateConnected) {
        runner->Reconnect("alamat IP baru");
    }
}

void ui::onDpiChanged(WPARAM wParam, LPARAM lParam) {
    dpi = HIWORD(wParam);
    const RECT* r = reinterpret_cast<const RECT*>(lParam);
    if (r != nullptr) {
        ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    applyLayout(false);
    // The taskbar may have changed its DPI with this monitor.
    trayFollowDpi();
}

void ui::onTrayCallback(LPARAM lParam) {
    switch (LOWORD(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: show(); break;
        case WM_RBUTTONUP: trayMenu(); break;
        default: break;
    }
}

void ui::onCommand(WORD id, WORD code) {
    switch (id) {
        case IDOK: {
            HWND focus = ::GetFocus();
            if (focus == nullptr) break;
            if (focus == ctl[idPin]) {
                submitPIN();
            } else if (focus == ctl[idAddr]) {
                connectIP();
            } else if (focus == ctl[idList]) {
                connectSelected();
            }
            break;
        }
        case IDCANCEL: hide(); break;
        case idList:
            if (code == LBN_DBLCLK) connectSelected();
            break;
        case idConnectSel: connectSelected(); break;
        case idConnectIP: connectIP(); break;
        case idPair: submitPIN(); break;
        case idCmdAsCtrl:
            if (runner != nullptr) runner->SetCmdAsCtrl(checked(ctl[idCmdAsCtrl]));
            break;
        case idAutostart:
            if (!setAutostart(checked(ctl[idAutostart]))) {
                shell_.ShowMessage(hwnd, "Gagal mengubah setelan mulai otomatis.", MB_ICONERROR);
            }
            // The box always shows what the registry holds.
            setCheck(ctl[idAutostart], autostartEnabled());
            break;
        case idForget:
            if (runner != nullptr) runner->ForgetServer();
            break;
        case idHide: hide(); break;
        default: break;
    }
}

void ui::connectSelected() {
    const auto index = static_cast<std::int32_t>(::SendMessageW(ctl[idList], LB_GETCURSEL, 0, 0));
    if (index < 0 || static_cast<std::size_t>(index) >= servers.size()) {
        shell_.ShowMessage(hwnd, "Pilih Mac di daftar dulu.", MB_OK);
        return;
    }
    if (runner == nullptr) return;
    // Copies: the command's change notice may rebuild `servers` later.
    const client::Found f = servers[index];
    if (auto r = runner->SelectServer(f.Addr, f.Name); !r) {
        shell_.ShowMessage(hwnd, r.error().Message(), MB_ICONERROR);
    }
}

void ui::connectIP() {
    if (runner == nullptr) return;
    if (auto r = runner->SelectServer(getText(ctl[idAddr]), ""); !r) {
        shell_.ShowMessage(hwnd, r.error().Message(), MB_ICONERROR);
        return;
    }
    base::ProcessLogf()("server diisi manual: %s", getText(ctl[idAddr]));
}

void ui::submitPIN() {
    if (runner == nullptr) return;
    const std::string pin(base::TrimSpace(getText(ctl[idPin])));
    if (auto r = runner->SubmitPIN(pin); !r) {
        shell_.ShowMessage(hwnd, r.error().Message(), MB_ICONERROR);
        return;
    }
    setText(ctl[idPin], "");
}

}  // namespace app
