// Bursts of moves written to the program in one piece, so that their frames
// arrive together and wait in its read buffer behind one another.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "e2e/x11.h"
#include "protocol/protocol.h"
#include "tools/peer.h"

namespace e2e {

// `count` moves at speed 1 that zig-zag seven columns and four rows out and
// back while they drift from `from` towards `to`, one pixel per pair on each
// axis until it is reached (`to` is reached when count / 2 covers the larger
// distance). The pointer stays within 8 px of its path, and every move counts:
// dropping any one of them changes where the burst ends.
inline std::vector<protocol::Message> Zigzag(Point from, Point to, int count) {
    std::vector<protocol::Message> out;
    out.reserve(static_cast<std::size_t>(count) + 4);
    Point at = from;
    for (int i = 0; i + 1 < count; i += 2) {
        const int sx = (to.x > at.x) - (to.x < at.x), sy = (to.y > at.y) - (to.y < at.y);
        at.x += sx;
        at.y += sy;
        out.push_back(protocol::Move{static_cast<std::int16_t>(7 + sx), static_cast<std::int16_t>(4 + sy)});
        out.push_back(protocol::Move{-7, -4});
    }
    return out;
}

// Waits for the program's Pong to Ping{seq}: it answers in order, so every
// message sent before that Ping has been applied.
inline bool WaitPong(const tools::Peer& peer, std::uint32_t seq, std::chrono::milliseconds timeout) {
    return peer.WaitFor(
        [seq](const tools::PeerRecord& r) {
            for (const auto& p : r.All<protocol::Pong>())
                if (p.Seq == seq) return true;
            return false;
        },
        timeout);
}

}  // namespace e2e
