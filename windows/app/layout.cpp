/*
 * Holds the table of the main window's sixteen controls with their boxes at 96 DPI, and the
 * integer arithmetic that turns those boxes, the client area and the font height into pixels at
 * another DPI. controls and findControl both read the one constexpr table. scaleBox, clientBox and
 * fontHeight all go through scale, so every dimension is rounded the same way.
 */
#include "app/layout.h"

#include <array>

namespace app {
namespace {

using enum ControlKind;

// Entries are kept in id order from 101 to 116; controls() hands them out in this order, and
// layout_test checks it.
constexpr std::array<ControlDef, 16> kControls{{
    {idStatus, "STATIC", "Memulai…", Label, {16, 14, 408, 22}},
    {idDetail, "STATIC", "", Label, {16, 38, 408, 34}},
    {idServer, "STATIC", "", Label, {16, 76, 408, 18}},
    {idListCaption, "STATIC", "Mac yang ditemukan di jaringan:", Label, {16, 102, 408, 18}},
    {idList, "LISTBOX", "", ServerList, {16, 122, 408, 72}},
    {idConnectSel, "BUTTON", "Hubungkan ke yang dipilih", Button, {16, 200, 210, 28}},
    {idAddrCaption, "STATIC", "Atau ketik IP Mac:", Label, {16, 243, 120, 20}},
    {idAddr, "EDIT", "", AddressEdit, {140, 239, 180, 26}},
    {idConnectIP, "BUTTON", "Hubungkan", Button, {328, 238, 96, 28}},
    {idPinCaption, "STATIC", "PIN dari Mac:", Label, {16, 281, 120, 20}},
    {idPin, "EDIT", "", PinEdit, {140, 277, 100, 26}},
    {idPair, "BUTTON", "Pasangkan", Button, {248, 276, 96, 28}},
    {idCmdAsCtrl, "BUTTON", "Command di Mac jadi Ctrl di Windows (Cmd+C = Ctrl+C)", CheckBox, {16, 316, 408, 22}},
    {idAutostart, "BUTTON", "Jalankan otomatis saat Windows mulai", CheckBox, {16, 340, 408, 22}},
    {idForget, "BUTTON", "Lupakan server", Button, {16, 374, 150, 28}},
    {idHide, "BUTTON", "Sembunyikan ke tray", Button, {274, 374, 150, 28}},
}};

}  // namespace

std::span<const ControlDef> controls() { return kControls; }

// A linear search over the sixteen entries; any id outside 101..116 gives nullptr.
const ControlDef* findControl(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// At 120 DPI, 408 becomes 408 × 120 / 96 = 510, and 7 becomes 840 / 96 = 8.
std::int32_t scale(std::int32_t v, std::uint32_t dpi) {
    // 64-bit product so that large DPIs cannot overflow; C++ division truncates toward zero.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * static_cast<std::int64_t>(dpi) / 96);
}

// Each field is scaled on its own, so an edge can differ by one from scaling the sum: at 120 DPI,
// 7 and 7 give 8 + 8 = 16, while 14 alone gives 17.
Box scaleBox(const Box& b, std::uint32_t dpi) {
    return {scale(b.x, dpi), scale(b.y, dpi), scale(b.w, dpi), scale(b.h, dpi)};
}

Box clientBox(std::uint32_t dpi) { return {0, 0, scale(kClientW, dpi), scale(kClientH, dpi)}; }

// At 144 DPI, p is 1296 / 96 = 13 and the result is -(52 / 3) = -17. The negative sign makes
// CreateFontW match the character height rather than the cell height.
std::int32_t fontHeight(std::uint32_t dpi) {
    std::int32_t p = scale(9, dpi);
    return -(p * 4 / 3);
}

}  // namespace app
