/*
 * Turns decoded messages and their code fields into one-line log text. Describe visits the Message
 * variant and formats each control message's fields through base::Format. Edge, button and key
 * codes are named by EdgeName, buttonName and UsageName, and file-link messages get only their
 * type name from typeName. UsageName computes names for the letter, digit and function-key runs
 * and searches the constant table for every other usage. No function keeps state, so calls may
 * come in any order.
 */
#include "protocol/format.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/format.h"

namespace protocol {
namespace {

// Key names by HID usage for the keys outside the letter, digit and F-key runs.
// A constant table: built by the compiler, never written.
struct UsageEntry {
    // HID usage code the entry names. The table is searched front to back, so order does not
    // matter and only the first of two equal codes would count.
    std::uint16_t usage;
    std::string_view name;
};
// The size must equal the entry count: fewer entries leave value-initialized ones with usage 0,
// and more fail to compile.
constexpr std::array<UsageEntry, 62> usageNames{{
    {0x28, "Enter"},       {0x29, "Esc"},        {0x2A, "Backspace"},  {0x2B, "Tab"},      {0x2C, "Spasi"},
    {0x2D, "-"},           {0x2E, "="},          {0x2F, "["},          {0x30, "]"},        {0x31, "\\"},
    {0x32, "#(ISO)"},      {0x33, ";"},          {0x34, "'"},          {0x35, "`"},        {0x36, ","},
    {0x37, "."},           {0x38, "/"},          {0x39, "CapsLock"},   {0x46, "PrintScreen"}, {0x47, "ScrollLock"},
    {0x48, "Pause"},       {0x49, "Insert"},     {0x4A, "Home"},       {0x4B, "PageUp"},   {0x4C, "Delete"},
    {0x4D, "End"},         {0x4E, "PageDown"},   {0x4F, "Kanan"},      {0x50, "Kiri"},     {0x51, "Bawah"},
    {0x52, "Atas"},        {0x53, "NumLock"},    {0x54, "KP/"},        {0x55, "KP*"},      {0x56, "KP-"},
    {0x57, "KP+"},         {0x58, "KPEnter"},    {0x59, "KP1"},        {0x5A, "KP2"},      {0x5B, "KP3"},
    {0x5C, "KP4"},         {0x5D, "KP5"},        {0x5E, "KP6"},        {0x5F, "KP7"},      {0x60, "KP8"},
    {0x61, "KP9"},         {0x62, "KP0"},        {0x63, "KP."},        {0x64, "\\(ISO)"},  {0x65, "Menu"},
    {0x67, "KP="},         {0x7F, "Mute"},       {0x80, "VolUp"},      {0x81, "VolDown"},  {0xE0, "LCtrl"},
    {0xE1, "LShift"},      {0xE2, "LAlt"},       {0xE3, "LCmd"},       {0xE4, "RCtrl"},    {0xE5, "RShift"},
    {0xE6, "RAlt"},        {0xE7, "RCmd"},
}};

// Clipboard text in a log line is cut at this many bytes.
constexpr std::size_t kClipboardQuoteBytes = 80;

// Name for the members Describe has no branch for. The static_assert depends on T, so it fires
// only when a type reaches the last branch: a new variant member with neither a Describe branch
// nor a line here breaks the build.
template <class T>
std::string typeName() {
    if constexpr (std::is_same_v<T, FAuth>) return "protocol.FAuth";
    else if constexpr (std::is_same_v<T, FAuthOK>) return "protocol.FAuthOK";
    else if constexpr (std::is_same_v<T, FBegin>) return "protocol.FBegin";
    else if constexpr (std::is_same_v<T, FCancel>) return "protocol.FCancel";
    else if constexpr (std::is_same_v<T, ImgBegin>) return "protocol.ImgBegin";
    else if constexpr (std::is_same_v<T, ImgData>) return "protocol.ImgData";
    else if constexpr (std::is_same_v<T, ImgEnd>) return "protocol.ImgEnd";
    else static_assert(!sizeof(T), "every control message has its own description");
}

}  // namespace

// Only the four edge constants have names; 0 and every other byte print their number, e.g. 9 gives
// "edge?9".
std::string EdgeName(std::uint8_t code) {
    switch (code) {
        case kEdgeLeft: return "kiri";
        case kEdgeRight: return "kanan";
        case kEdgeTop: return "atas";
        case kEdgeBottom: return "bawah";
        default: return base::Format("edge?%d", code);
    }
}

// The views point at string literals, so they stay valid after the call.
std::string_view buttonName(std::uint8_t code) {
    switch (code) {
        case kButtonLeft: return "kiri";
        case kButtonRight: return "kanan";
        case kButtonMiddle: return "tengah";
        case kButtonBack: return "back";
        case kButtonForward: return "forward";
        default: return "?";
    }
}

// Letters are 0x04..0x1D and digits 1..9 are 0x1E..0x26, with 0 after them at 0x27, so 0 needs its
// own check. F-keys come in two runs: 0x3A..0x45 minus 0x39 gives F1..F12, and 0x68..0x73 minus
// 0x5B gives F13..F24.
std::string UsageName(std::uint16_t usage) {
    if (usage >= 0x04 && usage <= 0x1D) return std::string(1, static_cast<char>('A' + (usage - 0x04)));
    if (usage >= 0x1E && usage <= 0x26) return std::string(1, static_cast<char>('1' + (usage - 0x1E)));
    if (usage == 0x27) return "0";
    if (usage >= 0x3A && usage <= 0x45) return base::Format("F%d", usage - 0x39);
    if (usage >= 0x68 && usage <= 0x73) return base::Format("F%d", usage - 0x5B);
    for (const UsageEntry& e : usageNames) {
        if (e.usage == usage) return std::string(e.name);
    }
    // Any usage in neither a run nor the table, e.g. 0x66, 0x74 or 0x100, gives "?".
    return "?";
}

// The generic lambda is instantiated once per variant member, and if constexpr keeps one branch
// per type. The return type is fixed to std::string so that branches returning literals still
// agree.
std::string Describe(const Message& m) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Hello>) {
                // PairKey and PIN show only as whether they are non-empty, so neither secret
                // reaches the log.
                return base::Format("HELLO versi=%d platform=%d nama=%q deviceId=%q layar=%dx%d pairKey=%v pin=%v",
                                    v.Version, v.Platform, v.Name, v.DeviceID, v.Width, v.Height,
                                    !v.PairKey.empty(), !v.PIN.empty());
            } else if constexpr (std::is_same_v<T, Welcome>) {
                return base::Format("WELCOME pairKey=%v returnEdge=%d(%s) speed=%g", !v.PairKey.empty(),
                                    v.ReturnEdge, EdgeName(v.ReturnEdge), v.Speed);
            } else if constexpr (std::is_same_v<T, Reject>) {
                return base::Format("REJECT alasan=%q", v.Reason);
            } else if constexpr (std::is_same_v<T, Enter>) {
                return base::Format("ENTER pos=%d", v.Pos);
            } else if constexpr (std::is_same_v<T, Leave>) {
                return base::Format("LEAVE pos=%d", v.Pos);
            } else if constexpr (std::is_same_v<T, Release>) {
                return "RELEASE";
            } else if constexpr (std::is_same_v<T, ConfigMsg>) {
                return base::Format("CONFIG returnEdge=%d(%s) speed=%g", v.ReturnEdge, EdgeName(v.ReturnEdge),
                                    v.Speed);
            } else if constexpr (std::is_same_v<T, Move>) {
                return base::Format("MOVE dx=%d dy=%d", v.DX, v.DY);
            } else if constexpr (std::is_same_v<T, Button>) {
                return base::Format("BUTTON tombol=%d(%s) turun=%v", v.Button, buttonName(v.Button), v.Down);
            } else if constexpr (std::is_same_v<T, Wheel>) {
                return base::Format("WHEEL dx=%d dy=%d", v.DX, v.DY);
            } else if constexpr (std::is_same_v<T, Key>) {
                // %02X pads to two digits but never cuts, so usage 0x100 prints as 0x100.
                std::string s = base::Format("KEY usage=0x%02X(%s) turun=%v", v.Usage, UsageName(v.Usage), v.Down);
                // Only bit 0 of Flags counts, so Flags 2 adds nothing.
                if (v.Repeat()) s += " repeat";
                return s;
            } else if constexpr (std::is_same_v<T, ClipboardMsg>) {
                // The cut may split a multi-byte character; %q shows the leftover bytes escaped.
                std::string shown = v.Text.size() > kClipboardQuoteBytes
                                        ? v.Text.substr(0, kClipboardQuoteBytes) + "\u2026"
                                        : v.Text;
                // The count is the full size, not the cut length: an 81-byte text logs 81 with 80
                // bytes and the ellipsis.
                return base::Format("CLIPBOARD %d byte %q", v.Text.size(), shown);
            } else if constexpr (std::is_same_v<T, Ping>) {
                return base::Format("PING seq=%d", v.Seq);
            } else if constexpr (std::is_same_v<T, Pong>) {
                return base::Format("PONG seq=%d", v.Seq);
            } else {
                // File-link messages show no fields, which keeps values such as FAuth's key out of
                // the log.
                return typeName<T>();
            }
        },
        m);
}

}  // namespace protocol
