#include "app/icon.h"

#include <gtest/gtest.h>

#include <array>

namespace app {
namespace {

using Px = std::array<std::uint8_t, 4>;

TEST(MakeIcon, PixelsAtSixteen) {
    const IconImage icon = drawIcon(16, colorBlue);
    ASSERT_EQ(icon.size, 16);
    ASSERT_EQ(icon.bgra.size(), 16u * 16u * 4u);
    struct TestCase {
        int x, y;
        Px want;  // blue, green, red, alpha
    };
    const TestCase cases[] = {
        {0, 0, {0, 0, 0, 0}},
        {1, 1, {217, 111, 30, 48}},       // 3 of 16 samples in the square
        {2, 2, {217, 111, 30, 255}},
        {8, 8, {255, 255, 255, 255}},     // inside the pointer
        {5, 3, {241, 201, 171, 255}},     // partly covered by the tip
        {15, 15, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::uint8_t* p = icon.bgra.data() + (c.y * 16 + c.x) * 4;
        EXPECT_EQ((Px{p[0], p[1], p[2], p[3]}), c.want) << "pixel " << c.x << "," << c.y;
    }
}

TEST(MakeIcon, AndMaskSizesAndDefaultSize) {
    EXPECT_EQ(drawIcon(16, colorGrey).andMask.size(), 32u);
    EXPECT_EQ(drawIcon(24, colorGrey).andMask.size(), 96u);
    EXPECT_EQ(drawIcon(32, colorGrey).andMask.size(), 128u);
    const IconImage fallback = drawIcon(0, colorGreen);
    EXPECT_EQ(fallback.size, 16);
    EXPECT_EQ(fallback.bgra, drawIcon(16, colorGreen).bgra);
}

TEST(IconShapes, RoundRectAndPolygon) {
    EXPECT_TRUE(inRoundRect(0.5, 0.5, 0.04, 0.22));
    EXPECT_TRUE(inRoundRect(0.04, 0.5, 0.04, 0.22));   // on the straight edge
    EXPECT_FALSE(inRoundRect(0.039, 0.5, 0.04, 0.22));
    EXPECT_FALSE(inRoundRect(0.06, 0.06, 0.04, 0.22)); // cut off by the corner
    EXPECT_TRUE(inRoundRect(0.26 - 0.15, 0.26 - 0.15, 0.04, 0.22));
    EXPECT_TRUE(inPolygon(arrowShape, 0.35, 0.5));
    EXPECT_FALSE(inPolygon(arrowShape, 0.25, 0.5));
    EXPECT_FALSE(inPolygon(arrowShape, 0.7, 0.3));
    EXPECT_FALSE(inPolygon({}, 0.5, 0.5));
}

}  // namespace
}  // namespace app
