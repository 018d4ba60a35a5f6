/*
 * Checks that each file-link message decodes from a hand-built payload of the type code and
 * little-endian fields, that short or unknown payloads give the right errors, and that Frame
 * produces the exact bytes.
 */
#include "protocol/filechan.h"

#include <gtest/gtest.h>

#include "protocol/conn.h"
#include "protocol/protocol.h"

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FileLink, Decodes) {
    // The code 0x60 followed by two four-byte zero counts: an empty DeviceID and PairKey, and no
    // Caps.
    const Bytes fauthBare{0x60, 0, 0, 0, 0, 0, 0, 0, 0};
    auto with = [&](Bytes tail) {
        Bytes b = fauthBare;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes payload;
        Message want;
    };
    const Case cases[] = {
        {"fauth without caps", fauthBare, FAuth{"", "", 1}},
        {"fauth caps 2", with({0x02, 0, 0, 0}), FAuth{"", "", 2}},
        {"fauth partial caps ignored", with({0x02, 0x00}), FAuth{"", "", 1}},
        {"fauth three stray bytes", with({0x02, 0x00, 0x00}), FAuth{"", "", 1}},
        {"fauth ok", {0x61}, FAuthOK{}},
        {"img data empty", {0x69}, ImgData{}},
        {"img data png magic", {0x69, 0x89, 0x50, 0x4E, 0x47}, ImgData{{0x89, 0x50, 0x4E, 0x47}}},
        {"img end", {0x6A, 0x05, 0, 0, 0}, ImgEnd{5}},
        {"fcancel", {0x66, 0x09, 0, 0, 0, 0x02, 0, 0, 0, 'n', 'o'}, FCancel{9, "no"}},
        {"fbegin",
         {0x62, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'},
         FBegin{1, 2, 3, "x"}},
        {"img begin", {0x68, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ImgBegin{7, 256, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Unmarshal(c.payload);
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_TRUE(*got == c.want);
    }
}

TEST(FileLink, Errors) {
    // FBegin with ID and Entries but no Total or Label is truncated. The message names the type
    // code in hex.
    auto truncated = Unmarshal(Bytes{0x62, 0x01, 0, 0, 0, 0x02, 0, 0, 0});
    ASSERT_FALSE(truncated.has_value());
    EXPECT_TRUE(truncated.error().Is(ErrPayloadTruncated));
    EXPECT_EQ(truncated.error().Message(), "protocol: payload truncated (type 0x62)");

    // FAuth cut inside PairKey is a truncation, not a Caps of 1.
    auto fauth = Unmarshal(Bytes{0x60, 0, 0, 0, 0, 0x04, 0, 0, 0, 'k'});
    ASSERT_FALSE(fauth.has_value());
    EXPECT_EQ(fauth.error().Message(), "protocol: payload truncated (type 0x60)");

    // Codes next to the file-link set that have no message. Code() reports the code that was read.
    for (std::uint8_t code : {0x63, 0x64, 0x65, 0x67, 0x5F, 0x6B}) {
        auto got = Unmarshal(Bytes{code, 0, 0, 0, 0});
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().Is(ErrUnknownType)) << int(code);
        EXPECT_EQ(got.error().Code(), code);
    }
}

TEST(FileLink, Frames) {
    EXPECT_EQ(Frame(ImgEnd{5}), (Bytes{0x05, 0, 0, 0, 0x6A, 0x05, 0, 0, 0}));
    EXPECT_EQ(Frame(FAuthOK{}), (Bytes{0x01, 0, 0, 0, 0x61}));
    // FAuth always carries Caps.
    EXPECT_EQ(Frame(FAuth{"d", "k", 2}), (Bytes{0x0F, 0, 0, 0, 0x60, 1, 0, 0, 0, 'd', 1, 0, 0, 0, 'k', 2, 0, 0, 0}));
    // ImgData has no count: the data runs to the end of the frame.
    EXPECT_EQ(Frame(ImgData{{0xAA, 0xBB}}), (Bytes{0x03, 0, 0, 0, 0x69, 0xAA, 0xBB}));
}

}  // namespace
}  // namespace protocol
