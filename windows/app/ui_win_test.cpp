/*
 * Drives a real ui window on the test thread through its own messages. A FakeRunner stands in for
 * the runner and a RecordingShell records every NotifyIcon call and message box, so nothing
 * reaches the taskbar or blocks on a modal box. The Window fixture creates the window hidden,
 * empties the queue and destroys it afterwards; its helpers read back controls, the last tray
 * record and the balloons. Most messages are sent with SendMessageW, so their effects can be
 * checked right after the call; posted ones such as msgRefresh and msgAddresses need pump() first.
 */
#include "app/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/ui_thread.h"
#include "app/win32.h"
#include "base/winapi.h"

namespace app {
namespace {

// The runner as the window sees it: a Status to show and the commands called.
struct FakeRunner final : RunnerControl {
    // What Status() returns; tests set it and then call refresh.
    client::Status st;
    // Counts the Status() calls, so a test can tell how many refreshes actually ran.
    int statusCalls = 0;
    // Called inside Status(), which means during a refresh, so a test can act in the middle of
    // one.
    std::function<void()> onStatus;
    std::vector<std::pair<std::string, std::string>> selected;
    std::vector<std::string> pins;
    std::vector<bool> cmdAsCtrl;
    int forgets = 0;
    std::optional<base::Error> refuse;  // the next command fails with this

    client::Status Status() override {
        ++statusCalls;
        if (onStatus) onStatus();
        return st;
    }
    base::Result<void> SelectServer(std::string_view addr, std::string_view name) override {
        // std::exchange empties refuse while taking its value, so exactly one command fails and
        // the next succeeds.
        if (refuse) return base::Fail(*std::exchange(refuse, std::nullopt));
        selected.emplace_back(addr, name);
        return {};
    }
    base::Result<void> SubmitPIN(std::string_view pin) override {
        if (refuse) return base::Fail(*std::exchange(refuse, std::nullopt));
        pins.emplace_back(pin);
        return {};
    }
    void ForgetServer() override { ++forgets; }
    void SetCmdAsCtrl(bool on) override { cmdAsCtrl.push_back(on); }
    void Reconnect(std::string_view why) override { reconnects.emplace_back(why); }
    // Every reason passed to Reconnect, in call order.
    std::vector<std::string> reconnects;
};

// One NotifyIcon call. The record is copied, because the ui passes a local that is gone once the
// call returns.
struct ShellCall {
    DWORD message;
    NOTIFYICONDATAW data;
};

struct ShownMessage {
    std::string text;
    UINT flags;
};

// The shell as the window sees it, recorded: no taskbar, no modal boxes.
struct RecordingShell final : WindowShell {
    std::vector<ShellCall> calls;
    std::vector<ShownMessage> boxes;

    // Keeps a copy of the record and always reports success.
    BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW* data) override {
        calls.push_back({message, *data});
        return TRUE;
    }
    void ShowMessage(HWND, std::string_view text, UINT flags) override { boxes.push_back({std::string(text), flags}); }
    // A test may change taskbarDpi midway to act as a taskbar that moved to another DPI.
    UINT TaskbarDpi() override { return taskbarDpi; }
    UINT taskbarDpi = 96;
};

// Handles everything queued for this thread without waiting, including posted refreshes,
// msgAddresses and msgShow.
void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// The remaining fields are value-initialised; a test that needs Seen sets it afterwards.
client::Found found(std::string name, std::string addr) { return client::Found{std::move(name), std::move(addr), {}}; }

class Window : public ::testing::Test {
protected:
    // The runner is set before create, so the window has it from the start.
    void SetUp() override {
        u.setRunner(runner);
        // false creates the window hidden, as it is when it starts for the tray.
        auto r = u.create(false);
        ASSERT_TRUE(r) << r.error().Message();
        hwnd = mainWindow();
        ASSERT_NE(hwnd, nullptr);
        // Handles whatever creation posted, so each test starts with an empty queue.
        pump();
    }
    void TearDown() override {
        // A test may already have destroyed the window, in which case mainWindow() is null.
        if (mainWindow() != nullptr) ::DestroyWindow(mainWindow());
        pump();  // takes the quit message too
    }

