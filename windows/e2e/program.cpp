/*
 * Drives the Windows program under Wine for the tests. ToolPaths reads the build and tool
 * locations from the environment once. The probe, run through Wine, launches the program with a
 * private AppData folder, dumps its window as text lines that ParseDump turns into a WindowDump,
 * kills it and watches input. Program owns the launched Child and its AppData folder; its wait
 * helpers poll Dump through Eventually until a predicate holds, then return the last dump. Mac
 * joins a peer to an image peer on the peer's port plus two, and PairThroughWindow chains the
 * status wait, PIN typing and Welcome check.
 */
#include "e2e/program.h"

#include <sstream>
#include <thread>

#include "base/file.h"

namespace e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An empty variable counts as unset.
std::string envOr(const char* name, std::string fallback) {
    std::string v = base::GetEnv(name);
    return v.empty() ? std::move(fallback) : v;
}

// The probe's command line that starts the program with this folder as AppData.
std::vector<std::string> launchArgs(const fs::path& appData, const std::vector<std::string>& args) {
    const Paths& p = ToolPaths();
    // The probe runs under Wine, so both paths are passed in Z: form. The program's own arguments
    // follow the exe.
    std::vector<std::string> argv{p.wine, p.probe, "launch", WindowsPath(appData), WindowsPath(p.exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A backslash before n, r or t becomes that control character, and before any other character
// keeps only that character. A trailing lone backslash stays as written, so "a\tb" gives a, TAB,
// b.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += s[i];
        }
    }
    return out;
}

// The rest of the line after `n` space-separated fields.
std::string restAfter(const std::string& line, int n) {
    // The fields are separated by single spaces. For "item 5 0 Foo bar" with n = 3, the spaces at
    // 4, 6 and 8 leave "Foo bar". With fewer than n spaces the result is empty.
    std::size_t pos = 0;
    for (int i = 0; i < n && pos != std::string::npos; ++i) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos) ++pos;
    }
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

const char* const kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

const Paths& ToolPaths() {
    // The static is built once, on the first call, so later changes to the environment are not
    // seen.
    static const Paths paths = [] {
        const fs::path build = envOr("QUORVANE_WINDOWS_BUILD", QUORVANE_DEFAULT_WINDOWS_BUILD);
        Paths p;
        p.wine = envOr("QUORVANE_WINE", "/usr/lib/wine/wine64");
        p.exe = (build / "windows/app/quorvane.exe").string();
        p.probe = (build / "windows/app/quorvane-probe.exe").string();
        p.sendInputLoop = (build / "bench/sendinput_loop.exe").string();
        p.artifacts = build / "e2e-artifacts";
        return p;
    }();
    return paths;
}

