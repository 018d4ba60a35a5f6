/*
 * Checks the Win32 helpers: NUL dropping and UTF-16 conversion, truncation and termination in
 * copyW, text and check state on real EDIT and BUTTON windows, and the prefix, kind and code from
 * lastError.
 */
#include "app/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

using namespace std::string_view_literals;

TEST(Win32Text, WstrDropsNulsAndConverts) {
    // The sv literal keeps the embedded NULs; a plain const char* would stop at the first one.
    EXPECT_EQ(wstr("a\0b\0c"sv), L"abc");
    // The last character needs two UTF-16 units, so a surrogate pair is expected.
    EXPECT_EQ(wstr("€ 😀"), std::wstring(L"\u20AC \xD83D\xDE00"));
    EXPECT_EQ(wstr(""), L"");
}

TEST(Win32Text, CopyWTruncatesAndTerminates) {
    struct TestCase {
        const char* name;
        std::string text;
        std::size_t wantLength;
    };
    const TestCase cases[] = {
        {"200 characters into 128 units", std::string(200, 'x'), 127},
        {"exactly 127 fits", std::string(127, 'y'), 127},
        {"short", "Quorvane", 8},
        {"empty", "", 0},
        {"NULs dropped", std::string("a\0b", 3), 2},
    };
    for (const auto& c : cases) {
        wchar_t field[128];
        // Filling with '#' means any terminator that std::wstring finds must be the one copyW
        // wrote.
        std::fill(std::begin(field), std::end(field), L'#');
        copyW(field, c.text);
        EXPECT_EQ(std::wstring(field).size(), c.wantLength) << c.name;
        EXPECT_EQ(field[c.wantLength], L'\0') << c.name;
    }
    // A surrogate pair cut in the middle still leaves a terminated field.
    wchar_t small[2];
    // n = min(2, 1) = 1, so only the first unit of the pair is copied and small[1] is the
    // terminator.
    copyW(small, "😀");
    EXPECT_EQ(small[1], L'\0');
}

TEST(Win32Controls, TextsAndCheckBoxes) {
    HWND edit = CreateWindowExW(0, L"EDIT", L"", 0, 0, 0, 100, 20, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(getText(edit), "");
    // The NUL is dropped on the way in, so the read-back text is the two parts joined.
    setText(edit, "satu\0dua"sv);
    EXPECT_EQ(getText(edit), "satudua");
    setText(edit, "Ünïcödé €");
    EXPECT_EQ(getText(edit), "Ünïcödé €");
    DestroyWindow(edit);

    HWND box = CreateWindowExW(0, L"BUTTON", L"x", BS_AUTOCHECKBOX, 0, 0, 100, 20, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(checked(box));
    setCheck(box, true);
    EXPECT_TRUE(checked(box));
    setCheck(box, false);
    EXPECT_FALSE(checked(box));
    DestroyWindow(box);
}

TEST(Win32Errors, LastErrorCarriesPrefixMessageAndCode) {
    // A known code is set so that lastError must carry exactly this value.
    SetLastError(ERROR_FILE_NOT_FOUND);
    const base::Error err = lastError("GlobalLock: ");
    EXPECT_TRUE(err.Is(base::kSystem));
    EXPECT_EQ(err.Code(), ERROR_FILE_NOT_FOUND);
    // rfind at position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(err.Message().rfind("GlobalLock: ", 0), 0u);
    EXPECT_GT(err.Message().size(), std::string("GlobalLock: ").size());
}

}  // namespace
}  // namespace app
