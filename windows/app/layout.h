// The main window's controls and their layout at 96 DPI, with the arithmetic
// that scales them to the window's DPI. Pure; the Win32 style bits of each
// kind of control are supplied by layout_win.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace app {

// Control ids of the main window.
enum ControlId : int {
    idStatus = 101,       // bold status line
    idDetail = 102,       // detail text (two lines)
    idServer = 103,       // server line
    idListCaption = 104,  // caption of the server list
    idList = 105,         // servers found
    idConnectSel = 106,   // connect to the selected server
    idAddrCaption = 107,  // caption of the address field
    idAddr = 108,         // typed Mac address
    idConnectIP = 109,    // connect to the typed address
    idPinCaption = 110,   // caption of the PIN field
    idPin = 111,          // PIN
    idPair = 112,         // submit the PIN
    idCmdAsCtrl = 113,    // Command-as-Ctrl check box
    idAutostart = 114,    // start with Windows check box
    idForget = 115,       // forget the server
    idHide = 116,         // hide to the tray
};

struct Box {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// What a control is, which decides its window styles.
enum class ControlKind {
    Label,        // static text
    ServerList,   // scrolls, reports clicks, any height, sunken edge
    Button,       // push button, reached by Tab
    AddressEdit,  // scrolls sideways as the address grows, sunken edge
    PinEdit,      // digits only, sunken edge
    CheckBox,     // toggles itself when clicked
};

struct ControlDef {
    int id;
    std::string_view cls;   // window class
    std::string_view text;  // initial text, UTF-8
    ControlKind kind;
    Box box;                // client-area pixels at 96 DPI
};

inline constexpr std::int32_t kClientW = 440, kClientH = 416;
inline constexpr std::int32_t kFirstW = 480, kFirstH = 460;  // size at creation, before the layout
inline constexpr std::uint32_t kBaseDpi = 96;

// The sixteen controls in id order.
std::span<const ControlDef> controls();
// The definition of one control, or nullptr.
const ControlDef* findControl(int id);

// v × dpi / 96 in signed 32-bit integers, truncated toward zero.
std::int32_t scale(std::int32_t v, std::uint32_t dpi);
Box scaleBox(const Box& b, std::uint32_t dpi);
// The client area (440 × 416 at 96 DPI) at this DPI, as a box at 0, 0.
Box clientBox(std::uint32_t dpi);
// CreateFontW height of the 9-point font: -(p × 4 / 3) with p = 9 × dpi / 96.
std::int32_t fontHeight(std::uint32_t dpi);

#ifdef _WIN32
// The main window: caption, system menu and minimise box; no sizing border,
// no maximise box.
inline constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

struct ControlStyle {
    DWORD style;  // besides WS_CHILD | WS_VISIBLE, which every control has
    DWORD exStyle;
};
ControlStyle controlStyle(ControlKind kind);
#endif

}  // namespace app
