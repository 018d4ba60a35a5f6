// FrameBuffered: whether the next frame can be read without waiting for the
// stream, which lets the reader tell the session that more input is queued.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/conn.h"

namespace protocol {
namespace {

TEST(FrameBuffered, OnlyAWholeFrameOrALengthThatFailsAtOnceCounts) {
    const std::vector<std::uint8_t> move = Frame(Move{3, -4});
    const std::vector<std::uint8_t> partMove(move.begin(), move.end() - 1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> tail;  // what stays buffered after one Release frame
        bool want;
    } cases[] = {
        {"nothing", {}, false},
        {"part of a length", {0x09, 0x00, 0x00}, false},
        {"a frame but its last byte", partMove, false},
        {"a whole frame", move, true},
        {"a frame and part of the next", [&] {
             auto v = move;
             v.push_back(0x09);
             return v;
         }(), true},
        {"length 0", {0x00, 0x00, 0x00, 0x00}, true},
        {"length above the limit", {0x01, 0x00, 0x40, 0x00}, true},
        {"length at the limit, body to come", {0x00, 0x00, 0x40, 0x00, 0x12}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data = Frame(Release{});
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        MemorySource src(data);
        BufReader r(src);
        EXPECT_FALSE(FrameBuffered(r));  // nothing read from the stream yet
        ASSERT_TRUE(ReadMessage(r).has_value());
        EXPECT_EQ(r.Buffered(), c.tail.size());
        EXPECT_EQ(FrameBuffered(r), c.want);
    }
}

}  // namespace
}  // namespace protocol
