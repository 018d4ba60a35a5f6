// A Mac whose name holds "&": the window shows it as written, from the list of
// Macs found through the beacons to the status and server lines.
#include <gtest/gtest.h>

#include "e2e/program.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

TEST(Names, AmpersandInTheBeaconNameIsShownAsWritten) {
    tools::PeerOptions o;
    o.name = "Tom & Jerry";
    o.beaconIP = "127.0.0.1";
    o.beaconEvery = 300ms;
    auto mac = Mac::Start(o);
    ASSERT_TRUE(mac) << mac.error().Message();
    Program program;
    ASSERT_TRUE(program.Start({}));

    // The one Mac found is adopted and asks for the PIN; pairing brings it up.
    auto paired = PairThroughWindow(program, *mac);
    ASSERT_TRUE(paired) << paired.error().Message() << "\n" << program.Log();
    const WindowDump d = program.WaitStatus("Terhubung");
    EXPECT_EQ(d.Text(app::idStatus), "Terhubung ke Tom & Jerry") << program.Log();
    EXPECT_TRUE(d.Text(app::idServer).starts_with("Server: Tom & Jerry (" + mac->Addr() + ")"))
        << d.Text(app::idServer);
    const Control* list = d.Find(app::idList);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->items.empty());
    EXPECT_TRUE(list->items[0].starts_with("Tom & Jerry  —  " + mac->Addr())) << list->items[0];
}

}  // namespace
}  // namespace e2e
