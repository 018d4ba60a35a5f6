/*
 * Checks the control table's shape and the DPI arithmetic against pixel values worked out by hand,
 * including how negative values truncate.
 */
#include "app/layout.h"

#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

TEST(Layout, TableHasSixteenControlsInIdOrderWithinMargins) {
    auto cs = controls();
    ASSERT_EQ(cs.size(), 16u);
    std::set<int> ids;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        // Ids must run upward from 101 in table order. Each box must keep a 16-pixel margin on the
        // left and right and end within the client height.
        EXPECT_EQ(cs[i].id, 101 + static_cast<int>(i));
        EXPECT_GE(cs[i].box.x, 16);
        EXPECT_LE(cs[i].box.x + cs[i].box.w, kClientW - 16) << cs[i].id;
        EXPECT_LE(cs[i].box.y + cs[i].box.h, kClientH) << cs[i].id;
        ids.insert(cs[i].id);
    }
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(findControl(idHide)->box, (Box{274, 374, 150, 28}));
    EXPECT_EQ(findControl(idList)->kind, ControlKind::ServerList);
    EXPECT_EQ(findControl(idPin)->kind, ControlKind::PinEdit);
    EXPECT_EQ(findControl(idCmdAsCtrl)->kind, ControlKind::CheckBox);
    // 100 and 117 lie just outside the id range, on either side.
    EXPECT_EQ(findControl(100), nullptr);
    EXPECT_EQ(findControl(117), nullptr);
}

TEST(Layout, ScalesByDpi) {
    struct Case {
        std::uint32_t dpi;
        Box status;   // control 101
        Box pin;      // control 111
        Box client;
        std::int32_t font;
    };
    // Worked row at 120 DPI: status y 14 gives 1680 / 96 = 17, client height 416 gives 520, and
    // the font's p = 1080 / 96 = 11 gives -(44 / 3) = -14.
    const Case cases[] = {
        {96, {16, 14, 408, 22}, {140, 277, 100, 26}, {0, 0, 440, 416}, -12},
        {120, {20, 17, 510, 27}, {175, 346, 125, 32}, {0, 0, 550, 520}, -14},
        {144, {24, 21, 612, 33}, {210, 415, 150, 39}, {0, 0, 660, 624}, -17},
        {192, {32, 28, 816, 44}, {280, 554, 200, 52}, {0, 0, 880, 832}, -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(scaleBox(findControl(idStatus)->box, c.dpi), c.status);
        EXPECT_EQ(scaleBox(findControl(idPin)->box, c.dpi), c.pin);
        EXPECT_EQ(clientBox(c.dpi), c.client);
        EXPECT_EQ(fontHeight(c.dpi), c.font);
    }
}

TEST(Layout, ScaleTruncatesTowardZero) {
    EXPECT_EQ(scale(7, 120), 8);    // 8.75
    EXPECT_EQ(scale(-7, 120), -8);  // -8.75, not -9
    // 95 / 96 is below one, so it truncates to 0.
    EXPECT_EQ(scale(1, 95), 0);
    EXPECT_EQ(fontHeight(72), -8);  // p = 648 / 96 = 6, then -(24 / 3)
}

}  // namespace
}  // namespace app
