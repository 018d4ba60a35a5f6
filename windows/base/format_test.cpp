/*
 * Checks Format against exact expected strings. It covers every verb with fitting arguments, width
 * and flag handling, and the visible markers for missing, mismatched and extra arguments, an
 * unknown verb and a format ending in '%'.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

constexpr ErrorKind kSample{"protocol: unknown message type"};

TEST(Format, VerbsPrintTheirArguments) {
    const std::string name = "MacBook \"Ani\"";
    Error refused(kConnRefused, "dial tcp 127.0.0.1:1: connection refused");
    // %w and %v both print an error's message, so the wrapped message is the kind's text, then ":
    // ", then the inner message.
    Error wrapped = Error::Wrap(refused, Format("%w: %v", Error(kConnRefused), refused));
    EXPECT_EQ(wrapped.Message(), "connection refused: dial tcp 127.0.0.1:1: connection refused");
    EXPECT_TRUE(wrapped.Is(kConnRefused));

    EXPECT_EQ(Format("HELLO terkirim ke %s (layar %dx%d, pairKey=%v)", std::string("10.0.0.2:24860"), 1920, 1080,
                     false),
              "HELLO terkirim ke 10.0.0.2:24860 (layar 1920x1080, pairKey=false)");
    EXPECT_EQ(Format("nama=%q", name), R"(nama="MacBook \"Ani\"")");
    EXPECT_EQ(Format("speed=%g returnEdge=%d(%s)", 1.5f, 1, "kiri"), "speed=1.5 returnEdge=1(kiri)");
    // A uint8_t is integral, not text, so it takes the unsigned hex branch and %02x pads 7 to
    // "07".
    EXPECT_EQ(Format("%w (type 0x%02x)", Error(kSample), std::uint8_t{0x7}),
              "protocol: unknown message type (type 0x07)");
    EXPECT_EQ(Format("key 0x%02X %x %X", 0xe3, 255u, std::uint64_t{0xABCDEF}), "key 0xE3 ff ABCDEF");
    // The double 2.0 is narrowed to float, and %v prints it in shortest form as "2".
    EXPECT_EQ(Format("%v %v %v %v", true, -7, std::uint16_t{65535}, 2.0), "true -7 65535 2");
    EXPECT_EQ(Format("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // The int64 minimum exercises the decimal path, and -255 the unsigned negation in %x.
    EXPECT_EQ(Format("%d %x", std::numeric_limits<std::int64_t>::min(), std::int64_t{-255}),
              "-9223372036854775808 -ff");
    EXPECT_EQ(Format("100%% selesai"), "100% selesai");
    EXPECT_EQ(Format("%v", Error("alamat kosong")), "alamat kosong");
    EXPECT_EQ(Format("%s", std::string_view("abc").substr(1)), "bc");
}

TEST(Format, WidthAndFlags) {
    EXPECT_EQ(Format("[%02X][%02x][%04d][%5d][%-4s][%3s]", 5, 0xab, -12, 42, "ab", "abcd"),
              "[05][ab][-012][   42][ab  ][abcd]");
    // The zero flag is ignored for text, which is padded with spaces.
    EXPECT_EQ(Format("%06s", "ab"), "    ab");  // zeros pad numbers only
}

TEST(Format, MistakesAreVisibleNotFatal) {
    EXPECT_EQ(Format("a=%d b=%s"), "a=%!d(MISSING) b=%!s(MISSING)");
    EXPECT_EQ(Format("%v"), "%!v(MISSING)");
    EXPECT_EQ(Format("%d", "abc"), "%!d(string=abc)");
    EXPECT_EQ(Format("%s", 5), "%!s(int=5)");
    EXPECT_EQ(Format("%w", "x"), "%!w(string=x)");
    EXPECT_EQ(Format("%z", 1u), "%!z(uint=1)");
    EXPECT_EQ(Format("ujung %"), "ujung %!(NOVERB)");
    EXPECT_EQ(Format("%d", 1, 2, 3), "1");  // extra arguments are ignored
    // The width clamps to 4096: 4095 spaces of padding and then "1".
    EXPECT_EQ(Format("%99999999999999999999d", 1).size(), 4096u);
}

}  // namespace
}  // namespace base
