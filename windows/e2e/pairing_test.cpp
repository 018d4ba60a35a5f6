// First start, pairing by PIN through the window, restart with the stored key,
// and finding a Mac by its beacons.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/program.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

TEST(Pairing, FirstStartPairsByPinAndRestartReconnectsWithoutOne) {
    auto mac = Mac::Start();
    ASSERT_TRUE(mac) << mac.error().Message();
    Program program;
    ASSERT_TRUE(program.Start({"-server", mac->Addr()}));

    const WindowDump shown = program.WaitWindow([](const WindowDump& d) { return d.visible; });
    ASSERT_TRUE(shown.found) << program.Output();
    EXPECT_EQ(shown.title, "Quorvane");

    auto paired = PairThroughWindow(program, *mac);
    ASSERT_TRUE(paired) << paired.error().Message() << "\n" << program.Log();
    const auto first = mac->peer->Snapshot();
    ASSERT_EQ(first.hellos.size(), 1u);
    EXPECT_EQ(first.hellos[0].PIN, mac->peer->PIN());
    EXPECT_TRUE(first.hellos[0].PairKey.empty());
    ASSERT_EQ(first.issuedKeys.size(), 1u);
    const std::string key = first.issuedKeys[0];

    // The settings hold the identity and the key, the key only in protected form.
    const std::string config = program.ConfigText();
    EXPECT_NE(config.find("\"deviceId\": \"" + first.hellos[0].DeviceID + "\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"name\": \"" + first.hellos[0].Name + "\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"pairKey\": \"dpapi:"), std::string::npos) << config;
    EXPECT_EQ(config.find(key), std::string::npos) << "pair key stored in the clear";

    // The log tells that a key is there, never the key or the PIN (each
    // line's time stamp aside, whose microseconds could match the PIN).
    std::istringstream log(program.Log());
    for (std::string line; std::getline(log, line);) {
        const std::string text = line.size() > 27 ? line.substr(27) : std::string();
        EXPECT_EQ(text.find(key), std::string::npos) << line;
        EXPECT_EQ(text.find(mac->peer->PIN()), std::string::npos) << line;
    }

    // Started again (as at log-on, without -server): the stored key is enough.
    program.Kill();
    ASSERT_TRUE(program.Start({}));
    ASSERT_TRUE(mac->peer->WaitFor([](const tools::PeerRecord& r) { return r.welcomed >= 2; }, 20s)) << program.Log();
    const auto second = mac->peer->Snapshot();
    ASSERT_GE(second.hellos.size(), 2u);
    EXPECT_EQ(second.hellos[1].PairKey, key);
    EXPECT_TRUE(second.hellos[1].PIN.empty());
    EXPECT_EQ(second.hellos[1].DeviceID, first.hellos[0].DeviceID);
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
}

TEST(Pairing, BeaconsOfOneMacMakeTheProgramAdoptItAndAskForThePin) {
    tools::PeerOptions o;
    o.name = "Mac Ruang Rapat";
    o.beaconIP = "127.0.0.1";
    o.beaconEvery = 300ms;
    auto mac = Mac::Start(o);
    ASSERT_TRUE(mac) << mac.error().Message();
    Program program;
    ASSERT_TRUE(program.Start({}));

    const WindowDump listed = program.WaitWindow([](const WindowDump& d) {
        const Control* list = d.Find(app::idList);
        return list != nullptr && !list->items.empty();
    });
    ASSERT_NE(listed.Find(app::idList), nullptr) << program.Log();
    ASSERT_FALSE(listed.Find(app::idList)->items.empty()) << program.Log();
    EXPECT_NE(listed.Find(app::idList)->items[0].find("Mac Ruang Rapat"), std::string::npos) << listed.Find(app::idList)->items[0];

    // The one Mac found is adopted: the program dials it and needs the PIN.
    const WindowDump asked = program.WaitStatus("Perlu dipasangkan");
    EXPECT_EQ(asked.Text(app::idStatus), "Perlu dipasangkan: masukkan PIN") << program.Log();
    EXPECT_NE(asked.Text(app::idServer).find(mac->Addr()), std::string::npos) << asked.Text(app::idServer);
    auto paired = PairThroughWindow(program, *mac);
    ASSERT_TRUE(paired) << paired.error().Message() << "\n" << program.Log();
}

// A Mac that stops announcing leaves the list by itself: nothing else changes
// in the window meanwhile (the chosen server waits for its PIN).
TEST(Pairing, MacThatFallsSilentLeavesTheListWithinSixSeconds) {
    tools::PeerOptions o;
    o.name = "Mac Sebentar";
    o.beaconIP = "127.0.0.1";
    o.beaconEvery = 300ms;
    auto mac = Mac::Start(o);
    ASSERT_TRUE(mac) << mac.error().Message();
    Program program;
    ASSERT_TRUE(program.Seed("127.0.0.1:9", ""));
    ASSERT_TRUE(program.Start({}));
    program.WaitStatus("Perlu dipasangkan");

    auto listed = [](const WindowDump& d) {
        const Control* list = d.Find(app::idList);
        return list != nullptr && !list->items.empty();
    };
    ASSERT_TRUE(listed(program.WaitWindow(listed))) << program.Log();

    mac->peer->Stop();  // silence: no more beacons
    const auto silent = std::chrono::steady_clock::now();
    const WindowDump gone = program.WaitWindow([&](const WindowDump& d) { return !listed(d); }, 6s);
    EXPECT_FALSE(listed(gone)) << "still listed "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - silent)
                                      .count()
                               << " ms after the last beacon\n"
                               << program.Log();
}

}  // namespace
}  // namespace e2e
