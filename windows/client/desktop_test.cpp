#include "client/desktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace client {
namespace {

const Desktop kFullHD{{0, 0, 1920, 1080}, {{0, 0, 1920, 1080}}};

TEST(Desktop, Validity) {
    EXPECT_TRUE(kFullHD.valid());
    EXPECT_TRUE((Desktop{{-1920, -10, 0, 0}, {}}).valid());
    EXPECT_FALSE((Desktop{{0, 0, 0, 1080}, {}}).valid());
    EXPECT_FALSE((Desktop{{0, 0, 1920, 0}, {}}).valid());
    EXPECT_FALSE((Desktop{{10, 0, 5, 1080}, {}}).valid());
    EXPECT_FALSE(Desktop{}.valid());
}

TEST(Desktop, FracAndCoordOnOneSpan) {
    // Not exact inverses: row 540 of a 1080-row span reports 32798.
    EXPECT_EQ(fracToCoord(32768, 0, 1080), 540);
    EXPECT_EQ(fracToCoord(0, 0, 1080), 0);
    EXPECT_EQ(fracToCoord(65535, 0, 1080), 1079);
    EXPECT_EQ(fracToCoord(65535, -1080, 0), -1);
    EXPECT_EQ(coordToFrac(0, 1080, 540), 32798);
    // A one-pixel (or empty) span.
    EXPECT_EQ(fracToCoord(40000, 7, 8), 7);
    EXPECT_EQ(fracToCoord(40000, 7, 3), 7);
    EXPECT_EQ(coordToFrac(7, 8, 7.5), 0);
    EXPECT_EQ(coordToFrac(7, 7, 100), 0);
    EXPECT_EQ(coordToFrac(0, 1080, std::nan("")), 0);
}

TEST(Desktop, EdgePosOnLeftEdge) {
    struct Case {
        double y;
        std::uint16_t want;
    } cases[] = {{540.7, 32798}, {1079.9, 65535}, {0, 0}, {-50, 0}, {5000, 65535}};
    for (const auto& c : cases) {
        EXPECT_EQ(kFullHD.EdgePos(kEdgeLeft, 3, c.y), c.want) << "y=" << c.y;
        EXPECT_EQ(kFullHD.EdgePos(kEdgeRight, 3, c.y), c.want) << "y=" << c.y;
    }
    // Top and bottom measure along x; unknown codes behave as left.
    EXPECT_EQ(kFullHD.EdgePos(kEdgeTop, 1919, 0), 65535);
    EXPECT_EQ(kFullHD.EdgePos(kEdgeBottom, 0, 1079), 0);
    EXPECT_EQ(kFullHD.EdgePos(9, 1919, 0), 0);
}

TEST(Desktop, EnterPointPerEdge) {
    struct Case {
        const char* name;
        std::uint8_t edge;
        std::uint16_t pos;
        Point want;
    } cases[] = {
        {"left middle", kEdgeLeft, 32768, {2, 540}},
        {"left top", kEdgeLeft, 0, {2, 0}},
        {"left bottom", kEdgeLeft, 65535, {2, 1079}},
        {"unknown as left", 0, 0, {2, 0}},
        {"right", kEdgeRight, 65535, {1917, 1079}},
        {"top", kEdgeTop, 32768, {960, 2}},
        {"bottom", kEdgeBottom, 0, {0, 1077}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kFullHD.EnterPoint(c.edge, c.pos), c.want) << c.name;
    }
}

TEST(Desktop, EnterPointSlidesOntoNearestMonitor) {
    // A is shorter and offset down; the raw point (2, 0) lies in the dead area.
    const Desktop d{{0, 0, 3200, 1224}, {{0, 200, 1280, 1224}, {1280, 0, 3200, 1080}}};
    EXPECT_EQ(d.nearestMonitor(2, 0), (Rect{0, 200, 1280, 1224}));
    EXPECT_EQ(d.EnterPoint(kEdgeLeft, 0), (Point{2, 200}));
    // Right edge at the bottom: below B, so it slides up onto B's last row.
    EXPECT_EQ(d.EnterPoint(kEdgeRight, 65535), (Point{3197, 1079}));
    // A tiny bounds clamps the raw point back inside.
    const Desktop tiny{{0, 0, 2, 2}, {}};
    EXPECT_EQ(tiny.EnterPoint(kEdgeRight, 0), (Point{0, 0}));
}

TEST(Desktop, NearestMonitor) {
    const Desktop two{{0, 0, 200, 100}, {{0, 0, 100, 100}, {100, 0, 200, 100}}};
    // Inside B: distance 0 beats A.
    EXPECT_EQ(two.nearestMonitor(150, 50), (Rect{100, 0, 200, 100}));
    // Equally near two monitors (left one of A and right one of B): the earlier wins.
    const Desktop gap{{0, 0, 300, 100}, {{200, 0, 300, 100}, {0, 0, 100, 100}}};
    EXPECT_EQ(gap.nearestMonitor(149.5, 50), (Rect{200, 0, 300, 100}));
    // No monitors: Bounds.
    EXPECT_EQ((Desktop{{5, 5, 50, 50}, {}}).nearestMonitor(1000, 1000), (Rect{5, 5, 50, 50}));
    // Non-finite positions still return a monitor (the first).
    EXPECT_EQ(two.nearestMonitor(std::nan(""), 0), (Rect{0, 0, 100, 100}));
}

TEST(Desktop, ConstrainKeepsPointerOnMonitors) {
    // B is shorter than A: the strip below B is dead area.
    const Desktop d{{0, 0, 3200, 1080}, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}};
    struct Case {
        const char* name;
        Point want, prev, got;
    } cases[] = {
        {"kept on B", {3000, 1050}, {3000, 1000}, {3000, 1023}},
        {"gap below B, came from A", {2000, 1050}, {1000, 1000}, {1919, 1050}},
        {"covered stays exact", {1500.25, 700.75}, {1400, 700}, {1500.25, 700.75}},
        {"clamped into bounds", {-30.5, 2000}, {10, 10}, {0, 1079}},
        {"from the gap: nearest monitor", {2500, 1070}, {2500, 1060}, {2500, 1023}},
        {"slides along the edge", {3300, 1060}, {3100, 1023.5}, {3199, 1023}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.constrain(c.want.x, c.want.y, c.prev.x, c.prev.y), c.got) << c.name;
    }
    // No monitors: Bounds is both the cover and the target.
    const Desktop bare{{-100, -100, 100, 100}, {}};
    EXPECT_EQ(bare.constrain(150, -150.5, 0, 0), (Point{99, -100}));
    EXPECT_EQ(bare.constrain(10.5, 20.5, 0, 0), (Point{10.5, 20.5}));
}

