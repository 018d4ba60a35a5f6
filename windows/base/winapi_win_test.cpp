/*
 * Checks that Wide and Narrow convert between UTF-8 and UTF-16, including surrogate pairs, an
 * embedded NUL and an unpaired surrogate. Also checks that SystemMessage gives text for Win32 and
 * Winsock codes, with no trailing line break or full stop, and a fallback for unknown codes.
 */
#include "base/winapi.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(WinApi, WideAndNarrowConvert) {
    EXPECT_EQ(Wide("€ 😀"), std::wstring(L"\u20AC \xD83D\xDE00"));
    EXPECT_EQ(Wide(""), L"");
    EXPECT_EQ(Narrow(L"\xD83D\xDE00 x"), "😀 x");
    EXPECT_EQ(Narrow(std::wstring_view(L"ab\0cd", 5)), "ab") << "up to the first NUL";
    EXPECT_EQ(Narrow(L"\xD800"), "\xEF\xBF\xBD") << "an unpaired surrogate";
}

TEST(WinApi, SystemMessageWithoutLineBreakOrFullStop) {
    const std::string msg = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(msg.empty());
    EXPECT_NE(msg.back(), '\n');
    EXPECT_NE(msg.back(), '.');
    EXPECT_FALSE(SystemMessage(WSAECONNRESET).empty()) << "Winsock codes have messages too";
    // 0x2FFFFFFF is 805306367 in decimal, so the fallback writes the code in decimal.
    EXPECT_EQ(SystemMessage(0x2FFFFFFF), "kode galat 805306367") << "a code the system does not know";
}

}  // namespace
}  // namespace base