    HWND ctl(int id) { return ::GetDlgItem(hwnd, id); }
    std::string text(int id) { return getText(ctl(id)); }
    bool enabled(int id) { return ::IsWindowEnabled(ctl(id)) != 0; }
    // Makes s what the runner reports and refreshes synchronously, without going through notify's
    // posted message.
    void show(const client::Status& s) {
        runner.st = s;
        u.refresh();
    }
    // What the tray icon shows now: the last record that set the tip.
    const NOTIFYICONDATAW* tray() {
        // Searches from the newest record. Balloon records carry NIF_INFO only and are skipped, as
        // are icon-only DPI updates.
        for (auto it = shell.rbegin(); it != shell.rend(); ++it) {
            if (it->data.uFlags & NIF_TIP) return &it->data;
        }
        return nullptr;
    }
    std::vector<ShellCall> balloons() {
        std::vector<ShellCall> out;
        for (const auto& c : shell) {
            if (c.data.uFlags & NIF_INFO) out.push_back(c);
        }
        return out;
    }
    // Sends WM_COMMAND as a control would: the id goes in the low word of wParam, the notification
    // code in the high word, and the control's handle in lParam.
    void command(WORD id, WORD code = 0) {
        HWND from = ctl(id);  // IDOK and IDCANCEL come from no control
        ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(from));
    }
    std::vector<std::string> listRows() {
        std::vector<std::string> rows;
        // Reads each row back with LB_GETTEXT; 512 wide characters is ample for the rows these
        // tests build.
        const int n = static_cast<int>(::SendMessageW(ctl(idList), LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buf[512] = {};
            ::SendMessageW(ctl(idList), LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
            rows.push_back(base::Narrow(buf));
        }
        return rows;
    }
    // Returns -1 (LB_ERR) when nothing is selected.
    int selectedRow() { return static_cast<int>(::SendMessageW(ctl(idList), LB_GETCURSEL, 0, 0)); }

    FakeRunner runner;
    RecordingShell recorded;
    // References into recorded, so tests can read the calls and boxes directly.
    std::vector<ShellCall>& shell = recorded.calls;
    std::vector<ShownMessage>& boxes = recorded.boxes;
    // Declared after recorded, which it refers to; members are built in declaration order, so
    // recorded exists first.
    ui u{"C:\\", recorded};
    HWND hwnd = nullptr;
};

// Maps the child's screen rectangle into its parent's client coordinates, as two POINTs (top-left
// and bottom-right), and returns it as a layout Box.
Box childBox(HWND c) {
    RECT r{};
    ::GetWindowRect(c, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(c), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Returns the font the control currently uses, as reported by WM_GETFONT.
LOGFONTW fontOf(HWND c) {
    LOGFONTW lf{};
    HFONT f = reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0));
    ::GetObjectW(f, sizeof(lf), &lf);
    return lf;
}

// Checks the created window against the layout table: a 440 by 416 client area, the window style,
// hidden, the title, and each of the 16 children by id, class, box, style and font.
TEST_F(Window, SixteenControlsAtTheLayoutNumbers) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 440);
    EXPECT_EQ(client.bottom, 416);
    // Only the bits under the mask are compared, and the value is kWindowStyle, which the next
    // test ties to 0x00CA0000.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)) & 0x00CF0000u, 0x00CA0000u);
    EXPECT_FALSE(::IsWindowVisible(hwnd)) << "created for the tray";
    wchar_t title[32] = {};
    ::GetWindowTextW(hwnd, title, 32);
    EXPECT_STREQ(title, L"Quorvane");

