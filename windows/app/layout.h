// The main window's controls and their layout at 96 DPI, with the arithmetic
// that scales them to the window's DPI. Pure: no Win32 here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

struct ControlDef {
    int id;
    std::string_view cls;   // window class
    std::string_view text;  // initial text, UTF-8
    std::uint32_t style;    // besides WS_CHILD | WS_VISIBLE
    std::uint32_t exStyle;
    Box box;                // client-area pixels at 96 DPI
};

inline constexpr std::uint32_t kWindowStyle = 0x00CA0000;  // caption, system menu, minimise box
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

}  // namespace app
