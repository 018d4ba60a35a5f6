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
#include "app/messages.h"
#include "base/error.h"
#include "client/runner.h"

namespace app {

// What the window needs of the runner: one snapshot and the four commands.
class RunnerControl {
public:
    virtual ~RunnerControl() = default;
    virtual client::Status Status() = 0;
    virtual base::Result<void> SelectServer(std::string_view addr, std::string_view name) = 0;
    virtual base::Result<void> SubmitPIN(std::string_view pin) = 0;
    virtual void ForgetServer() = 0;
    virtual void SetCmdAsCtrl(bool on) = 0;
    virtual void Reconnect(std::string_view why) = 0;
};

// RunnerControl over the real Runner (ui_runner.cpp).
class RunnerHandle final : public RunnerControl {
public:
    explicit RunnerHandle(client::Runner& runner) : runner_(runner) {}
    client::Status Status() override;
    base::Result<void> SelectServer(std::string_view addr, std::string_view name) override;
    base::Result<void> SubmitPIN(std::string_view pin) override;
    void ForgetServer() override;
    void SetCmdAsCtrl(bool on) override;
    void Reconnect(std::string_view why) override;

private:
    client::Runner& runner_;
};

// The window's calls into the shell: the tray icon and message boxes. The
// system's by default; tests record them instead, without a taskbar and
// without modal boxes.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW* data) = 0;
    virtual void ShowMessage(HWND owner, std::string_view text, UINT flags) = 0;
    // The DPI of the taskbar, where the tray icon is drawn.
    virtual UINT TaskbarDpi() = 0;
};
// Shell_NotifyIconW, and MessageBoxW with the caption "Quorvane".
WindowShell& systemShell();

// The list key of a server list: Name, NUL, Addr, 0x01 for each, in order.
std::string serverListKey(const std::vector<client::Found>& servers);

// The tray menu for a status snapshot: a greyed status line, then "Buka
// Quorvane" (201), "Command jadi Ctrl" (202, checked when on), "Buka folder
// log" (203) and "Keluar" (204).
OwnedMenu buildTrayMenu(const client::Status& s);

// The window controller: one per process. It owns the main window (destroyed
// with it at the latest), its class registration, fonts and icons, the tray
// icon's state and the copies of what the controls show. The window procedure
// finds it through the window's GWLP_USERDATA.
class ui {
public:
    // logDir: the folder the tray menu opens (the settings folder).
    explicit ui(std::string logDir, WindowShell& shell = systemShell());
    ~ui();
    ui(const ui&) = delete;
    ui& operator=(const ui&) = delete;

    // The runner whose Status is shown and whose commands the controls call;
    // set before create.
    void setRunner(RunnerControl& r) { runner = &r; }
    // The program's orderly stop (runner cancelled and awaited, "Quorvane
    // berhenti" logged), run inside the window procedure when Windows ends the
    // session or an installer closes the program: the process may end right
    // after. Set before loop.
    void setEndSession(std::function<void()> stop) { endSession = std::move(stop); }

    // ---- window (ui.cpp) ----
    // Errors: "RegisterClassEx: %v", "CreateWindowEx: %v".
    base::Result<void> create(bool show);
    void applyLayout(bool resize);
    void show();
    void hide();
    bool visible() const;
    // The message loop; returns when the quit message arrives.
    void loop();

    // ---- status (ui_status.cpp) ----
    // Any thread: asks the window thread for one refresh; never blocks.
    void notify();
    void refresh();
    // Any thread: the machine's IP addresses changed (an address was removed
    // when `deleted`). Never blocks; a burst is handled once.
    void addressChanged(bool deleted);

    // ---- tray (ui_tray.cpp) ----
    void trayAdd();
    void traySet(rgb color, std::string_view tip);
    void balloon(std::string_view title, std::string_view text);
    // The small icon of this colour at the taskbar's current small-icon size,
    // drawn once per size.
    HICON icon(rgb color);

private:
    static LRESULT CALLBACK wndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);

    // ---- window (ui.cpp) ----
    base::Result<void> registerClass(HINSTANCE instance);
    void add(int id, std::string_view cls, std::string_view text, DWORD style, DWORD exStyle);
    // Gives the control the keyboard focus and keeps it there across deactivation.
    void focusControl(int id);
    // WM_ACTIVATE; true when the focus was put back on the remembered control.
    bool onActivate(WPARAM wParam);

    // ---- status and commands (ui_status.cpp) ----
    std::pair<LRESULT, bool> handle(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
    void refreshWith(const client::Status& s);
    void setTextIfChanged(int id, const std::string& text);
    void updateList(const client::Status& s);
    void onCommand(WORD id, WORD code);
    void onDpiChanged(WPARAM wParam, LPARAM lParam);
    void onTrayCallback(LPARAM lParam);
    void onDestroy();
    void onEndSession(WPARAM ending);
    void onPower(WPARAM event);
    void onAddresses();
    void connectSelected();
    void connectIP();
    void submitPIN();

    // ---- tray (ui_tray.cpp) ----
    void trayMenu();
    void trayDelete();
    // Redraws the tray icon when the taskbar's small-icon size has changed.
    void trayFollowDpi();

    WindowShell& shell_;
    RunnerControl* runner = nullptr;
    std::function<void()> endSession;
    std::string logDir;

    // Members go in reverse order, after ~ui has destroyed the window: the
    // class registration, which names the icons, goes before them.
    // Small icons by size and colour: at most four per size. Icons of an
    // earlier size stay, as the window class still names its small icon.
    std::map<std::pair<int, rgb>, OwnedIcon> icons;
    int smallIconSize_ = 0;  // the tray's small-icon size in pixels; 0 until first asked
    OwnedIcon bigIcon;
    RegisteredClass windowClass_;
    OwnedFont font;
    OwnedFont bold;

    HWND hwnd = nullptr;  // from WM_NCCREATE to WM_NCDESTROY
    std::map<int, HWND> ctl;
    HWND focus_ = nullptr;  // the control that had the focus when the window was last active
    UINT dpi = 96;
    rgb trayIcon{};
    std::string trayTip;
    std::atomic<bool> pending{false};  // a refresh is queued and not yet handled
    std::atomic<unsigned> addressChanges_{0};  // kAddressAdded | kAddressDeleted, not yet handled
    ULONGLONG resumedAt_ = 0;  // GetTickCount64 of the last wake handled; 0 after a suspend
    UINT taskbarCreated = 0;
    bool hintedTray = false;
    std::vector<client::Found> servers;  // as listed, in list order
    std::string listKey;
    int lastState = -1;  // matches no State, so the first refresh is a change
    bool firstRefresh = true;
    std::map<int, std::string> texts;
};

}  // namespace app