    int children = 0;
    for (HWND c = ::GetWindow(hwnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) ++children;
    // Stops here on a wrong count, since the per-control loop below would then report misleading
    // failures.
    ASSERT_EQ(children, 16);
    for (const ControlDef& c : controls()) {
        SCOPED_TRACE(c.id);
        HWND h = ctl(c.id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(::GetDlgCtrlID(h), c.id);
        wchar_t cls[32] = {};
        ::GetClassNameW(h, cls, 32);
        EXPECT_EQ(_wcsicmp(cls, wstr(c.cls).c_str()), 0);
        // The boxes must match exactly: on the test's screen the layout numbers come out unscaled.
        EXPECT_EQ(childBox(h), c.box);
        // The list box shows its scroll bar only when needed, so WS_VSCROLL comes and goes.
        const DWORD style = static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)) & ~WS_VSCROLL;
        const ControlStyle cs = controlStyle(c.kind);
        const DWORD want = (cs.style | WS_CHILD | WS_VISIBLE) & ~WS_VSCROLL;
        // Checks only that the wanted bits are set; a control may carry extra ones.
        EXPECT_EQ(style & want, want);
        EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE)) & cs.exStyle, cs.exStyle);
        const LOGFONTW lf = fontOf(h);
        // A negative lfHeight is a character height, so every control gets a 12-pixel font.
        // idStatus alone is bold.
        EXPECT_EQ(lf.lfHeight, -12);
        EXPECT_EQ(lf.lfWeight, c.id == idStatus ? FW_BOLD : FW_NORMAL);
    }
    EXPECT_EQ(text(idListCaption), "Mac yang ditemukan di jaringan:");
    EXPECT_EQ(text(idConnectSel), "Hubungkan ke yang dipilih");
    // The PIN field accepts at most 6 characters.
    EXPECT_EQ(::SendMessageW(ctl(idPin), EM_GETLIMITTEXT, 0, 0), 6);

    // The tray icon came first as the grey "Quorvane", then took the first status.
    ASSERT_GE(shell.size(), 1u);
    // shell[0] is the NIM_ADD from creation; any later calls come from status updates.
    EXPECT_EQ(shell[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(shell[0].data.cbSize, 976u);
    EXPECT_EQ(shell[0].data.uID, 1u);
    EXPECT_EQ(shell[0].data.hWnd, hwnd);
    EXPECT_EQ(shell[0].data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    // 0x8002 is the value of msgTray, the message the tray uses to report clicks back to the
    // window.
    EXPECT_EQ(shell[0].data.uCallbackMessage, 0x8002u);
    EXPECT_STREQ(shell[0].data.szTip, L"Quorvane");
    // icon() returns the cached handle, so equal handles mean the same drawn icon was sent.
    EXPECT_EQ(shell[0].data.hIcon, u.icon(colorGrey));
}

// Pins each ControlKind's style to fixed numbers, so a change in the named flags shows up here.
TEST(ControlStyles, NamedStylesAreTheWindowsNumbers) {
    struct Case {
        ControlKind kind;
        DWORD style, exStyle;
    };
    const Case cases[] = {
        {ControlKind::Label, 0x80, 0},  // SS_NOPREFIX
        {ControlKind::ServerList, 0x00210101, 0x200},
        {ControlKind::Button, 0x10000, 0},
        {ControlKind::AddressEdit, 0x10080, 0x200},
        {ControlKind::PinEdit, 0x12000, 0x200},
        {ControlKind::CheckBox, 0x10003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(controlStyle(c.kind).style, c.style);
        EXPECT_EQ(controlStyle(c.kind).exStyle, c.exStyle);
    }
    EXPECT_EQ(kWindowStyle, 0x00CA0000u);
}

TEST_F(Window, DpiChangeRemakesFontsAndMovesControls) {
    HFONT oldNormal = reinterpret_cast<HFONT>(::SendMessageW(ctl(idPin), WM_GETFONT, 0, 0));
    // WM_DPICHANGED carries the new DPI in both words of wParam and a suggested 700 by 680 window
    // rectangle in lParam.
    RECT suggested{100, 100, 100 + 700, 100 + 680};
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(childBox(ctl(idStatus)), (Box{24, 21, 612, 33}));
    // scaleBox is the reference for every control; idStatus's numbers above are also spelled out
    // as a check that does not depend on it.
    for (const ControlDef& c : controls()) EXPECT_EQ(childBox(ctl(c.id)), scaleBox(c.box, 144)) << c.id;
    EXPECT_EQ(fontOf(ctl(idStatus)).lfHeight, -17);
    EXPECT_EQ(fontOf(ctl(idPin)).lfHeight, -17);
    // GetObjectType returns 0 for a handle that no longer exists.
    EXPECT_EQ(::GetObjectType(oldNormal), 0u) << "the previous font was deleted";
    RECT w{};
    ::GetWindowRect(hwnd, &w);
    EXPECT_EQ(w.right - w.left, 700) << "the window takes the suggested size";

    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    // After a second change to 120 DPI the layout is applied again directly; idStatus lands at
    // 20,17,510,27 and fonts at -14.
    u.applyLayout(true);
    EXPECT_EQ(childBox(ctl(idStatus)), (Box{20, 17, 510, 27}));
    EXPECT_EQ(fontOf(ctl(idDetail)).lfHeight, -14);
    // The window's own size is not checked here: its frame is computed for 120
    // DPI while this test window really sits on a 96-DPI screen.
}

// One window receives a table of statuses in turn. Each row gives the expected texts, which
// buttons are enabled, and the tray colour and tip.
TEST_F(Window, RefreshShowsTheStatus) {
    struct Case {
        const char* name;
        client::Status s;
        std::string status, detail, server;
        bool connectSel, pin, forget;
        rgb color;
        std::string tip;
    };
    // Builds a status with the given state and texts. DeviceName is PC-1, which serverLine prints.
    auto st = [](client::State state, std::string text, std::string detail) {
        client::Status s;
        s.State = state;
        s.Text = std::move(text);
        s.Detail = std::move(detail);
        s.DeviceName = "PC-1";
        return s;
    };
    std::vector<Case> cases;
    {
        client::Status s = st(client::StateSearching, "Mencari server…", "");
        s.Discovery = "port 24861 dipakai";
        // With an empty detail, detailText's TrimSpace drops the leading newline, so only the
        // discovery line remains.
        cases.push_back({"discovery unavailable, no detail", s, "Mencari server…",
                         "Pencarian otomatis tidak tersedia: port 24861 dipakai — isi IP Mac manual.",
                         "Server: belum dipilih", false, false, false, colorGrey, "Quorvane — Mencari server…"});
    }
    {
        client::Status s = st(client::StateSearching, "Mencari server…", "Pilih server.");
        s.Discovery = "x";
        // With a detail, the discovery line follows it after a newline.
        cases.push_back({"discovery unavailable, with detail", s, "Mencari server…",
                         "Pilih server.\nPencarian otomatis tidak tersedia: x — isi IP Mac manual.",
                         "Server: belum dipilih", false, false, false, colorGrey, "Quorvane — Mencari server…"});
    }
    {
        client::Status s = st(client::StateNeedPIN, "Perlu dipasangkan: masukkan PIN", "Ketik PIN");
        s.Server = "192.168.1.10:24860";
        // A typed server has no name, so the server line has no parentheses. Need-PIN enables the
        // PIN controls and makes the icon amber.
        cases.push_back({"need PIN, typed server", s, "Perlu dipasangkan: masukkan PIN", "Ketik PIN",
                         "Server: 192.168.1.10:24860 · nama PC ini: PC-1", false, true, true, colorAmber,
                         "Quorvane — Perlu dipasangkan: masukkan PIN"});
    }
    {
        client::Status s = st(client::StateConnected, "Terhubung ke Mac-A", "Tepi kembali ke Mac: kiri.");
        s.Server = "10.0.0.2:24860";
        s.ServerName = "Mac-A";
        s.Servers = {found("Mac-A", "10.0.0.2:24860")};
        // A non-empty Servers list enables connect-selected, and the connected state makes the
        // icon blue.
        cases.push_back({"connected", s, "Terhubung ke Mac-A", "Tepi kembali ke Mac: kiri.",
                         "Server: Mac-A (10.0.0.2:24860) · nama PC ini: PC-1", true, false, true, colorBlue,
                         "Quorvane — Terhubung ke Mac-A"});
        s.Active = true;
        s.Text = "Terhubung ke Mac-A — aktif";
        // Active replaces the status text and the tip and turns the icon green.
        cases.push_back({"active", s, "● Sedang dikendalikan dari Mac", "Tepi kembali ke Mac: kiri.",
                         "Server: Mac-A (10.0.0.2:24860) · nama PC ini: PC-1", true, false, true, colorGreen,
                         "Quorvane — Dikendalikan dari Mac"});
        s.State = client::StateRetrying;  // active wins whatever the state
        cases.push_back({"active while retrying", s, "● Sedang dikendalikan dari Mac", "Tepi kembali ke Mac: kiri.",
                         "Server: Mac-A (10.0.0.2:24860) · nama PC ini: PC-1", true, false, true, colorGreen,
                         "Quorvane — Dikendalikan dari Mac"});
    }
    // With no server and no list, connect-selected and forget are disabled and the icon is grey.
    cases.push_back({"retrying", st(client::StateRetrying, "Terputus, mencoba lagi…", "koneksi ditolak"),
                     "Terputus, mencoba lagi…", "koneksi ditolak", "Server: belum dipilih", false, false, false,
                     colorGrey, "Quorvane — Terputus, mencoba lagi…"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.s);
        EXPECT_EQ(text(idStatus), c.status);
        EXPECT_EQ(text(idDetail), c.detail);
        EXPECT_EQ(text(idServer), c.server);
        EXPECT_EQ(enabled(idConnectSel), c.connectSel);
        EXPECT_EQ(enabled(idPin), c.pin);
        EXPECT_EQ(enabled(idPair), c.pin);
        EXPECT_EQ(enabled(idPinCaption), c.pin);
        EXPECT_EQ(enabled(idForget), c.forget);
        EXPECT_TRUE(enabled(idAddr));
        EXPECT_TRUE(enabled(idHide));
        // tray() finds the last record that carried a tip. When colour and tip stay the same,
        // traySet sends nothing and that earlier record still holds.
        const NOTIFYICONDATAW* t = tray();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->hIcon, u.icon(c.color));
        EXPECT_EQ(std::wstring(t->szTip), wstr(c.tip));
    }
}

// setTextIfChanged compares with the last text it wrote, not with what the control holds.
TEST_F(Window, CheckBoxFollowsTheSwitchAndUnchangedTextsAreNotRewritten) {
    client::Status s;
    s.Text = "A";
    s.CmdAsCtrl = false;
    show(s);
    EXPECT_FALSE(checked(ctl(idCmdAsCtrl)));
    s.CmdAsCtrl = true;
    show(s);
    EXPECT_TRUE(checked(ctl(idCmdAsCtrl)));

    // A text changed behind the window's back stays: the status text did not change.
    setText(ctl(idStatus), "disentuh");
    // idStatus's text was changed behind the window's back; this refresh carries the same status,
    // so it is not written again and "disentuh" stays.
    show(s);
    EXPECT_EQ(text(idStatus), "disentuh");
    // The same colour and tip again, so traySet skips the shell call.
    const std::size_t calls = shell.size();
    show(s);
    EXPECT_EQ(shell.size(), calls) << "same colour and tip: no shell call";
}

TEST_F(Window, ServerListKeepsTheSelectionByAddress) {
    client::Status s;
    s.Server = "10.0.0.2:24860";
    s.Servers = {found("Beta", "10.0.0.3:24860"), found("Alfa", "10.0.0.2:24860")};
    show(s);
    EXPECT_EQ(listRows(), (std::vector<std::string>{"Beta  —  10.0.0.3:24860",
                                                    "Alfa  —  10.0.0.2:24860  (dipakai)"}));
    // Nothing was selected before, so the row whose address equals s.Server gets selected.
    EXPECT_EQ(selectedRow(), 1) << "nothing selected: the server in use is";

    ::SendMessageW(ctl(idList), LB_SETCURSEL, 0, 0);  // the user picks Beta
    // Seen is not part of serverListKey, so the key is unchanged and updateList returns early,
    // leaving the user's pick.
    s.Servers[0].Seen = std::chrono::steady_clock::now();
    show(s);
    EXPECT_EQ(selectedRow(), 0) << "only the times changed: list left alone";

    s.Servers.insert(s.Servers.begin(), found("Aaa", "10.0.0.9:24860"));
    show(s);
    EXPECT_EQ(listRows().size(), 3u);
    EXPECT_EQ(selectedRow(), 1) << "Beta, by address, now the second row";

    // Beta is gone. The previous pick is non-empty, so the fallback to the server in use is not
    // taken and no row is selected.
    s.Servers.erase(s.Servers.begin() + 1);  // Beta vanishes
    show(s);
    EXPECT_EQ(selectedRow(), -1) << "nothing selected, though the server in use is listed";
    // Each entry is name, NUL, address, 0x01: 3+1+14+1 plus 4+1+14+1 gives 39 bytes. The length is
    // passed because the string holds a NUL.
    EXPECT_EQ(serverListKey(s.Servers), std::string("Aaa\0" "10.0.0.9:24860\x01" "Alfa\0" "10.0.0.2:24860\x01", 39));
}

TEST_F(Window, StateChangesBringTheWindowOrABalloon) {
    client::Status s;
    s.State = client::StateConnected;
    s.Text = "Terhubung ke Mac-A";
    show(s);  // not the first refresh, hidden: balloon
    auto b = balloons();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_STREQ(b[0].data.szInfoTitle, L"Quorvane terhubung");
    EXPECT_EQ(base::Narrow(b[0].data.szInfo), "Terhubung ke Mac-A");
    EXPECT_EQ(b[0].data.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));

    // The same state leaves lastState unchanged, so no new balloon appears.
    show(s);
    EXPECT_EQ(balloons().size(), 1u) << "no change of state";

    // The change to need-PIN shows the window and focuses the PIN field.
    s.State = client::StateNeedPIN;
    show(s);
    EXPECT_TRUE(u.visible());
    EXPECT_EQ(::GetFocus(), ctl(idPin));

    s.State = client::StateConnected;
    show(s);  // visible: no balloon
    EXPECT_EQ(balloons().size(), 1u);
}

// IDCANCEL, WM_CLOSE and the hide button each only hide the window, and three hides in a row leave
// exactly one hint balloon.
TEST_F(Window, HidingShowsTheHintBalloonOnce) {
    u.show();
    command(IDCANCEL);
    EXPECT_FALSE(u.visible());
    u.show();
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(u.visible());
    EXPECT_TRUE(::IsWindow(hwnd)) << "closing only hides";
    command(idHide);
    auto b = balloons();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_STREQ(b[0].data.szInfoTitle, L"Quorvane tetap berjalan");
    EXPECT_EQ(base::Narrow(b[0].data.szInfo), "Klik ikon Quorvane di tray untuk membuka lagi.");
    ::PostMessageW(hwnd, msgShow, 0, 0);
    // msgShow is posted, as a second start of the program would do, and then handled here.
    pump();
    EXPECT_TRUE(u.visible()) << "a second start shows the window";
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    ::SendMessageW(hwnd, msgTray, 0, WM_LBUTTONUP);
    // lParam carries the mouse message in its low word, which is where onTrayCallback looks.
    EXPECT_TRUE(u.visible()) << "a click on the tray icon shows it";
}

TEST_F(Window, CommandsReachTheRunner) {
    client::Status s;
    s.State = client::StateNeedPIN;
    s.Servers = {found("Mac-A", "10.0.0.2:24860"), found("Mac-B", "10.0.0.3:24860")};
    show(s);
    u.show();

    // Enter in the PIN field submits the trimmed PIN; a good one empties the field.
    setText(ctl(idPin), " 12345");
    ::SetFocus(ctl(idPin));
    // IDOK is routed by whichever control has the focus, so the focus must really be on the PIN
    // field.
    ASSERT_EQ(::GetFocus(), ctl(idPin));
    command(IDOK);
    EXPECT_EQ(runner.pins, (std::vector<std::string>{"12345"}));
    EXPECT_EQ(text(idPin), "");

    // A refused PIN stays as typed and the runner's message is shown.
    setText(ctl(idPin), "12a456");
    // The runner refuses once: the field keeps its text and the runner's message is shown with
    // MB_ICONERROR.
    runner.refuse = base::Error("PIN harus 6 digit angka");
    command(idPair);
    EXPECT_EQ(text(idPin), "12a456");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "PIN harus 6 digit angka");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR));

    // Enter in the address field connects to it, untrimmed.
    setText(ctl(idAddr), "192.168.1.10 ");
    ::SetFocus(ctl(idAddr));
    // connectIP passes the address text untrimmed and an empty name, unlike submitPIN, which
    // trims.
    command(IDOK);
    ASSERT_EQ(runner.selected.size(), 1u);
    EXPECT_EQ(runner.selected[0], (std::pair<std::string, std::string>{"192.168.1.10 ", ""}));
    runner.refuse = base::Error("alamat \"x\" tidak valid");
    // A refused address goes to a second box; onCommand adds nothing else.
    command(idConnectIP);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "alamat \"x\" tidak valid");

    // Without a selected row: the hint, without the error icon.
    ::SendMessageW(ctl(idList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // With no row selected, a plain MB_OK hint is shown and the runner is not called.
    command(idConnectSel);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "Pilih Mac di daftar dulu.");
    EXPECT_EQ(boxes[2].flags, static_cast<UINT>(MB_OK));

    // Enter in the list, a double click and the button connect to the selected row.
    ::SendMessageW(ctl(idList), LB_SETCURSEL, 1, 0);
    ::SetFocus(ctl(idList));
    // Enter on the list, a double click and the button each connect; the LBN_SELCHANGE
    // notification falls through to nothing.
    command(IDOK);
    command(idList, LBN_DBLCLK);
    command(idList, LBN_SELCHANGE);  // a plain selection does nothing
    command(idConnectSel);
    // The earlier address connect plus three more, each carrying Mac-B's address and name copied
    // from servers.
    ASSERT_EQ(runner.selected.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(runner.selected[i], (std::pair<std::string, std::string>{"10.0.0.3:24860", "Mac-B"}));
    }

    // onCommand reads the box's current state and passes it on, so false arrives here.
    setCheck(ctl(idCmdAsCtrl), false);
    command(idCmdAsCtrl);
    EXPECT_EQ(runner.cmdAsCtrl, (std::vector<bool>{false}));
    command(idForget);
    EXPECT_EQ(runner.forgets, 1);
    // The last two commands opened no box.
    EXPECT_EQ(boxes.size(), 3u);
}

