// The X display as a witness and as the user's hands: the pointer, clicks and
// typing through xdotool, the clipboard through xclip, screenshots through
// ImageMagick. Wine maps the Windows pointer, keyboard focus and clipboard onto
// the same X display, so what these tools see is what a user of the PC sees.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The X pointer, or nothing when xdotool fails.
std::optional<Point> PointerPos();
bool MovePointer(Point p);
// Moves the pointer to `p` and clicks button 1 (left) or 3 (right).
bool ClickAt(Point p, int button = 1);
// Gives the X keyboard focus to the visible top-level window with this title.
// Without a window manager nobody else does: after a focused window goes
// away, keys would go nowhere.
bool FocusWindow(std::string_view title);
// The top-left corner of the top-level window with this title.
std::optional<Point> WindowOrigin(std::string_view title);
// Types text into whatever has the keyboard focus.
bool TypeText(std::string_view text);
// Presses one key by its X name ("Return", "Up").
bool PressKey(std::string_view keysym);

// The CLIPBOARD selection.
std::optional<std::string> ClipboardText();
std::vector<std::string> ClipboardTargets();
std::optional<std::string> ClipboardData(std::string_view target);
// Takes the selection with this content (xclip keeps serving it in the background).
bool SetClipboard(std::string_view target, std::string_view data);

// The screen area as 8-bit RGB triples, row by row; empty on failure.
std::string CaptureRGB(int x, int y, int w, int h);
// Saves the screen area as PNG.
bool Screenshot(const std::filesystem::path& out, int x, int y, int w, int h);

// Ends the background xclip processes that serve a selection.
void StopClipboardServers();

}  // namespace e2e
