/*
 * Tests that Error chains keep each link's kind, message and code reachable through wrapping, and
 * that Is and Find search the whole chain.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Matched by address, so it is a separate kind from any other constant with the same text.
constexpr ErrorKind kSample{"sample: fixed"};

TEST(Error, FixedValueKeepsItsKindThroughWrapping) {
    Error fixed = kSample;
    EXPECT_EQ(fixed.Message(), "sample: fixed");
    // Neither wrap adds a kind, so kSample is found only in the innermost link.
    Error wrapped = Error::Wrap(fixed, "sample: fixed (type 0x30)");
    Error outer = Error::Wrap(wrapped, "context: sample: fixed (type 0x30)");
    EXPECT_TRUE(outer.Is(kSample));
    EXPECT_FALSE(outer.Is(kTimeout));
    EXPECT_EQ(outer.Message(), "context: sample: fixed (type 0x30)");
    ASSERT_NE(outer.Cause(), nullptr);
    EXPECT_EQ(outer.Cause()->Message(), "sample: fixed (type 0x30)");
}

TEST(Error, KindWithCodeAndDetailIsFoundInChain) {
    Error refused(kConnRefused, "dial tcp 127.0.0.1:1: connection refused", 10061);
    // This outer link has its own kind, yet Find still reaches the inner link with kConnRefused.
    Error outer = Error::Wrap(kSample, refused, "connection refused: " + refused.Message());
    EXPECT_TRUE(outer.Is(kSample));
    const Error* found = outer.Find(kConnRefused);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Code(), 10061);
    // A plain message gives a kindless link that matches no kind.
    Error plain("alamat kosong");
    EXPECT_EQ(plain.Kind(), nullptr);
    EXPECT_FALSE(plain.Is(kConnRefused));
}

}  // namespace
}  // namespace base
