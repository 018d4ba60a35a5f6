/*
 * Checks Sha256 against fixed expected digests, and checks that RandomBytes and RandomU32 give
 * varying output; Hex renders a digest as lowercase hex so mismatches read clearly.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/random.h"

namespace base {
namespace {

// Each byte becomes two characters, high nibble first: 0xE3 gives "e3".
std::string Hex(const Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Digest, Sha256KnownVectors) {
    // Inputs run from empty and three bytes, through 56 bytes, whose padding needs a second
    // 64-byte block, to a million bytes over many blocks.
    EXPECT_EQ(Hex(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(Sha256(Bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Sha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(Hex(Sha256(Bytes(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Random, FillsBuffersAndDiffers) {
    std::vector<std::uint8_t> a(4096), b(4096);
    ASSERT_TRUE(RandomBytes(a));
    ASSERT_TRUE(RandomBytes(b));
    EXPECT_NE(a, b);
    // 4096 random bytes use almost every byte value; all zeros would not.
    EXPECT_GT(std::set<std::uint8_t>(a.begin(), a.end()).size(), 200u);
    // An empty span must succeed; the fill loop never runs.
    ASSERT_TRUE(RandomBytes({}));

    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        auto v = RandomU32();
        ASSERT_TRUE(v);
        seen.insert(*v);
    }
    // 64 draws from 2^32 values almost never collide, so more than three repeats points to a
    // broken source.
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace base
