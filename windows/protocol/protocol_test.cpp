/*
 * Tests the codec byte by byte. Every Message member must round-trip through Payload and
 * Unmarshal, chosen messages must match exact wire bytes, hand-written payloads must decode as
 * expected, and each failure must carry the right kind and message. Payload builds what a frame
 * carries, and Cat puts raw text before bytes to build beacon datagrams. Further cases fix how the
 * reader behaves after a short read and which datagrams the beacon decoder accepts.
 */
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Matches what Unmarshal expects: the type code first, then the body from encode.
Bytes Payload(const Message& m) {
    writer w;
    w.u8(Type(m));
    encode(m, w);
    return w.b;
}

Bytes Cat(std::string_view text, Bytes tail) {
    Bytes b(text.begin(), text.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// One sample of every member of the family, with non-trivial field values.
std::vector<Message> Samples() {
    // Limit values such as -32768, 32767, 65535 and 0xFFFFFFFF check that every bit of signed and
    // unsigned fields survives encoding.
    return {
        Hello{1, 1, "PC Kantor", "dev-123", 3840, 2160, "kunci", "123456"},
        Welcome{"kunci-baru", kEdgeRight, 1.5f},
        Reject{"pairing"},
        Enter{65535},
        Leave{12},
        Release{},
        ConfigMsg{kEdgeBottom, 0.25f},
        Move{-32768, 32767},
        Button{kButtonForward, true},
        Wheel{-120, 240},
        Key{0xE3, true, 1},
        ClipboardMsg{"baris 1\nbaris 2 \xC3\xA9"},
        Ping{0xFFFFFFFF},
        Pong{7},
        FAuth{"dev-123", "kunci", 2},
        FAuthOK{},
        FBegin{9, 3, 0x1122334455667788ull, "berkas.zip"},
        FCancel{9, kDeclineFilesReason},
        ImgBegin{0x80000001u, 64ull << 20, "image/png"},
        ImgData{{0x89, 'P', 'N', 'G', 0}},
        ImgEnd{5},
    };
}

TEST(Messages, EveryMemberRoundTrips) {
    const auto samples = Samples();
    // Tying the sample count to variant_size makes a new member without a sample fail here.
    ASSERT_EQ(samples.size(), std::variant_size_v<Message>);
    for (const Message& m : samples) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int(Type(m)));
        auto got = Unmarshal(Payload(m));
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        // Checking the index first separates a wrong alternative from wrong field values.
        EXPECT_EQ(got->index(), m.index());
        EXPECT_TRUE(*got == m);
    }
}

