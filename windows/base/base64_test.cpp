/*
 * Checks each fixed plain/encoded pair both ways, including empty input and bytes above 0x7F, then
 * that malformed strings fail.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, RoundTripAndRejects) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [plain, enc] : vectors) {
        EXPECT_EQ(Base64Encode(plain), enc);
        auto d = Base64Decode(enc);
        ASSERT_TRUE(d) << enc;
        EXPECT_EQ(*d, plain);
    }
    // Each string trips a different check: wrong length, a misplaced '=', nonzero leftover bits,
    // or a character outside the alphabet.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v!A==", "=Zm9", "Zm=v"}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace base
