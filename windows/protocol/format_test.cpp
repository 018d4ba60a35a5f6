/*
 * Checks the lines Describe builds for every message kind and the names EdgeName, buttonName and
 * UsageName give, including each range boundary and unnamed codes. Separate cases confirm that
 * pair keys and PINs never appear in a line and pin down how clipboard text is cut.
 */
#include "protocol/format.h"

#include <gtest/gtest.h>

#include <string>

namespace protocol {
namespace {

TEST(Describe, Lines) {
    struct Case {
        Message m;
        std::string want;
    };
    // Flags 2 has bit 0 clear, so only the Flags 1 case gets " repeat". Usage 0x75 lies just past
    // F24 and 0x100 past the table, so both are "?". Edge 0 is unnamed because edges start at 1,
    // and %q escapes the quotes in the Hello name.
    const Case cases[] = {
        {Key{0x04, true, 0}, "KEY usage=0x04(A) turun=true"},
        {Key{0x04, true, 1}, "KEY usage=0x04(A) turun=true repeat"},
        {Key{0x04, false, 2}, "KEY usage=0x04(A) turun=false"},
        {Key{0xE3, true, 0}, "KEY usage=0xE3(LCmd) turun=true"},
        {Key{0x75, false, 0}, "KEY usage=0x75(?) turun=false"},
        {Key{0x100, false, 0}, "KEY usage=0x100(?) turun=false"},
        {Button{7, false}, "BUTTON tombol=7(?) turun=false"},
        {Button{3, true}, "BUTTON tombol=3(tengah) turun=true"},
        {ConfigMsg{9, 1.5f}, "CONFIG returnEdge=9(edge?9) speed=1.5"},
        {ConfigMsg{2, 2.0f}, "CONFIG returnEdge=2(kanan) speed=2"},
        {Welcome{"rahasia", 1, 0.25f}, "WELCOME pairKey=true returnEdge=1(kiri) speed=0.25"},
        {Welcome{"", 0, 1.0f}, "WELCOME pairKey=false returnEdge=0(edge?0) speed=1"},
        {Hello{1, 1, "PC \"A\"", "dev", 1920, 1080, "rahasia", ""},
         "HELLO versi=1 platform=1 nama=\"PC \\\"A\\\"\" deviceId=\"dev\" layar=1920x1080 pairKey=true pin=false"},
        {Hello{1, 1, "PC", "dev", 0, 0, "", "123456"},
         "HELLO versi=1 platform=1 nama=\"PC\" deviceId=\"dev\" layar=0x0 pairKey=false pin=true"},
        {Reject{"pairing"}, "REJECT alasan=\"pairing\""},
        {Enter{100}, "ENTER pos=100"},
        {Leave{65535}, "LEAVE pos=65535"},
        {Release{}, "RELEASE"},
        {Move{-3, 7}, "MOVE dx=-3 dy=7"},
        {Wheel{0, -120}, "WHEEL dx=0 dy=-120"},
        {ClipboardMsg{"a\nb"}, "CLIPBOARD 3 byte \"a\\nb\""},
        {Ping{1}, "PING seq=1"},
        {Pong{4294967295u}, "PONG seq=4294967295"},
        {FAuthOK{}, "protocol.FAuthOK"},
        {FAuth{"dev", "rahasia", 2}, "protocol.FAuth"},
        {FBegin{}, "protocol.FBegin"},
        {FCancel{}, "protocol.FCancel"},
        {ImgBegin{}, "protocol.ImgBegin"},
        {ImgData{}, "protocol.ImgData"},
        {ImgEnd{}, "protocol.ImgEnd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(c.m), c.want);
    }
}

// Each secret is a distinct string, so any match could only come from the key or PIN. FAuth is
// included because it goes through the type-name branch.
TEST(Describe, NeverShowsSecrets) {
    const std::string line = Describe(Hello{1, 1, "n", "d", 1, 1, "kunci-rahasia", "987654"});
    EXPECT_EQ(line.find("kunci-rahasia"), std::string::npos);
    EXPECT_EQ(line.find("987654"), std::string::npos);
    EXPECT_EQ(Describe(Welcome{"kunci-rahasia", 1, 1}).find("kunci-rahasia"), std::string::npos);
    EXPECT_EQ(Describe(FAuth{"d", "kunci-rahasia", 2}).find("kunci-rahasia"), std::string::npos);
}

// The cut needs more than 80 bytes, so exactly 80 stay whole and 81 keep 80 plus the ellipsis.
TEST(Describe, ClipboardTextIsCutAt80Bytes) {
    const std::string eighty(80, 'x');
    EXPECT_EQ(Describe(ClipboardMsg{eighty}), "CLIPBOARD 80 byte \"" + eighty + "\"");
    EXPECT_EQ(Describe(ClipboardMsg{eighty + "y"}), "CLIPBOARD 81 byte \"" + eighty + "\u2026\"");
    // The cut falls inside the two-byte "é": its first byte shows escaped.
    const std::string split = std::string(79, 'x') + "\xC3\xA9";
    // The count still reports the full 81 bytes, and the appended ellipsis is printed unescaped.
    EXPECT_EQ(Describe(ClipboardMsg{split}), "CLIPBOARD 81 byte \"" + std::string(79, 'x') + "\\xc3\u2026\"");
}

TEST(Names, UsageEdgeButton) {
    struct Case {
        std::uint16_t usage;
        const char* name;
    };
    // Each run is probed at both ends. 0x66, 0x03, 0x74, 0xE8 and 0xFFFF fall in gaps or lie
    // beyond every run and the table.
    const Case usages[] = {
        {0x04, "A"},      {0x1D, "Z"},      {0x1E, "1"},      {0x26, "9"},     {0x27, "0"},
        {0x3A, "F1"},     {0x45, "F12"},    {0x68, "F13"},    {0x73, "F24"},   {0x2C, "Spasi"},
        {0x31, "\\"},     {0x35, "`"},      {0x64, "\\(ISO)"}, {0x67, "KP="},  {0xE7, "RCmd"},
        {0x66, "?"},      {0x03, "?"},      {0x74, "?"},      {0xE8, "?"},     {0xFFFF, "?"},
    };
    // The usage is streamed in hex so a failure names its case.
    for (const Case& c : usages) EXPECT_EQ(UsageName(c.usage), c.name) << std::hex << c.usage;

    EXPECT_EQ(EdgeName(1), "kiri");
    EXPECT_EQ(EdgeName(2), "kanan");
    EXPECT_EQ(EdgeName(3), "atas");
    EXPECT_EQ(EdgeName(4), "bawah");
    // Edge codes start at 1, so 0 is unnamed just like 255.
    EXPECT_EQ(EdgeName(0), "edge?0");
    EXPECT_EQ(EdgeName(255), "edge?255");

    EXPECT_EQ(buttonName(4), "back");
    EXPECT_EQ(buttonName(5), "forward");
    EXPECT_EQ(buttonName(0), "?");
}

}  // namespace
}  // namespace protocol
