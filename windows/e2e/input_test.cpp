// The Mac's input reaching the Wine desktop: the X pointer follows Enter and
// Move, buttons, wheels and keys arrive tagged as the program's own, and the
// return edge hands control back with Leave.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

constexpr char kTag[] = "info=0x51554f52";

bool pointerAt(Point want) {
    return Eventually([&] { return PointerPos() == want; }, 10s, 100ms);
}

class Input : public Connected {};

TEST_F(Input, PointerFollowsTheMacAndLeavesAtTheReturnEdge) {
    // 1920 x 1080 screen, return edge left: Enter 60000 lands 2 px inside the
    // left edge at y = round(60000 × 1079 / 65535) = 988.
    ASSERT_TRUE(Send(protocol::Enter{60000}));
    EXPECT_TRUE(pointerAt({2, 988})) << PointerPos().value_or(Point{-1, -1}).x << "," << PointerPos().value_or(Point{}).y;
    ASSERT_TRUE(Send(protocol::Move{400, -88}));
    EXPECT_TRUE(pointerAt({402, 900}));
    EXPECT_EQ(program.Dump().Text(app::idStatus), "● Sedang dikendalikan dari Mac");

    // Onto the edge, then further out: Leave at the height of the last point,
    // round(900 / 1079 × 65535) = 54663.
    ASSERT_TRUE(Send(protocol::Move{-500, 0}));
    EXPECT_TRUE(pointerAt({0, 900}));
    EXPECT_EQ(mac.peer->Snapshot().Count<protocol::Leave>(), 0);
    ASSERT_TRUE(Send(protocol::Move{-10, 0}));
    ASSERT_TRUE(mac.peer->WaitFor([](const tools::PeerRecord& r) { return r.Count<protocol::Leave>() == 1; }, 10s));
    EXPECT_EQ(mac.peer->Snapshot().All<protocol::Leave>()[0].Pos, 54663);
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
}

TEST_F(Input, ButtonsWheelsAndKeysArriveTaggedAsInjected) {
    auto watch = InputWatch::Start(true);
    ASSERT_TRUE(watch) << watch.error().Message();
    ASSERT_TRUE(Send(protocol::Enter{60000}));
    for (std::uint8_t b : {1, 2, 3}) {
        ASSERT_TRUE(Send(protocol::Button{b, true}));
        ASSERT_TRUE(Send(protocol::Button{b, false}));
    }
    ASSERT_TRUE(Send(protocol::Wheel{0, 120}));
    ASSERT_TRUE(Send(protocol::Wheel{-240, 0}));
    ASSERT_TRUE(Send(protocol::Key{0x04, true}));   // A
    ASSERT_TRUE(Send(protocol::Key{0x04, false}));
    ASSERT_TRUE(Send(protocol::Key{0x50, true}));   // left arrow: an extended key
    ASSERT_TRUE(Send(protocol::Key{0x50, false}));

    const auto& w = **watch;
    struct Want {
        std::vector<std::string> parts;
    };
    const std::vector<Want> wants = {
        {{"button left down"}},  {{"button left up"}},  {{"button right down"}}, {{"button right up"}},
        {{"button middle down"}}, {{"button middle up"}}, {{"wheel 120 "}},        {{"hwheel -240 "}},
        {{"key down scan=0x1e", "flags=0x10"}}, {{"key up scan=0x1e", "flags=0x90"}},
        // extended, injected, and for the release also up
        {{"key down scan=0x4b", "flags=0x11"}}, {{"key up scan=0x4b", "flags=0x91"}},
    };
    for (const auto& want : wants) {
        auto parts = want.parts;
        parts.push_back(kTag);
        EXPECT_TRUE(w.WaitLine(parts)) << parts[0] << " not seen; lines:\n" << ::testing::PrintToString(w.Lines());
    }
}

}  // namespace
}  // namespace e2e
