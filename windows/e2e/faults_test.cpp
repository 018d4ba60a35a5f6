// The Mac going away, going silent or forgetting this PC: nothing stays
// pressed, the program reconnects, and a lost pairing asks for the PIN again.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

// Uses Connected's default setup: paired and connected, with the window hidden in the tray.
class Faults : public Connected {};

TEST_F(Faults, DroppedConnectionReleasesHeldKeyAndButtonAndReconnects) {
    auto watch = InputWatch::Start(true);
    ASSERT_TRUE(watch) << watch.error().Message();
    const auto& w = **watch;
    ASSERT_TRUE(Send(protocol::Enter{60000}));
    ASSERT_TRUE(Send(protocol::Key{0xE1, true}));  // left Shift
    ASSERT_TRUE(Send(protocol::Button{1, true}));
    // Both presses must be seen, tagged with the program's info value, before the drop, so that
    // the releases checked below come from the drop and not from the normal flow of input.
    ASSERT_TRUE(w.WaitLine({"key down scan=0x2a", "info=0x51554f52"}));
    ASSERT_TRUE(w.WaitLine({"button left down", "info=0x51554f52"}));

    // Closes the Mac's side of the connection while Shift and the left button are still held down.
    mac.peer->CloseConn();

    EXPECT_TRUE(w.WaitLine({"key up scan=0x2a", "info=0x51554f52"})) << ::testing::PrintToString(w.Lines());
    EXPECT_TRUE(w.WaitLine({"button left up", "info=0x51554f52"})) << ::testing::PrintToString(w.Lines());
    // A second Welcome followed by a Ping shows the program reconnected by itself.
    ASSERT_TRUE(WaitSession(2)) << program.Log();
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
    // Released once each, not again at the reconnect.
    EXPECT_EQ(w.Count({"key up scan=0x2a"}), 1);
    EXPECT_EQ(w.Count({"button left up"}), 1);
}

TEST_F(Faults, SilentMacTimesOutAndIsReconnectedWhenItAnswersAgain) {
    // The Mac stops answering without closing the connection, so only the program's timeout can
    // notice it.
    mac.peer->SetSilent(true);
    const WindowDump gaveUp = program.WaitWindow(
        [](const WindowDump& d) { return d.Text(app::idDetail) == "Server tidak menjawab (waktu habis)."; }, 20s);
    EXPECT_EQ(gaveUp.Text(app::idStatus), "Terputus, mencoba lagi…") << program.Log();
    EXPECT_EQ(gaveUp.Text(app::idDetail), "Server tidak menjawab (waktu habis).");

    // Once the Mac answers again, the program has to reach a second session without any help.
    mac.peer->SetSilent(false);
    ASSERT_TRUE(WaitSession(2)) << program.Log();
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
}

TEST_F(Faults, RejectPairingAsksForThePinAgain) {
    // The Mac forgets the key and drops the connection, so the program's reconnect is rejected
    // with the reason "pairing".
    mac.peer->ForgetKeys();
    mac.peer->CloseConn();
    const WindowDump asked = program.WaitStatus("Perlu dipasangkan");
    EXPECT_EQ(asked.Text(app::idStatus), "Perlu dipasangkan: masukkan PIN") << program.Log();
    EXPECT_EQ(asked.Text(app::idDetail), "Mac tidak mengenali perangkat ini lagi. Masukkan PIN 6 digit dari menu Mac.");
    // Exactly one reject: the program does not retry with the stale key.
    EXPECT_EQ(mac.peer->Snapshot().rejects, std::vector<std::string>{"pairing"});
    // The stale key is gone from the settings.
    EXPECT_NE(program.ConfigText().find("\"pairKey\": \"\""), std::string::npos) << program.ConfigText();
}

}  // namespace
}  // namespace e2e