std::string WindowsPath(const fs::path& p) {
    // In Wine's usual mapping Z: is the Linux root, so /tmp/a/../b becomes Z:\tmp\b.
    std::string s = "Z:" + fs::absolute(p).lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

bool Eventually(const std::function<bool()>& ok, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // ok is tested before the deadline check, so it runs at least once and also once more after
    // the last sleep.
    for (;;) {
        if (ok()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
}

// ---- the window ----

const Control* WindowDump::Find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

std::string WindowDump::Text(int id) const {
    const Control* c = Find(id);
    return c != nullptr ? c->text : std::string();
}

Point WindowDump::Centre(int id) const {
    const Control* c = Find(id);
    if (c == nullptr) return {};
    // The control centre is given in screen terms. With clientX 100, x 20 and w 81 it gives 100 +
    // 20 + 40 = 160. A missing control gives a default Point.
    return {clientX + c->x + c->w / 2, clientY + c->y + c->h / 2};
}

WindowDump ParseDump(std::string_view text) {
    WindowDump d;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // The probe's lines may end in CR LF, and the CR would otherwise stay on the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "window") {
            int visible = 0, wx = 0, wy = 0, ww = 0, wh = 0;
            f >> visible >> wx >> wy >> ww >> wh >> d.clientX >> d.clientY >> d.clientW >> d.clientH;
            // found is true only when all nine numbers parsed. The title starts after "window" and
            // those nine fields.
            d.found = static_cast<bool>(f);
            d.visible = visible != 0;
            d.title = unescape(restAfter(line, 10));
        } else if (kind == "control") {
            Control c;
            int visible = 0, enabled = 0;
            // After "control" come nine fields, then the text from the eleventh field on.
            f >> c.id >> visible >> enabled >> c.check >> c.x >> c.y >> c.w >> c.h >> c.cls;
            c.visible = visible != 0;
            c.enabled = enabled != 0;
            c.text = unescape(restAfter(line, 10));
            d.controls.push_back(std::move(c));
        } else if (kind == "item") {
            int id = 0;
            f >> id;
            // An item is added to each earlier control with that id. Items that come before their
            // control line are dropped.
            for (auto& c : d.controls)
                if (c.id == id) c.items.push_back(unescape(restAfter(line, 3)));
        }
    }
    return d;
}

// ---- the stand-in Mac ----

base::Result<Mac> Mac::Start(tools::PeerOptions options) {
    // Retrying only helps when any port is allowed, because the image link needs the peer's port
    // plus two and a fresh peer may get another port. This allows 21 attempts at most.
    const bool anyPort = options.port == 0;
    for (int attempt = 0;; ++attempt) {
        auto peer = tools::Peer::Start(options);
        if (!peer) return base::Fail(peer.error());
        tools::ImagePeerOptions io;
        io.host = options.host;
        io.port = static_cast<std::uint16_t>((*peer)->Port() + 2);
        io.keyCheck = (*peer)->KeyCheck();
        auto image = tools::ImagePeer::Start(io);
        if (image) return Mac{std::move(*peer), std::move(*image)};
        if (!anyPort || attempt == 20) return base::Fail(base::Error::Wrap(image.error(), "image link port"));
    }
}

// ---- the program ----

Program::Program() : appData_("quorvane-appdata") {}

Program::~Program() { Kill(); }

bool Program::Seed(std::string_view server, std::string_view pairKey) const {
    std::error_code ec;
    // Creating the folder ignores errors; the result comes from the write. Seeding must happen
    // before Start for the program to read it.
    fs::create_directories(Folder(), ec);
    const std::string config = "{\n  \"server\": \"" + std::string(server) +
                               "\",\n  \"serverName\": \"\",\n  \"deviceId\": \"e2e-device\",\n  \"pairKey\": \"" +
                               std::string(pairKey) + "\",\n  \"cmdAsCtrl\": true,\n  \"name\": \"e2e\"\n}";
    return WriteFile(Folder() / "config.json", config);
}

base::Result<void> Program::Start(const std::vector<std::string>& args) {
    // The output is appended to program.out, which Output reads.
    auto c = Child::Spawn(launchArgs(AppData(), args), AppData() / "program.out");
    if (!c) return base::Fail(c.error());
    child_ = std::move(*c);
    return {};
}

std::optional<int> Program::RunAnother(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    const CommandResult r = Run(launchArgs(AppData(), args), timeout);
    // Run reports -1 for a command that failed to start or ran out of time, and that becomes
    // nothing here.
    if (r.exit < 0) return std::nullopt;
    return r.exit;
}

std::optional<int> Program::WaitExit(std::chrono::milliseconds timeout) { return child_.Wait(timeout); }

void Program::Kill() {
    // The probe is asked to end the program while the launcher still runs. Child::Kill then
    // signals and reaps the launcher's group.
    if (child_.Running()) Run({ToolPaths().wine, ToolPaths().probe, "kill"}, 20s);
    child_.Kill();
}

WindowDump Program::Dump() const { return ParseDump(Run({ToolPaths().wine, ToolPaths().probe, "dump"}, 20s).output); }

WindowDump Program::WaitWindow(const std::function<bool(const WindowDump&)>& ok,
                               std::chrono::milliseconds timeout) const {
    WindowDump last;
    Eventually(
        [&] {
            last = Dump();
            // Requiring found keeps ok from seeing the empty dump of a failed probe run. The last
            // dump is returned even on timeout, so callers check it again.
            return last.found && ok(last);
        },
        timeout);
    return last;
}

WindowDump Program::WaitStatus(std::string_view statusPrefix, std::chrono::milliseconds timeout) const {
    return WaitWindow([&](const WindowDump& d) { return d.Text(app::idStatus).starts_with(statusPrefix); }, timeout);
}

bool Program::Click(int id) const {
    // A fresh dump gives the current control positions, which depend on the DPI and where the
    // window is.
    const WindowDump d = Dump();
    if (!d.found || d.Find(id) == nullptr) return false;
    FocusWindow("Quorvane");
    return ClickAt(d.Centre(id));
}

bool Program::TypePIN(std::string_view pin) const {
    // The field must hold the PIN before Enter; a click that did not give it the
    // focus is repeated.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A failed click or failed typing goes straight to the next of three attempts.
        if (!Click(app::idPin) || !TypeText(pin)) continue;
        // Return is pressed only after the dump reads back exactly the PIN.
        if (Dump().Text(app::idPin) == pin) return PressKey("Return");
        Click(app::idPin);
        // Eight BackSpaces clear up to eight characters before the next attempt.
        for (std::size_t i = 0; i < 8; ++i) PressKey("BackSpace");
    }
    return false;
}

