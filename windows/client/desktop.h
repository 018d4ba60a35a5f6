// Geometry of the virtual desktop: where an entering pointer lands, how motion
// stays on real monitor area, edge positions and absolute mouse coordinates.
// Pure functions on values; nothing here allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/protocol.h"

namespace client {

// Half-open: covers L <= x < R, T <= y < B.
struct Rect {
    std::int32_t L = 0, T = 0, R = 0, B = 0;
    std::int32_t W() const { return R - L; }
    std::int32_t H() const { return B - T; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct AbsPoint {
    std::int32_t nx = 0, ny = 0;
    friend bool operator==(const AbsPoint&, const AbsPoint&) = default;
};

// Return-edge codes: the wire's.
using protocol::kEdgeBottom;
using protocol::kEdgeLeft;
using protocol::kEdgeRight;
using protocol::kEdgeTop;

struct Desktop {
    Rect Bounds;                 // the whole virtual desktop
    std::vector<Rect> Monitors;  // each monitor, in the host's order; may be empty

    bool valid() const;
    Point EnterPoint(std::uint8_t edge, std::uint16_t pos) const;
    std::uint16_t EdgePos(std::uint8_t edge, double x, double y) const;
    Point constrain(double x, double y, double px, double py) const;
    AbsPoint Normalize(std::int32_t x, std::int32_t y) const;
    Rect nearestMonitor(double x, double y) const;
};

double fracToCoord(std::uint16_t v, std::int32_t lo, std::int32_t hi);
std::uint16_t coordToFrac(std::int32_t lo, std::int32_t hi, double c);

}  // namespace client