TEST(Messages, EncodesWireBytes) {
    struct Case {
        const char* name;
        Message m;
        Bytes payload;
    };
    // All numbers are little-endian: Ping 1 is 01 00 00 00, Move -1 is FF FF and Leave 0x1234 is
    // 34 12. In Welcome, four zero count bytes come first, and 1.5f is 0x3FC00000, written as 00
    // 00 C0 3F.
    const Case cases[] = {
        {"release", Release{}, {0x12}},
        {"ping", Ping{1}, {0x50, 0x01, 0x00, 0x00, 0x00}},
        {"welcome speed 1.5", Welcome{"", 2, 1.5f}, {0x02, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0xC0, 0x3F}},
        {"move signed", Move{-1, 2}, {0x20, 0xFF, 0xFF, 0x02, 0x00}},
        {"key", Key{0x04, true, 1}, {0x30, 0x04, 0x00, 0x01, 0x01}},
        {"button up", Button{3, false}, {0x21, 0x03, 0x00}},
        {"clipboard", ClipboardMsg{"hi"}, {0x40, 0x02, 0, 0, 0, 'h', 'i'}},
        {"leave", Leave{0x1234}, {0x11, 0x34, 0x12}},
        {"hello empty",
         Hello{1, 1, "", "", 0x0780, 0x0438, "", ""},
         {0x01, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x07, 0x38, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Payload(c.m), c.payload);
    }
    // A Hello with every string empty has a 22-byte body.
    EXPECT_EQ(Payload(Hello{}).size(), 1u + 22u);
}

TEST(Unmarshal, DecodesPayloads) {
    struct Case {
        const char* name;
        Bytes payload;
        Message want;
    };
    // Decoding checks no values: Flags 2, truth byte 7, edge 9 and trailing bytes all pass. In the
    // wheel case, 00 80 is -32768 and 88 FF is -120.
    const Case cases[] = {
        {"key flags 2", {0x30, 0x04, 0x00, 0x01, 0x02}, Key{4, true, 2}},
        {"key repeat", {0x30, 0x04, 0x00, 0x01, 0x01}, Key{4, true, 1}},
        {"release", {0x12}, Release{}},
        {"release with extra bytes", {0x12, 0xFF, 0xFF}, Release{}},
        {"button truth byte 7", {0x21, 0x01, 0x07}, Button{1, true}},
        {"unknown edge passes", {0x13, 0x09, 0x00, 0x00, 0xC0, 0x3F}, ConfigMsg{9, 1.5f}},
        {"enter", {0x10, 0xFF, 0xFF}, Enter{65535}},
        {"wheel negative", {0x22, 0x00, 0x80, 0x88, 0xFF}, Wheel{-32768, -120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Unmarshal(c.payload);
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_TRUE(*got == c.want);
    }
    // Flags 2 is non-zero but has bit 0 clear, so Repeat is false.
    auto repeat = Unmarshal(Bytes{0x30, 0x04, 0x00, 0x01, 0x02});
    EXPECT_FALSE(std::get<Key>(*repeat).Repeat());
    repeat = Unmarshal(Bytes{0x30, 0x04, 0x00, 0x01, 0x01});
    EXPECT_TRUE(std::get<Key>(*repeat).Repeat());
}

TEST(Unmarshal, Errors) {
    struct Case {
        const char* name;
        Bytes payload;
        const base::ErrorKind* kind;
        std::string message;
    };
    // The short key has its two usage bytes but no Down byte. The huge count asks for 0xFFFFFFFF
    // bytes while one is present, and Welcome has its edge but only two of the four speed bytes.
    // Unknown codes fail whatever their body holds.
    const Case cases[] = {
        {"empty", {}, &ErrEmptyFrame, "protocol: empty frame"},
        {"short key", {0x30, 0x04, 0x00}, &ErrPayloadTruncated, "protocol: payload truncated (type 0x30)"},
        {"string past end", {0x40, 0x05, 0, 0, 0, 0x68, 0x69}, &ErrPayloadTruncated,
         "protocol: payload truncated (type 0x40)"},
        {"huge string count", {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, &ErrPayloadTruncated,
         "protocol: payload truncated (type 0x03)"},
        {"welcome without speed", {0x02, 0, 0, 0, 0, 0x01, 0x00}, &ErrPayloadTruncated,
         "protocol: payload truncated (type 0x02)"},
        {"unknown 0x7f", {0x7F}, &ErrUnknownType, "protocol: unknown message type 0x7f"},
        {"unknown 0x00", {0x00, 1, 2}, &ErrUnknownType, "protocol: unknown message type 0x00"},
        {"unknown 0xab", {0xAB}, &ErrUnknownType, "protocol: unknown message type 0xab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Unmarshal(c.payload);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().Is(*c.kind));
        EXPECT_EQ(got.error().Message(), c.message);
        // A short body is its own kind and is never reported as end of input.
        EXPECT_FALSE(got.error().Is(base::kEOF));
    }
}

TEST(Unmarshal, UnknownTypeErrorCarriesTheCode) {
    auto got = Unmarshal(Bytes{0x7F});
    ASSERT_FALSE(got.has_value());
    // Not wrapped: the error itself is of the kind, with the code.
    EXPECT_EQ(got.error().Kind(), &ErrUnknownType);
    EXPECT_EQ(got.error().Code(), 0x7F);
    EXPECT_EQ(got.error().Cause(), nullptr);
    EXPECT_FALSE(got.error().Is(ErrPayloadTruncated));
}

TEST(Reader, ShortReadYieldsZeroesAfterwards) {
    const Bytes b{0x01, 0x02, 0x03};
    reader r(b);
    // 0x01 and 0x02 read little-endian give 0x0201, leaving one byte.
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0u);  // only one byte left: truncated, the byte is dropped
    EXPECT_TRUE(r.truncated());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.u8(), 0);
    // The count reads as 0 and the truncated reader yields no bytes, so the string is empty.
    EXPECT_EQ(r.str(), "");
    ASSERT_TRUE(r.err().has_value());
    EXPECT_TRUE(r.err()->Is(ErrPayloadTruncated));
}

TEST(Beacon, Decodes) {
    // 24860 is 0x611C, so the port bytes are 1C 61. EncodeBeacon must produce this same datagram.
    const Bytes mac = Cat("QUORVANE1", {0x03, 0, 0, 0, 'M', 'a', 'c', 0x1C, 0x61});
    struct Case {
        const char* name;
        Bytes datagram;
        bool ok;
        Beacon want;
    };
    Bytes trailing = mac;
    trailing.push_back(0xEE);
    Bytes cut(mac.begin(), mac.end() - 1);
    // The mark alone fails because no name count can be read. The mark must match in full and in
    // case, and a name count of 0x7FFFFFFF runs past the end.
    const Case cases[] = {
        {"mac", mac, true, {"Mac", 24860}},
        {"trailing byte ignored", trailing, true, {"Mac", 24860}},
        {"empty name port 0", Cat("QUORVANE1", {0, 0, 0, 0, 0, 0}), true, {"", 0}},
        {"port cut", cut, false, {}},
        {"lower-case mark", Cat("quorvane1", {0x03, 0, 0, 0, 'M', 'a', 'c', 0x1C, 0x61}), false, {}},
        {"mark ends in 2", Cat("QUORVANE2", {0x03, 0, 0, 0, 'M', 'a', 'c', 0x1C, 0x61}), false, {}},
        {"mark alone", Cat("QUORVANE1", {}), false, {}},
        {"shorter than mark", Cat("QUORV", {}), false, {}},
        {"empty", {}, false, {}},
        {"name count past end", Cat("QUORVANE1", {0xFF, 0xFF, 0xFF, 0x7F, 'M', 0x1C, 0x61}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = DecodeBeacon(c.datagram);
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.want);
        } else {
            EXPECT_TRUE(got.error().Is(ErrNotBeacon));
            EXPECT_EQ(got.error().Message(), "protocol: not a Quorvane beacon");
        }
    }
    EXPECT_EQ(EncodeBeacon("Mac", 24860), mac);
}

}  // namespace
}  // namespace protocol