// Fifty notifies come from another thread while this thread handles nothing. Only the first
// compare_exchange succeeds, so a single msgRefresh is queued.
TEST_F(Window, FiftyNotifiesGiveOneRefresh) {
    pump();
    runner.statusCalls = 0;
    std::thread t([this] {
        for (int i = 0; i < 50; ++i) u.notify();
    });
    t.join();  // the window thread is busy here and handles nothing
    pump();
    EXPECT_EQ(runner.statusCalls, 1);
    // The handled msgRefresh cleared pending before refreshing, so a later notify posts again.
    u.notify();
    pump();
    EXPECT_EQ(runner.statusCalls, 2) << "the handled refresh cleared the pending flag";

    // A change reported while that refresh runs queues exactly one more.
    runner.statusCalls = 0;
    // Pending is cleared before Status() runs, so the first of these five notifies posts one more
    // refresh and the other four are dropped: two Status calls in all.
    runner.onStatus = [this] {
        if (runner.statusCalls == 1) {
            for (int i = 0; i < 5; ++i) u.notify();
        }
    };
    u.notify();
    pump();
    EXPECT_EQ(runner.statusCalls, 2);
}

TEST_F(Window, TrayFollowsColourAndTipAndComesBackWithTheTaskbar) {
    shell.clear();
    u.traySet(colorBlue, "Quorvane — Terhubung ke Mac-A");
    // The identical second call is skipped, leaving one shell call.
    u.traySet(colorBlue, "Quorvane — Terhubung ke Mac-A");
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(shell[0].data.uFlags, static_cast<UINT>(NIF_ICON | NIF_TIP));
    EXPECT_EQ(shell[0].data.hIcon, u.icon(colorBlue));
    u.traySet(colorBlue, "Quorvane — lain");  // the tip alone changed
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_EQ(shell[1].data.uFlags, static_cast<UINT>(NIF_ICON | NIF_TIP));
    // icon() caches by size and colour, so the same handle comes back.
    EXPECT_EQ(u.icon(colorBlue), u.icon(colorBlue)) << "drawn once";

    u.traySet(colorGreen, std::string(200, 'x'));
    // szTip holds 128 wide characters, so the tip is cut to 127 plus the terminator.
    EXPECT_EQ(std::wstring(shell[2].data.szTip), std::wstring(127, L'x'));

    // Explorer restarted.
    const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    // RegisterWindowMessage gives the same id for the same name, so this matches the window's
    // taskbarCreated.
    ASSERT_NE(taskbarCreated, 0u);
    ::SendMessageW(hwnd, taskbarCreated, 0, 0);
    // TaskbarCreated adds the icon again with the last colour and tip.
    ASSERT_EQ(shell.size(), 4u);
    EXPECT_EQ(shell[3].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(shell[3].data.hIcon, u.icon(colorGreen));
    EXPECT_EQ(shell[3].data.uCallbackMessage, 0x8002u);
    EXPECT_EQ(std::wstring(shell[3].data.szTip), std::wstring(127, L'x'));
}

// Reads an item's text by position; separators read as empty.
std::string menuText(HMENU m, UINT pos) {
    wchar_t buf[128] = {};
    ::GetMenuStringW(m, pos, buf, 128, MF_BYPOSITION);
    return base::Narrow(buf);
}

// buildTrayMenu needs no window. It makes seven items: the status line, a separator, three
// commands, a separator and the exit command.
TEST(TrayMenu, ShowsTheStatusAndTheSwitch) {
    client::Status s;
    s.Text = "Terhubung ke Mac-A";
    s.CmdAsCtrl = true;
    OwnedMenu m = buildTrayMenu(s);
    ASSERT_TRUE(m);
    ASSERT_EQ(::GetMenuItemCount(m.get()), 7);
    EXPECT_EQ(menuText(m.get(), 0), "Terhubung ke Mac-A");
    EXPECT_TRUE(::GetMenuState(m.get(), 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(::GetMenuState(m.get(), 1, MF_BYPOSITION) & MF_SEPARATOR);
    const UINT ids[] = {201, 202, 203, 204};
    const char* names[] = {"Buka Quorvane", "Command jadi Ctrl", "Buka folder log", "Keluar"};
    const UINT positions[] = {2, 3, 4, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(::GetMenuItemID(m.get(), positions[i]), ids[i]);
        EXPECT_EQ(menuText(m.get(), positions[i]), names[i]);
    }
    // MF_BYCOMMAND looks the item up by id 202, the Command-as-Ctrl entry.
    EXPECT_TRUE(::GetMenuState(m.get(), 202, MF_BYCOMMAND) & MF_CHECKED);

    s.Active = true;
    s.CmdAsCtrl = false;
    OwnedMenu m2 = buildTrayMenu(s);
    // Active replaces the status line, and the entry is unchecked when CmdAsCtrl is false.
    EXPECT_EQ(menuText(m2.get(), 0), "Dikendalikan dari Mac");
    EXPECT_FALSE(::GetMenuState(m2.get(), 202, MF_BYCOMMAND) & MF_CHECKED);
}

TEST(TrayMenu, AmpersandInTheStatusIsShownAsWritten) {
    client::Status s;
    s.Text = "Terhubung ke Tom & Jerry";
    OwnedMenu m = buildTrayMenu(s);
    ASSERT_TRUE(m);
    // Doubled in the menu text, so no letter turns into a mnemonic.
    EXPECT_EQ(menuText(m.get(), 0), "Terhubung ke Tom && Jerry");
    s.Text = "A&&B &";
    // Every & is doubled, so "A&&B &" becomes "A&&&&B &&". GetMenuString returns the stored text
    // with the doubled marks.
    EXPECT_EQ(menuText(buildTrayMenu(s).get(), 0), "A&&&&B &&");
}

// The static controls carry SS_NOPREFIX, so their text is stored and drawn as given with no
// doubling, unlike the menu.
TEST_F(Window, NameWithAmpersandIsShownAsWritten) {
    client::Status s;
    s.State = client::StateConnected;
    s.Text = "Terhubung ke Tom & Jerry";
    s.Detail = "Tepi kembali ke Mac: kiri.";
    s.Server = "192.168.1.10:24860";
    s.ServerName = "Tom & Jerry";
    s.DeviceName = "PC-1";
    show(s);
    EXPECT_EQ(text(idStatus), "Terhubung ke Tom & Jerry");
    EXPECT_EQ(text(idServer), "Server: Tom & Jerry (192.168.1.10:24860) · nama PC ini: PC-1");
    // The static controls draw "&" itself instead of underlining the next letter.
    for (int id : {idStatus, idDetail, idServer}) {
        EXPECT_TRUE(::GetWindowLongPtrW(ctl(id), GWL_STYLE) & SS_NOPREFIX) << id;
    }
}

// After the window is activated again, the focus returns to the PIN field even though another
// window of this thread held the activation in between.
TEST_F(Window, PinQuestionFocusesThePinFieldAndKeepsItAcrossDeactivation) {
    client::Status s;
    s.State = client::StateNeedPIN;
    s.Text = "Perlu dipasangkan: masukkan PIN";
    s.Server = "192.168.1.10:24860";
    show(s);
    pump();
    EXPECT_TRUE(u.visible());
    EXPECT_EQ(::GetFocus(), ctl(idPin));

    // Another window of this thread takes the activation, then gives it back.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    ::SetActiveWindow(other);
    pump();
    EXPECT_NE(::GetFocus(), ctl(idPin));
    ::SetActiveWindow(hwnd);
    pump();
    EXPECT_EQ(::GetFocus(), ctl(idPin));
    ::DestroyWindow(other);
}

// msgShow restores a minimised window instead of only making it visible.
TEST_F(Window, ShowRequestRestoresAMinimisedWindow) {
    ::ShowWindow(hwnd, SW_SHOW);
    ::ShowWindow(hwnd, SW_MINIMIZE);
    pump();
    ASSERT_TRUE(::IsIconic(hwnd));
    ::SendMessageW(hwnd, msgShow, 0, 0);
    pump();
    EXPECT_FALSE(::IsIconic(hwnd));
    EXPECT_TRUE(u.visible());
}

// Returns the width of the icon's colour bitmap, or of its mask for a monochrome icon. GetIconInfo
// hands both bitmaps to the caller, so they are deleted here.
int iconWidth(HICON icon) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
    if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
    return bm.bmWidth;
}

TEST_F(Window, TrayIconIsDrawnAtTheTaskbarsSmallIconSize) {
    ASSERT_GE(shell.size(), 1u);
    // At a 96-DPI taskbar the first icon is 16 pixels wide.
    EXPECT_EQ(iconWidth(shell[0].data.hIcon), 16);

    // Same taskbar DPI: the window moves to another monitor, the tray stays.
    shell.clear();
    RECT suggested{100, 100, 100 + 700, 100 + 680};
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    // Only the window's DPI changed, not the taskbar's, so the icon size stays the same and
    // nothing is sent.
    EXPECT_TRUE(shell.empty());

    recorded.taskbarDpi = 144;
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(shell[0].data.uFlags, static_cast<UINT>(NIF_ICON));
    // With the taskbar at 144 DPI the icon is redrawn at 24 pixels and sent as an icon-only
    // modify.
    EXPECT_EQ(iconWidth(shell[0].data.hIcon), 24);

    // Explorer announces a new taskbar at another DPI: the icon comes back at its size.
    recorded.taskbarDpi = 192;
    ::SendMessageW(hwnd, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_EQ(shell[1].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(iconWidth(shell[1].data.hIcon), 32);
    // trayAdd measured the size for 192 DPI, so icon(colorGrey) returns the handle already cached
    // for 32 pixels.
    EXPECT_EQ(u.icon(colorGrey), shell[1].data.hIcon) << "drawn once per size";
}

TEST_F(Window, SleepAndWakeEachDropTheConnectionOnce) {
    auto power = [&](WPARAM event) { return ::SendMessageW(hwnd, WM_POWERBROADCAST, event, 0); };
    // WM_POWERBROADCAST is answered with TRUE, and a suspend asks for one reconnect.
    EXPECT_EQ(power(PBT_APMSUSPEND), TRUE);
    EXPECT_EQ(runner.reconnects, std::vector<std::string>{"komputer akan tidur"});
    // Windows sends both resume events when a user wakes the machine.
    power(PBT_APMRESUMEAUTOMATIC);
    // The second resume event comes within kOneWakeMs of the first, so it is ignored.
    power(PBT_APMRESUMESUSPEND);
    EXPECT_EQ(runner.reconnects.size(), 2u);
    EXPECT_EQ(runner.reconnects.back(), "bangun dari tidur");
    // The next sleep and wake count again, also with the events the other way round.
    power(PBT_APMSUSPEND);
    // The suspend reset resumedAt_, so the first resume of the next wake reconnects whatever order
    // the events come in.
    power(PBT_APMRESUMESUSPEND);
    power(PBT_APMRESUMEAUTOMATIC);
    EXPECT_EQ(runner.reconnects.size(), 4u);
    // Any other power event does nothing.
    power(PBT_APMPOWERSTATUSCHANGE);  // on battery: nothing to do
    EXPECT_EQ(runner.reconnects.size(), 4u);
}

TEST_F(Window, AddressChangesReconnectOnceAndNewAddressesOnlyWhileDisconnected) {
    client::Status s;
    s.State = client::StateConnected;
    s.Text = "Terhubung ke Studio";
    show(s);
    pump();
    // A burst: one reconnect, as an address went away.
    u.addressChanged(false);
    // Only the first change of the burst posted msgAddresses; the others just OR their bits in.
    // One deletion among them gives a single "alamat IP berubah".
    u.addressChanged(true);
    u.addressChanged(false);
    pump();
    EXPECT_EQ(runner.reconnects, std::vector<std::string>{"alamat IP berubah"});
    // A new address leaves a working connection alone...
    u.addressChanged(false);
    // Only an added address while connected, so no reconnect happens.
    pump();
    EXPECT_EQ(runner.reconnects.size(), 1u);
    // ...and ends the wait of one that is not up.
    runner.st.State = client::StateRetrying;
    // Status() now reports retrying, so a new address does trigger a reconnect.
    u.addressChanged(false);
    pump();
    EXPECT_EQ(runner.reconnects.size(), 2u);
    EXPECT_EQ(runner.reconnects.back(), "alamat IP baru");
}

TEST_F(Window, DestroyRemovesTheIconAndEndsTheLoop) {
    shell.clear();
    ::DestroyWindow(hwnd);
    // onDestroy clears the handle before DestroyWindow returns.
    EXPECT_EQ(mainWindow(), nullptr);
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(shell[0].data.uID, 1u);
    // loop returns because onDestroy already posted the quit message.
    u.loop();  // returns: the quit message is queued
    bool ran = false;
    // With no window, onUI fails at once and the operation never runs.
    auto r = onUI([&] { ran = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "jendela belum siap");
    EXPECT_FALSE(ran);
    u.notify();  // no window: nothing posted
    MSG msg;
    // notify returned before posting anything, since mainWindow() is null.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, msgRefresh, msgRefresh, PM_REMOVE));
}

TEST(WindowUI, OnUIBeforeTheWindowFails) {
    // No fixture here, and the previous fixture's TearDown destroyed its window, so no window
    // exists.
    ASSERT_EQ(mainWindow(), nullptr);
    bool ran = false;
    auto r = onUI([&] { ran = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "jendela belum siap");
    EXPECT_FALSE(ran);
}

TEST_F(Window, OnUIRunsOnTheWindowThreadOncePerCall) {
    // From the window thread itself: at once.
    bool ran = false;
    // On the window thread the operation runs inline, with no message involved.
    ASSERT_TRUE(onUI([&] { ran = true; }));
    EXPECT_TRUE(ran);

    // From two threads at once: each runs exactly once, one after the other,
    // on this thread.
    const DWORD self = ::GetCurrentThreadId();
    std::atomic<int> inside{0}, overlaps{0}, runs{0}, wrongThread{0};
    std::atomic<int> finished{0};
    // Each call blocks in SendMessageW until this thread dispatches msgRunOp; uiOpMu lets only one
    // caller at a time hand its operation over.
    auto caller = [&] {
        for (int i = 0; i < 20; ++i) {
            auto r = onUI([&] {
                if (inside.fetch_add(1) != 0) ++overlaps;
                if (::GetCurrentThreadId() != self) ++wrongThread;
                ++runs;
                inside.fetch_sub(1);
            });
            EXPECT_TRUE(r);
        }
        ++finished;
    };
    std::thread a(caller), b(caller);
    // This thread must keep dispatching, because the callers' sent messages wait on it. The wait
    // wakes up when a message arrives, or after 10 ms.
    while (finished.load() < 2) {
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&msg);
        } else {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    a.join();
    b.join();
    // Two threads making 20 calls each gives 40 runs, none overlapping and all on this thread.
    EXPECT_EQ(runs.load(), 40);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongThread.load(), 0);
}

}  // namespace
}  // namespace app
