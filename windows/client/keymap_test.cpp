/*
 * Checks the table of HID usages to Windows keys through MapKey, KeyTableSize and SwapCmdCtrl: its
 * size, that every entry keeps ScanKey's rule, chosen entries, usages left out and the
 * Ctrl/Command swap.
 */
#include "client/keymap.h"

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(KeyMap, TableShape) {
    EXPECT_EQ(KeyTableSize(), 132u);
    std::size_t found = 0;
    // The counter is 32-bit so the loop can end after 0xFFFF; a 16-bit counter would wrap to 0 and
    // never stop.
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const auto k = MapKey(static_cast<std::uint16_t>(u));
        if (!k) continue;
        ++found;
        // The rule is checked by hand as well as through Valid(), so a wrong Valid() cannot hide a
        // bad entry.
        EXPECT_TRUE((k->Scan != 0) != (k->VK != 0)) << std::hex << u;
        EXPECT_TRUE(!k->Ext || k->Scan != 0) << std::hex << u;
        EXPECT_TRUE(k->Valid()) << std::hex << u;
    }
    // Every usage was tried, so this count must match KeyTableSize exactly.
    EXPECT_EQ(found, 132u);
}

// Each want is {Scan, Ext, VK}: Up and keypad 8 share scan code 0x48 and differ only by Ext.
TEST(KeyMap, Entries) {
    struct Case {
        std::uint16_t usage;
        ScanKey want;
    } cases[] = {
        {0x04, {0x1E, false, 0}},  // A
        {0x1D, {0x2C, false, 0}},  // Z
        {0x27, {0x0B, false, 0}},  // 0
        {0x31, {0x2B, false, 0}},  // backslash and non-US hash share a key
        {0x32, {0x2B, false, 0}},
        {0x45, {0x58, false, 0}},  // F12
        {0x46, {0x37, true, 0}},   // PrintScreen
        {0x48, {0, false, 0x13}},  // Pause
        {0x52, {0x48, true, 0}},   // Up
        {0x60, {0x48, false, 0}},  // keypad 8
        {0x53, {0x45, true, 0}},   // NumLock
        {0x58, {0x1C, true, 0}},   // keypad Enter
        {0x65, {0x5D, true, 0}},   // Application
        {0x76, {0x5D, true, 0}},   // Menu: same key
        {0x73, {0x76, false, 0}},  // F24
        {0x75, {0, false, 0x2F}},  // Help
        {0x7F, {0, false, 0xAD}},  // Mute
        {0x80, {0, false, 0xAF}},
        {0x81, {0, false, 0xAE}},
        {0x8B, {0x7B, false, 0}},  // International 5
        {0x90, {0, false, 0x15}},
        {0x91, {0, false, 0x19}},
        {0xE0, {0x1D, false, 0}},  // left Ctrl
        {0xE3, {0x5B, true, 0}},   // left Command
        {0xE4, {0x1D, true, 0}},   // right Ctrl
        {0xE7, {0x5C, true, 0}},   // right Command
    };
    for (const auto& c : cases) {
        const auto k = MapKey(c.usage);
        ASSERT_TRUE(k.has_value()) << std::hex << c.usage;
        EXPECT_EQ(*k, c.want) << std::hex << c.usage;
    }
}

TEST(KeyMap, AbsentUsages) {
    // These usages sit next to mapped ones or above 0xFF; each must give nullopt.
    for (std::uint16_t u : {0x00, 0x03, 0x66, 0x74, 0x7B, 0x82, 0x86, 0x8F, 0x92, 0xDF, 0xE8, 0xFF, 0x100, 0x1E0,
                            0xFFFF}) {
        EXPECT_FALSE(MapKey(u).has_value()) << std::hex << u;
    }
}

TEST(KeyMap, SwapCmdCtrl) {
    EXPECT_EQ(SwapCmdCtrl(0xE0), 0xE3);
    EXPECT_EQ(SwapCmdCtrl(0xE3), 0xE0);
    EXPECT_EQ(SwapCmdCtrl(0xE4), 0xE7);
    EXPECT_EQ(SwapCmdCtrl(0xE7), 0xE4);
    // The modifiers next to the swapped four are left unchanged.
    for (std::uint16_t u : {0x04, 0xE1, 0xE2, 0xE5, 0xE6, 0x1E0}) EXPECT_EQ(SwapCmdCtrl(u), u);
}

}  // namespace
}  // namespace client
