// A backlog of moves: frames that arrive together are applied with one
// injection per run, and whatever follows them in the same burst still acts
// where the pointer should be.
#include <gtest/gtest.h>

#include "e2e/burst.h"
#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

bool pointerAt(Point want) {
    return Eventually([&] { return PointerPos() == want; }, 10s, 100ms);
}

std::string where() {
    const auto p = PointerPos();
    return p ? std::to_string(p->x) + "," + std::to_string(p->y) : "unknown";
}

// The window stays on screen, so a click can be aimed at one of its controls.
class Burst : public Connected {
protected:
    std::vector<std::string> Args() const override { return {}; }
};

TEST_F(Burst, TenThousandMovesEndOnTheirPixelAndAClickRightBehindLandsThere) {
    const WindowDump d = program.WaitWindow(
        [](const WindowDump& w) { return w.visible && w.Find(app::idCmdAsCtrl) != nullptr; });
    ASSERT_TRUE(d.visible);
    const int was = d.Find(app::idCmdAsCtrl)->check;
    const Point box = d.Centre(app::idCmdAsCtrl);

    ASSERT_TRUE(Send(protocol::Enter{32768}));  // (2, 540) on the 1920 x 1080 screen
    ASSERT_TRUE(pointerAt({2, 540})) << where();
    // The click travels in the same write as the moves: it waits in the read
    // buffer right behind the last one.
    auto burst = Zigzag({2, 540}, box, 10000);
    burst.push_back(protocol::Button{1, true});
    burst.push_back(protocol::Button{1, false});
    burst.push_back(protocol::Ping{0xB0057});
    ASSERT_TRUE(mac.peer->SendBurst(burst));
    ASSERT_TRUE(WaitPong(*mac.peer, 0xB0057, 120s)) << program.Log();

    EXPECT_TRUE(pointerAt(box)) << "at " << where() << ", want " << box.x << "," << box.y;
    // The click toggled the check box under the pointer.
    const WindowDump after = program.WaitWindow([was](const WindowDump& w) {
        const Control* c = w.Find(app::idCmdAsCtrl);
        return c != nullptr && c->check != was;
    });
    ASSERT_NE(after.Find(app::idCmdAsCtrl), nullptr);
    EXPECT_NE(after.Find(app::idCmdAsCtrl)->check, was) << "the click missed the check box";
}

TEST_F(Burst, ReturnEdgeInsideABurstSendsLeaveFromTheEdge) {
    ASSERT_TRUE(Send(protocol::Enter{32768}));  // (2, 540)
    ASSERT_TRUE(pointerAt({2, 540})) << where();
    auto burst = Zigzag({2, 540}, {40, 440}, 4000);
    burst.push_back(protocol::Move{-100, 0});  // onto the left edge, x = 0
    burst.push_back(protocol::Move{-1, 0});    // outwards: Leave
    // What follows the leave in the same burst is not applied.
    const auto rest = Zigzag({0, 440}, {900, 900}, 2000);
    burst.insert(burst.end(), rest.begin(), rest.end());
    burst.push_back(protocol::Ping{0xED6E});
    ASSERT_TRUE(mac.peer->SendBurst(burst));
    ASSERT_TRUE(WaitPong(*mac.peer, 0xED6E, 120s)) << program.Log();

    // Leave at the height of the last point, round(440 / 1079 × 65535) = 26724,
    // with the pointer standing on the edge.
    const auto leaves = mac.peer->Snapshot().All<protocol::Leave>();
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].Pos, 26724);
    EXPECT_TRUE(pointerAt({0, 440})) << where();
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
}

}  // namespace
}  // namespace e2e
