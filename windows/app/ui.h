// The main window, its controls and tray icon, and the status shown in them.
// Everything here runs on the window thread except notify(), which any thread
// may call.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handle.h"
#include "app/icon.h"
#include "base/error.h"
#include "client/runner.h"

namespace app {

// The program's own window messages, declared once.
enum appMessage : UINT {
    msgRefresh = WM_APP + 1,  // posted by notify
    msgTray = WM_APP + 2,     // the tray icon's callback
    msgShow = WM_APP + 3,     // posted by a second start of the program
    msgRunOp = WM_APP + 4,    // sent by onUI
    msgQuit = WM_APP + 5,     // posted by "quorvane -quit": end the orderly way
};

// What the window needs of the runner: one snapshot and the four commands.
class runnerControl {
public:
    virtual ~runnerControl() = default;
    virtual client::Status Status() = 0;
    virtual base::Result<void> SelectServer(std::string_view addr, std::string_view name) = 0;
    virtual base::Result<void> SubmitPIN(std::string_view pin) = 0;
    virtual void ForgetServer() = 0;
    virtual void SetCmdAsCtrl(bool on) = 0;
};

// runnerControl over the real Runner (ui_runner.cpp).
class runnerHandle final : public runnerControl {
public:
    explicit runnerHandle(client::Runner& r) : r(r) {}
    client::Status Status() override;
    base::Result<void> SelectServer(std::string_view addr, std::string_view name) override;
    base::Result<void> SubmitPIN(std::string_view pin) override;
    void ForgetServer() override;
    void SetCmdAsCtrl(bool on) override;

private:
    client::Runner& r;
};

// The list key of a server list: Name, NUL, Addr, 0x01 for each, in order.
std::string serverListKey(const std::vector<client::Found>& servers);

struct ui {
    runnerControl* runner = nullptr;
    std::string logDir;
    HWND hwnd = nullptr;
    std::map<int, HWND> ctl;
    ownedFont font;
    ownedFont bold;
    UINT dpi = 96;
    std::map<rgb, HICON> icons;  // never destroyed: at most four
    HICON bigIcon = nullptr;
    rgb trayIcon{};
    std::string trayTip;
    std::atomic<bool> pending{false};
    UINT taskbarCreated = 0;
    bool hintedTray = false;
    std::vector<client::Found> servers;
    std::string listKey;
    int lastState = -1;  // matches no State, so the first refresh is a change
    bool firstRefresh = true;
    std::map<int, std::string> texts;

    // The shell and message-box calls, replaceable so that tests can watch them
    // without a taskbar and without modal boxes.
    std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> shellNotify;
    std::function<void(std::string_view text, UINT flags)> showMessage;
    // The program's orderly stop (runner cancelled and awaited, "Quorvane
    // berhenti" logged), run before Windows ends the session or an installer
    // closes the program; set by the entry point.
    std::function<void()> endSession;

    ui();
    ui(const ui&) = delete;
    ui& operator=(const ui&) = delete;

    // ---- window (ui.cpp) ----
    base::Result<void> create(bool show);
    void add(int id, std::string_view cls, std::string_view text, DWORD style, DWORD exStyle);
    void applyLayout(bool resize);
    void show();
    void hide();
    bool visible() const;
    void loop();

    // ---- status and commands (ui_status.cpp) ----
    void notify();
    void refresh();
    void refreshWith(const client::Status& s);
    std::pair<LRESULT, bool> handle(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
    void connectSelected();
    void connectIP();
    void submitPIN();

    // ---- tray (ui_tray.cpp) ----
    void trayAdd();
    void traySet(rgb color, std::string_view tip);
    void balloon(std::string_view title, std::string_view text);
    void trayMenu();
    HICON icon(rgb color);

private:
    void setTextIfChanged(int id, const std::string& text);
    void updateList(const client::Status& s);
    void onCommand(WORD id, WORD code);
    void onDpiChanged(WPARAM wParam, LPARAM lParam);
    void onTrayCallback(LPARAM lParam);
    void onDestroy();
    void onEndSession(WPARAM ending);
    void trayDelete();
};

// The process's window controller; the window procedure finds it here.
extern std::atomic<ui*> appUI;

LRESULT CALLBACK wndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);

// The tray menu for a status snapshot: a greyed status line, then "Buka
// Quorvane" (201), "Command jadi Ctrl" (202, checked when on), "Buka folder
// log" (203) and "Keluar" (204).
ownedMenu buildTrayMenu(const client::Status& s);

}  // namespace app
