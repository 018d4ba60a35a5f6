// The real quorvane.exe under Wine, the stand-in Mac beside it, and the probe
// that reads the program's window and watches the input it injects.
//
// The harness expects the Wine environment of scripts/wine-env (WINEPREFIX,
// DISPLAY and a running wineserver) and finds the Windows build through
// QUORVANE_WINDOWS_BUILD (default: build/windows in the source tree).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "base/error.h"
#include "e2e/process.h"
#include "e2e/x11.h"
#include "tools/image_peer.h"
#include "tools/peer.h"

namespace e2e {

struct Paths {
    std::string wine;   // the Wine loader
    std::string exe;    // quorvane.exe
    std::string probe;  // quorvane-probe.exe
    std::string sendInputLoop;  // bench/sendinput_loop.exe
    std::filesystem::path artifacts;  // screenshots and logs worth keeping
};
const Paths& ToolPaths();

// Z:\ and backslashes: how a Windows program under Wine names a Linux path.
std::string WindowsPath(const std::filesystem::path& p);

// Polls `ok` until it holds or `timeout` passes.
bool Eventually(const std::function<bool()>& ok, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(200));

struct Control {
    int id = 0;
    bool visible = false, enabled = false;
    int check = 0;                  // BM_GETCHECK for buttons
    int x = 0, y = 0, w = 0, h = 0; // client coordinates
    std::string cls, text;
    std::vector<std::string> items; // list box entries
};

// The main window as the probe reads it.
struct WindowDump {
    bool found = false;
    bool visible = false;
    int clientX = 0, clientY = 0, clientW = 0, clientH = 0;  // client area on the screen
    std::string title;
    std::vector<Control> controls;

    const Control* Find(int id) const;
    std::string Text(int id) const;  // "" when the control is missing
    // The centre of a control on the screen.
    Point Centre(int id) const;
};
WindowDump ParseDump(std::string_view text);


// The stand-in Mac: the control side and its image link on port + 2, on loopback.
struct Mac {
    std::unique_ptr<tools::Peer> peer;
    std::unique_ptr<tools::ImagePeer> image;

    // `options.port` 0 picks a port whose + 2 is free too.
    static base::Result<Mac> Start(tools::PeerOptions options = {});
    std::string Addr() const { return peer->Addr(); }
};

// One run of quorvane.exe with a fresh AppData folder of its own.
class Program {
public:
    Program();
    ~Program();  // Kill()
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Writes settings as an earlier run would have left them: paired with
    // `server` by `pairKey` (a plain key, which the program then protects).
    bool Seed(std::string_view server, std::string_view pairKey) const;
    // Starts the program with these options; it keeps running in the background.
    base::Result<void> Start(const std::vector<std::string>& args);
    // Starts another instance with the same AppData and waits for its exit code.
    std::optional<int> RunAnother(const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The exit code once the program has ended within `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // Ends the program at once (TerminateProcess) if it still runs.
    void Kill();

    WindowDump Dump() const;
    // Polls the window until `ok` holds; the last dump either way.
    WindowDump WaitWindow(const std::function<bool(const WindowDump&)>& ok,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    WindowDump WaitStatus(std::string_view statusPrefix,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Clicks a control of the main window as a user would.
    bool Click(int id) const;
    // Clicks the PIN field, types the PIN and presses Enter.
    bool TypePIN(std::string_view pin) const;

    std::filesystem::path AppData() const { return appData_.Path(); }
    std::filesystem::path Folder() const { return appData_.Path() / "Quorvane"; }
    std::string Log() const;
    std::string ConfigText() const;
    // The program's own output (the log lines while it has a console) and the probe's.
    std::string Output() const;

private:
    TempDir appData_;
    Child child_;
};

// Pairs a started program with the Mac through its window: waits for the PIN
// question, types the Mac's PIN and waits for "Terhubung".
base::Result<void> PairThroughWindow(const Program& program, const Mac& mac);

// The probe's low-level hooks: every key, button and wheel event injected on
// the Wine desktop, one line each ("key down scan=0x1e ... info=0x51554f52").
class InputWatch {
public:
    // mouse=false watches keys only (a mouse hook stops Wine moving the X pointer).
    static base::Result<std::unique_ptr<InputWatch>> Start(bool mouse);
    ~InputWatch();
    std::vector<std::string> Lines() const;
    // Waits until some line contains every one of `parts`.
    bool WaitLine(const std::vector<std::string>& parts,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int Count(const std::vector<std::string>& parts) const;

private:
    InputWatch() = default;
    TempDir dir_{"quorvane-watch"};
    Child child_;
};

// The Run value the program writes for start with Windows, or nothing.
std::optional<std::string> RunValue();
void DeleteRunValue();

}  // namespace e2e
