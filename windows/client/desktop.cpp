#include "client/desktop.h"

#include <cmath>
#include <limits>

namespace client {
namespace {

// The low end of a span, or its last pixel (hi - 1, in integers) when v lies
// beyond it. 64-bit so that hi - 1 cannot overflow on degenerate rectangles.
double clampAxis(double v, std::int32_t lo, std::int32_t hi) {
    if (v < lo) return lo;
    const double last = static_cast<double>(static_cast<std::int64_t>(hi) - 1);
    if (v > last) return last;
    return v;
}

Point clampInto(const Rect& r, double x, double y) {
    return {clampAxis(x, r.L, r.R), clampAxis(y, r.T, r.B)};
}

// floor(v) as a pixel index, saturated so a wild value cannot overflow.
std::int64_t pixelOf(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    const double f = std::floor(v);
    if (f > kMax) return std::numeric_limits<std::int32_t>::max();
    if (f < kMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int64_t>(f);
}

bool contains(const Rect& r, std::int64_t px, std::int64_t py) {
    return r.L <= px && px < r.R && r.T <= py && py < r.B;
}

// Whether the pixel of (x, y) lies on some monitor (on Bounds when there are none).
bool covered(const Desktop& d, double x, double y) {
    const std::int64_t px = pixelOf(x), py = pixelOf(y);
    if (d.Monitors.empty()) return contains(d.Bounds, px, py);
    for (const Rect& m : d.Monitors) {
        if (contains(m, px, py)) return true;
    }
    return false;
}

std::int64_t width(const Rect& r) { return static_cast<std::int64_t>(r.R) - r.L; }
std::int64_t height(const Rect& r) { return static_cast<std::int64_t>(r.B) - r.T; }

// 0 at lo, 65535 at the last pixel of [lo, hi), rounded up as absolute
// mouse input expects.
std::int32_t normalizeAxis(std::int64_t v, std::int64_t lo, std::int64_t w) {
    if (w <= 0 || v - lo <= 0) return 0;
    std::int64_t d = v - lo;
    if (d > w - 1) d = w - 1;
    std::int64_t n = (d * 65536 + w - 1) / w;
    if (n > 65535) n = 65535;
    return static_cast<std::int32_t>(n);
}

}  // namespace

double fracToCoord(std::uint16_t v, std::int32_t lo, std::int32_t hi) {
    const std::int64_t span = static_cast<std::int64_t>(hi) - lo - 1;
    if (span <= 0) return lo;
    return lo + std::round(static_cast<double>(v) * static_cast<double>(span) / 65535.0);
}

std::uint16_t coordToFrac(std::int32_t lo, std::int32_t hi, double c) {
    const std::int64_t span = static_cast<std::int64_t>(hi) - lo - 1;
    if (span <= 0) return 0;
    double f = (std::floor(c) - lo) / static_cast<double>(span);
    if (!(f >= 0)) f = 0;  // also NaN
    if (f > 1) f = 1;
    return static_cast<std::uint16_t>(std::round(f * 65535));
}

bool Desktop::valid() const { return width(Bounds) > 0 && height(Bounds) > 0; }

Rect Desktop::nearestMonitor(double x, double y) const {
    if (Monitors.empty()) return Bounds;
    const Rect* best = &Monitors.front();
    double bestDist = std::numeric_limits<double>::infinity();
    for (const Rect& m : Monitors) {
        const Point c = clampInto(m, x, y);
        const double dx = c.x - x, dy = c.y - y;
        const double dist = dx * dx + dy * dy;
        if (dist < bestDist) {  // a later monitor must be strictly nearer
            bestDist = dist;
            best = &m;
        }
    }
    return *best;
}

Point Desktop::EnterPoint(std::uint8_t edge, std::uint16_t pos) const {
    const Rect& b = Bounds;
    Point p;
    switch (edge) {
        case kEdgeRight:
            p = {static_cast<double>(static_cast<std::int64_t>(b.R) - 3), fracToCoord(pos, b.T, b.B)};
            break;
        case kEdgeTop:
            p = {fracToCoord(pos, b.L, b.R), static_cast<double>(static_cast<std::int64_t>(b.T) + 2)};
            break;
        case kEdgeBottom:
            p = {fracToCoord(pos, b.L, b.R), static_cast<double>(static_cast<std::int64_t>(b.B) - 3)};
            break;
        default:  // left, and any unknown code
            p = {static_cast<double>(static_cast<std::int64_t>(b.L) + 2), fracToCoord(pos, b.T, b.B)};
            break;
    }
    p = clampInto(b, p.x, p.y);
    if (covered(*this, p.x, p.y)) return p;
    // Beside a shorter or offset monitor: slide onto the nearest real area.
    return clampInto(nearestMonitor(p.x, p.y), p.x, p.y);
}

std::uint16_t Desktop::EdgePos(std::uint8_t edge, double x, double y) const {
    if (edge == kEdgeTop || edge == kEdgeBottom) return coordToFrac(Bounds.L, Bounds.R, x);
    return coordToFrac(Bounds.T, Bounds.B, y);
}

Point Desktop::constrain(double x, double y, double px, double py) const {
    const Point p = clampInto(Bounds, x, y);
    if (covered(*this, p.x, p.y)) return p;
    // The move ends in a gap: stop at the edge of the monitor the pointer was on.
    Rect target = Bounds;
    if (!Monitors.empty()) {
        const std::int64_t ppx = pixelOf(px), ppy = pixelOf(py);
        const Rect* on = nullptr;
        for (const Rect& m : Monitors) {
            if (contains(m, ppx, ppy)) {
                on = &m;
                break;
            }
        }
        target = on ? *on : nearestMonitor(px, py);
    }
    return clampInto(target, p.x, p.y);
}

AbsPoint Desktop::Normalize(std::int32_t x, std::int32_t y) const {
    return {normalizeAxis(x, Bounds.L, width(Bounds)), normalizeAxis(y, Bounds.T, height(Bounds))};
}

}  // namespace client
