// "quorvane -quit" against a connected program whose Mac holds a key down: the
// orderly exit releases it, closes the connection and ends the process.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

class Lifecycle : public Connected {};

TEST_F(Lifecycle, QuitReleasesHeldKeysClosesTheConnectionAndEnds) {
    auto watch = InputWatch::Start(false);
    ASSERT_TRUE(watch) << watch.error().Message();
    ASSERT_TRUE(Send(protocol::Enter{60000}));
    ASSERT_TRUE(Send(protocol::Key{0xE1, true}));  // left Shift, held
    ASSERT_TRUE((*watch)->WaitLine({"key down scan=0x2a", "info=0x51554f52"}));

    EXPECT_EQ(program.RunAnother({"-quit"}), 0);
    EXPECT_EQ(program.WaitExit(10s), std::optional<int>(0)) << "gone";
    EXPECT_TRUE((*watch)->WaitLine({"key up scan=0x2a", "info=0x51554f52"})) << "the held key was released";
    EXPECT_TRUE(mac.peer->WaitFor([](const tools::PeerRecord& r) { return r.closed >= 1; }, 10s));
    EXPECT_TRUE(program.Log().ends_with(" Quorvane berhenti\n")) << program.Log();
    // With none running -quit has nothing to wait for.
    EXPECT_EQ(program.RunAnother({"-quit"}), 0);
}

}  // namespace
}  // namespace e2e
