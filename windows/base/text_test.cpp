/*
 * Tests the functions of text.h case by case: UTF-8/UTF-16 round trips and surrogate pairs,
 * replacement of each kind of invalid input, the escapes of Quote, the shortest digits of
 * FormatFloat and its switch between fixed and exponent form, and TrimSpace and ContainsSpace over
 * ASCII and Unicode white space.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Text, Utf8RoundTripsThroughUtf16) {
    // The explicit length keeps the NUL and the bytes after it, which a C-string constructor would
    // drop.
    const std::string samples[] = {"", "Keluar", "Kata sandi salah \xe2\x80\x94 coba lagi", "\xf0\x9f\x98\x80 emoji",
                                   std::string("nul\0inside", 10)};
    for (const std::string& s : samples) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
    }
    // U+1F600 needs a surrogate pair, while U+00E9 needs a single unit.
    EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80"), std::u16string(u"\xd83d\xde00"));
    EXPECT_EQ(Utf8ToUtf16("\xc3\xa9"), u"\u00e9");
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        const char* name;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"lone continuation", "a\x80z", u"a\ufffdz"},
        {"truncated sequence", "\xe2\x82", u"\ufffd\ufffd"},
        {"overlong slash", "\xc0\xaf", u"\ufffd\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"byte FF", "\xff", u"\ufffd"},
    };
    // There is one U+FFFD per rejected byte because a failed decode consumes a single byte: the
    // truncated E2 82 and the overlong C0 AF give two, ED A0 80 gives three, and F4 90 80 80 gives
    // four.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.name;

    // An unpaired surrogate becomes the three bytes EF BF BD, whether it is a high one before a
    // non-surrogate, a low one alone, or a high one at the end.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD83D))), "\xef\xbf\xbd");  // high surrogate at the end
}

TEST(Text, QuoteEscapesLikeGo) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"halo", R"("halo")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80\""},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"a\xe2\x82", R"("a\xe2\x82")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xc2\x85", R"("\u0085")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
    };
    for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

TEST(Text, FormatFloatShortestRoundTrip) {
    struct Case {
        float in;
        const char* out;
    } cases[] = {
        {1.5f, "1.5"},     {0.25f, "0.25"},   {2.0f, "2"},         {0.4f, "0.4"},       {100.0f, "100"},
        {0.0f, "0"},       {-0.0f, "-0"},     {-3.75f, "-3.75"},   {1e21f, "1e+21"},    {1e-5f, "1e-05"},
        {0.0001f, "0.0001"}, {123456.0f, "123456"}, {1e20f, "100000000000000000000"}, {0.1f, "0.1"},
        {16777216.0f, "16777216"}, {3.4028235e38f, "3.4028235e+38"}, {1.2345e-7f, "1.2345e-07"},
    };
    // 1e20f still prints in full with 21 digits, while 1e21f switches to exponent form. 0.0001f
    // stays fixed and 1e-5f is already exponent form.
    for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.out);
    EXPECT_EQ(FormatFloat(std::numeric_limits<float>::infinity()), "+Inf");
    EXPECT_EQ(FormatFloat(std::numeric_limits<float>::quiet_NaN()), "NaN");
}

// White space is the Unicode White_Space set, so text pasted from documents
// and chat programs (no-break, ideographic and thin spaces) trims like ASCII.
TEST(Text, TrimSpace) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "  192.168.1.5:24860 \r\n\t", "192.168.1.5:24860"},
        {"only ascii space", " \t\n\v\f ", ""},
        {"inner space kept", "a b", "a b"},
        {"empty", "", ""},
        {"no-break space U+00A0", "\xc2\xa0" "192.168.1.5\xc2\xa0", "192.168.1.5"},
        {"ideographic space U+3000", "mac.local\xe3\x80\x80", "mac.local"},
        {"next line U+0085", "\xc2\x85x\xc2\x85", "x"},
        {"ogham mark U+1680", "\xe1\x9a\x80x", "x"},
        {"en quad to hair space", "\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\x85", "x"},
        {"line and paragraph separators", "\xe2\x80\xa8x\xe2\x80\xa9", "x"},
        {"narrow no-break and math space", "\xe2\x80\xafx\xe2\x81\x9f", "x"},
        {"only unicode space", "\xe3\x80\x80\xc2\xa0 ", ""},
        {"inner no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        // Not White_Space: zero width space, BOM, a letter ending in A0.
        {"zero width space kept", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"byte order mark kept", "x\xef\xbb\xbf", "x\xef\xbb\xbf"},
        {"U+0120 kept", "x\xc4\xa0", "x\xc4\xa0"},
        {"stray A0 byte kept", "x\xa0", "x\xa0"},
        {"cut sequence kept", "x\xe3\x80", "x\xe3\x80"},
    };
    // Stray or cut bytes at an edge are kept because an invalid decode ends trimming on that side.
    for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.name;

    EXPECT_TRUE(ContainsSpace("a\xe3\x80\x80" "b"));
    EXPECT_TRUE(ContainsSpace("a b"));
    // A zero width space and U+0120, whose last byte is 0xA0 like that of U+00A0, are not white
    // space.
    EXPECT_FALSE(ContainsSpace("a\xe2\x80\x8b" "b"));
    EXPECT_FALSE(ContainsSpace("x\xc4\xa0"));
    EXPECT_FALSE(ContainsSpace(""));
}

}  // namespace
}  // namespace base