TEST(Desktop, Normalize) {
    const Desktop wide{{-1920, 0, 1920, 1080}, {}};
    struct Case {
        const Desktop* d;
        std::int32_t x;
        std::int32_t want;
    } cases[] = {
        {&wide, -1920, 0},  {&wide, 0, 32768},   {&wide, 1919, 65519},
        {&wide, 1920, 65519}, {&wide, -5000, 0}, {&kFullHD, 1, 35},
        {&kFullHD, 960, 32768}, {&kFullHD, 1919, 65502}, {&kFullHD, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d->Normalize(c.x, 0).nx, c.want) << "x=" << c.x;
    }
    EXPECT_EQ(kFullHD.Normalize(0, 1079).ny, 65476);
    // A one-pixel axis, and an invalid one, give 0.
    EXPECT_EQ((Desktop{{0, 0, 1, 1}, {}}).Normalize(5, 5), (AbsPoint{0, 0}));
    EXPECT_EQ((Desktop{{0, 0, 0, -4}, {}}).Normalize(5, 5), (AbsPoint{0, 0}));
    // Extreme rectangles do not overflow.
    const auto big = std::numeric_limits<std::int32_t>::max();
    const auto small = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ((Desktop{{small, small, big, big}, {}}).Normalize(big, big), (AbsPoint{65535, 65535}));
}

}  // namespace
}  // namespace client
