#include "app/layout.h"

#include <array>

namespace app {
namespace {

constexpr std::uint32_t kTab = 0x00010000;         // WS_TABSTOP
constexpr std::uint32_t kClientEdge = 0x00000200;  // WS_EX_CLIENTEDGE

constexpr std::array<ControlDef, 16> kControls{{
    {idStatus, "STATIC", "Memulai…", 0, 0, {16, 14, 408, 22}},
    {idDetail, "STATIC", "", 0, 0, {16, 38, 408, 34}},
    {idServer, "STATIC", "", 0, 0, {16, 76, 408, 18}},
    {idListCaption, "STATIC", "Mac yang ditemukan di jaringan:", 0, 0, {16, 102, 408, 18}},
    {idList, "LISTBOX", "", 0x00210101, kClientEdge, {16, 122, 408, 72}},
    {idConnectSel, "BUTTON", "Hubungkan ke yang dipilih", kTab, 0, {16, 200, 210, 28}},
    {idAddrCaption, "STATIC", "Atau ketik IP Mac:", 0, 0, {16, 243, 120, 20}},
    {idAddr, "EDIT", "", 0x10080, kClientEdge, {140, 239, 180, 26}},
    {idConnectIP, "BUTTON", "Hubungkan", kTab, 0, {328, 238, 96, 28}},
    {idPinCaption, "STATIC", "PIN dari Mac:", 0, 0, {16, 281, 120, 20}},
    {idPin, "EDIT", "", 0x12000, kClientEdge, {140, 277, 100, 26}},
    {idPair, "BUTTON", "Pasangkan", kTab, 0, {248, 276, 96, 28}},
    {idCmdAsCtrl, "BUTTON", "Command di Mac jadi Ctrl di Windows (Cmd+C = Ctrl+C)", 0x10003, 0, {16, 316, 408, 22}},
    {idAutostart, "BUTTON", "Jalankan otomatis saat Windows mulai", 0x10003, 0, {16, 340, 408, 22}},
    {idForget, "BUTTON", "Lupakan server", kTab, 0, {16, 374, 150, 28}},
    {idHide, "BUTTON", "Sembunyikan ke tray", kTab, 0, {274, 374, 150, 28}},
}};

}  // namespace

std::span<const ControlDef> controls() { return kControls; }

const ControlDef* findControl(int id) {
    for (const auto& c : kControls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

std::int32_t scale(std::int32_t v, std::uint32_t dpi) {
    // 64-bit product so that large DPIs cannot overflow; C++ division truncates toward zero.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * static_cast<std::int64_t>(dpi) / 96);
}

Box scaleBox(const Box& b, std::uint32_t dpi) {
    return {scale(b.x, dpi), scale(b.y, dpi), scale(b.w, dpi), scale(b.h, dpi)};
}

Box clientBox(std::uint32_t dpi) { return {0, 0, scale(kClientW, dpi), scale(kClientH, dpi)}; }

std::int32_t fontHeight(std::uint32_t dpi) {
    std::int32_t p = scale(9, dpi);
    return -(p * 4 / 3);
}

}  // namespace app