std::string Program::Log() const { return ReadFile(Folder() / "quorvane.log"); }
std::string Program::ConfigText() const { return ReadFile(Folder() / "config.json"); }
std::string Program::Output() const { return ReadFile(AppData() / "program.out"); }

base::Result<void> PairThroughWindow(const Program& program, const Mac& mac) {
    const WindowDump asked = program.WaitStatus("Perlu dipasangkan");
    if (!asked.Text(app::idStatus).starts_with("Perlu dipasangkan"))
        return base::Fail(base::Error("no PIN question; status " + asked.Text(app::idStatus)));
    if (!program.TypePIN(mac.peer->PIN())) return base::Fail(base::Error("could not type the PIN"));
    // The Mac's Welcome is checked before the window's status, so a failure says which side
    // stopped.
    if (!mac.peer->WaitFor([](const tools::PeerRecord& r) { return r.welcomed > 0; }, 20s))
        return base::Fail(base::Error("the Mac sent no Welcome"));
    const WindowDump paired = program.WaitStatus("Terhubung");
    if (!paired.Text(app::idStatus).starts_with("Terhubung"))
        return base::Fail(base::Error("not connected; status " + paired.Text(app::idStatus)));
    return {};
}

// ---- input witness ----

base::Result<std::unique_ptr<InputWatch>> InputWatch::Start(bool mouse) {
    std::unique_ptr<InputWatch> w(new InputWatch());
    // The events file lives in the watch's own temporary folder, and the probe writes "ready" into
    // it once it watches.
    const fs::path events = w->dir_.Path() / "events";
    auto c = Child::Spawn({ToolPaths().wine, ToolPaths().probe, mouse ? "watch" : "watch-keys", WindowsPath(events)},
                          w->dir_.Path() / "probe.out");
    if (!c) return base::Fail(c.error());
    w->child_ = std::move(*c);
    // The file is polled every 50 ms for up to 20 s. On failure the probe's own output goes into
    // the error.
    if (!Eventually([&] { return ReadFile(events).find("ready") != std::string::npos; }, 20s, 50ms))
        return base::Fail(base::Error("input watch did not start: " + ReadFile(w->dir_.Path() / "probe.out")));
    return w;
}

// The body runs before the members are destroyed, so the probe is gone before its folder is
// removed.
InputWatch::~InputWatch() { child_.Kill(); }

std::vector<std::string> InputWatch::Lines() const {
    std::vector<std::string> out;
    // The whole file is read again on each call, so every poll sees lines added since.
    std::istringstream in(ReadFile(dir_.Path() / "events"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int InputWatch::Count(const std::vector<std::string>& parts) const {
    int n = 0;
    for (const auto& line : Lines()) {
        bool all = true;
        // A line counts when it holds every part, in any order. An empty parts list counts every
        // line.
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

bool InputWatch::WaitLine(const std::vector<std::string>& parts, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Count(parts) > 0; }, timeout, 50ms);
}

// ---- registry ----

std::optional<std::string> RunValue() {
    // A nonzero exit, as when the value is absent, gives nothing. The value is the rest of the
    // REG_SZ line after its spaces, so "Quorvane    REG_SZ    C:\q.exe" gives "C:\q.exe".
    const CommandResult r = Run({ToolPaths().wine, "reg", "query", kRunKey, "/v", "Quorvane"}, 30s);
    if (r.exit != 0) return std::nullopt;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t t = line.find("REG_SZ");
        if (t == std::string::npos) continue;
        std::size_t v = line.find_first_not_of(' ', t + 6);
        return v == std::string::npos ? std::string() : line.substr(v);
    }
    return std::nullopt;
}

// /f skips the confirmation prompt, and the result is ignored, so a missing value changes nothing.
void DeleteRunValue() { Run({ToolPaths().wine, "reg", "delete", kRunKey, "/v", "Quorvane", "/f"}, 30s); }

}  // namespace e2e
