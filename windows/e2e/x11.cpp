/*
 * Drives xdotool, xclip and ImageMagick's import as child processes through Run, each with a
 * time-out, and judges success by the tool's exit code, parsing its text output where values are
 * needed. SetClipboard writes each content to a new file in one static temporary folder and keeps
 * the serving xclip in a static list, which StopClipboardServers clears.
 */
#include "e2e/x11.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "e2e/process.h"

namespace e2e {
using namespace std::chrono_literals;

std::optional<Point> PointerPos() {
    // "x:12 y:34 screen:0 window:5"
    const CommandResult r = Run({"xdotool", "getmouselocation"}, 10s);
    if (r.exit != 0) return std::nullopt;
    Point p;
    // Both numbers must parse: "x:12 y:34 screen:0" gives Point{12, 34}; any other output gives
    // nothing.
    if (std::sscanf(r.output.c_str(), "x:%d y:%d", &p.x, &p.y) != 2) return std::nullopt;
    return p;
}

// No --sync: xdotool then waits for a motion event, which never comes when
// the pointer already stands there. The short sleep lets Wine see the motion
// before the click.
bool MovePointer(Point p) {
    return Run({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.1"}, 10s).exit == 0;
}

bool ClickAt(Point p, int button) {
    return Run({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.1", "click",
                std::to_string(button)},
               10s)
               .exit == 0;
}

bool FocusWindow(std::string_view title) {
    // The ^ and $ anchors make the name match whole, not as part of a longer title; --sync makes
    // xdotool wait until the focus has moved.
    return Run({"xdotool", "search", "--onlyvisible", "--name", "^" + std::string(title) + "$", "windowfocus", "--sync"},
               10s)
               .exit == 0;
}

std::optional<Point> WindowOrigin(std::string_view title) {
    const CommandResult r =
        Run({"xdotool", "search", "--name", "^" + std::string(title) + "$", "getwindowgeometry", "--shell"}, 10s);
    // Optional rather than 0, so a missing X= or Y= line fails instead of reading as coordinate 0;
    // the exit code is checked only after parsing, and both must hold.
    std::optional<int> x, y;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) x = std::atoi(line.c_str() + 2);
        if (line.starts_with("Y=")) y = std::atoi(line.c_str() + 2);
    }
    if (r.exit != 0 || !x || !y) return std::nullopt;
    return Point{*x, *y};
}

bool TypeText(std::string_view text) {
    // At 40 ms a key, 100 characters take about 4 s, well within the 30 s allowed.
    return Run({"xdotool", "type", "--delay", "40", std::string(text)}, 30s).exit == 0;
}

bool PressKey(std::string_view keysym) { return Run({"xdotool", "key", std::string(keysym)}, 10s).exit == 0; }

std::optional<std::string> ClipboardData(std::string_view target) {
    const CommandResult r = Run({"xclip", "-o", "-selection", "clipboard", "-t", std::string(target)}, 10s);
    if (r.exit != 0) return std::nullopt;
    return r.output;
}

std::optional<std::string> ClipboardText() { return ClipboardData("UTF8_STRING"); }

std::vector<std::string> ClipboardTargets() {
    std::vector<std::string> out;
    auto text = ClipboardData("TARGETS");
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

namespace {
// xclip serving the selection in the foreground, so it can be ended later.
std::vector<Child>& clipboardServers() {
    static std::vector<Child> servers;
    return servers;
}
}  // namespace

bool SetClipboard(std::string_view target, std::string_view data) {
    static TempDir dir("quorvane-xclip");
    // Counts the files so that each call writes a new one (data0, data1, ...) rather than
    // overwriting the content another xclip may be serving.
    static int n = 0;
    const auto file = dir.Path() / ("data" + std::to_string(n++));
    if (!WriteFile(file, data)) return false;
    auto c = Child::Spawn({"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", std::string(target), file.string()},
                          dir.Path() / "xclip.log");
    if (!c) return false;
    // The Child stays in the list after this returns, so its xclip keeps serving the selection.
    clipboardServers().push_back(std::move(*c));
    // Owned once the selection gives back this content.
    for (int i = 0; i < 100; ++i) {
        if (ClipboardData(target) == data) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

namespace {
// ImageMagick's crop geometry "WxH+X+Y".
std::string cropGeometry(int x, int y, int w, int h) {
    // For x=10, y=20, w=300, h=40 this gives "300x40+10+20".
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}
}  // namespace

std::string CaptureRGB(int x, int y, int w, int h) {
    TempDir dir("quorvane-capture");
    const auto file = dir.Path() / "area.rgb";
    // "+repage" drops the crop's page offset; "rgb:" with depth 8 writes raw bytes, 3 per pixel.
    if (Run({"import", "-window", "root", "-crop", cropGeometry(x, y, w, h), "+repage", "-depth", "8",
             "rgb:" + file.string()},
            30s)
            .exit != 0)
        return {};
    std::string data = ReadFile(file);
    // A 300x40 area must give exactly 36000 bytes; any other size yields an empty string, as on
    // failure.
    return data.size() == static_cast<std::size_t>(w) * h * 3 ? data : std::string();
}

bool Screenshot(const std::filesystem::path& out, int x, int y, int w, int h) {
    return Run({"import", "-window", "root", "-crop", cropGeometry(x, y, w, h), "+repage", out.string()}, 30s).exit ==
           0;
}

void StopClipboardServers() { clipboardServers().clear(); }

}  // namespace e2e
