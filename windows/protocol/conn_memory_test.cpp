// What reading frames holds in memory and allocates. Every allocation of this
// test program is counted (bench/alloc_count.h replaces operator new).
#include <gtest/gtest.h>

#include <variant>

#include "../bench/alloc_count.h"
#include "protocol/conn.h"

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frameOf(std::uint32_t announced, std::size_t bodyBytes) {
    Bytes b{static_cast<std::uint8_t>(announced), static_cast<std::uint8_t>(announced >> 8),
            static_cast<std::uint8_t>(announced >> 16), static_cast<std::uint8_t>(announced >> 24),
            ImgData::kType};
    for (std::size_t i = 1; i < bodyBytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 13));
    return b;
}

// A peer that announces the largest payload and sends little of it makes the
// reader hold about what arrived, not what was announced.
TEST(ReadPayloadMemory, GrowsAsBytesArrive) {
    struct Case {
        std::size_t sent;   // payload bytes before the stream ends
        std::size_t chunk;  // bytes per read of the source
    };
    const Case cases[] = {{10, SIZE_MAX}, {1000, 7}, {100000, 4096}, {300000, SIZE_MAX}};
    for (const Case& c : cases) {
        const Bytes stream = frameOf(static_cast<std::uint32_t>(kMaxPayload), c.sent);
        MemorySource src(stream, c.chunk);
        BufReader br(src);
        std::vector<std::uint8_t> spill;
        resetAllocPeak();
        const std::uint64_t before = gAllocBytes.load();
        auto p = ReadPayload(br);
        const std::uint64_t held = gAllocPeak.load() - before;
        ASSERT_FALSE(p) << c.sent;
        EXPECT_TRUE(p.error().Is(base::kUnexpectedEOF)) << c.sent;
        // Growing by doubling holds the old and the new buffer for a moment.
        EXPECT_LE(held, 3 * c.sent + 2 * BufReader::kSize) << c.sent << " bytes sent of " << kMaxPayload;
    }
}

// Frames of every size around the read buffer's edge, delivered in pieces of
// many sizes, come back whole and in order.
TEST(ReadPayloadMemory, FramesAroundTheBufferEdge) {
    const std::size_t k = BufReader::kSize;
    const std::size_t sizes[] = {1, 5, k - 5, k - 4, k - 3, k, k + 1, 2 * k + 3, 300000};
    Bytes stream;
    for (std::size_t n : sizes) {
        const Bytes f = frameOf(static_cast<std::uint32_t>(n), n);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{1000}, std::size_t{9}, k - 1}) {
        MemorySource src(stream, chunk);
        BufReader br(src);
        std::vector<std::uint8_t> spill;
        for (std::size_t n : sizes) {
            auto p = ReadPayloadView(br, spill);
            ASSERT_TRUE(p) << n << " in pieces of " << chunk << ": " << p.error().Message();
            const Bytes want = frameOf(static_cast<std::uint32_t>(n), n);
            EXPECT_TRUE(std::equal(p->begin(), p->end(), want.begin() + 4, want.end()))
                << n << " in pieces of " << chunk;
            EXPECT_EQ(p->size(), n);
        }
        auto end = ReadPayloadView(br, spill);
        ASSERT_FALSE(end);
        EXPECT_TRUE(end.error().Is(base::kEOF));
    }
}

// Reading and decoding input events from a stream allocates nothing, also
// for the frames that straddle a refill of the buffer.
TEST(ReadPayloadMemory, MovesAreReadWithoutAllocating) {
    Bytes stream;
    for (int i = 0; i < 20000; ++i) {
        const Bytes f = Frame(Move{static_cast<std::int16_t>(i), -1});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{4}, std::size_t{1000}}) {
        MemorySource src(stream, chunk);
        BufReader br(src);
        const std::uint64_t before = gAllocs.load();
        std::int64_t sum = 0;
        for (int i = 0; i < 20000; ++i) {
            auto m = ReadMessage(br);
            ASSERT_TRUE(m) << i;
            sum += std::get<Move>(*m).DX;
        }
        EXPECT_EQ(gAllocs.load() - before, 0u) << "pieces of " << chunk;
        EXPECT_EQ(sum, std::int64_t{19999} * 20000 / 2);
    }
}

}  // namespace
}  // namespace protocol
