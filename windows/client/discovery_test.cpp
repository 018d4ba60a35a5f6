// Discovery: beacons on loopback into a real runner.
#include <gtest/gtest.h>

#include "client/runner_fixture.h"

namespace client::testing {
namespace {

TEST(FoundAddr, FormsTheServerAddress) {
    struct Case {
        const char* ip;
        std::uint16_t port;
        const char* want;
    } cases[] = {
        {"192.168.1.20", 24860, "192.168.1.20:24860"},
        {"::ffff:192.168.1.20", 24860, "192.168.1.20:24860"},
        {"::FFFF:10.0.0.1", 5, "10.0.0.1:5"},
        {"fe80::1", 24860, "[fe80::1]:24860"},
        {"::ffff:abcd", 7, "[::ffff:abcd]:7"},
    };
    for (const auto& tc : cases) EXPECT_EQ(FoundAddr(tc.ip, tc.port), tc.want) << tc.ip;
}

tools::PeerOptions Named(std::string name) {
    tools::PeerOptions o;
    o.name = std::move(name);
    return o;
}

class DiscoveryTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        discPort_ = FreeUdpPort();
        auto s = base::UdpSocket::Bind(0);
        ASSERT_TRUE(s.has_value());
        sender_ = std::move(*s);
    }

    Options DiscoveryOptions(const Config& c) {
        Options o = MakeOptions(c);
        o.DiscoveryPort = discPort_;
        return o;
    }

    void Beacon(std::string_view name, std::uint16_t port) {
        const auto dg = protocol::EncodeBeacon(name, port);
        ASSERT_TRUE(sender_.SendTo("127.0.0.1", discPort_, dg).has_value());
    }

    void Raw(std::vector<std::uint8_t> dg) { ASSERT_TRUE(sender_.SendTo("127.0.0.1", discPort_, dg).has_value()); }

    // Sends the beacon until the runner lists `addr` (a datagram may be lost
    // while the listener is still being opened).
    void BeaconUntilListed(std::string_view name, std::uint16_t port) {
        const std::string addr = "127.0.0.1:" + std::to_string(port);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            Beacon(name, port);
            for (int i = 0; i < 10; ++i) {
                for (const auto& f : runner_->Status().Servers)
                    if (f.Addr == addr && f.Name == name) return;
                std::this_thread::sleep_for(20ms);
            }
        }
        ADD_FAILURE() << "never listed: " << addr;
    }

    std::uint16_t discPort_ = 0;
    base::UdpSocket sender_;
};

TEST_F(DiscoveryTest, AdoptsTheOnlyServerAndAsksForPIN) {
    auto peer = StartPeer(Named("Studio"));
    ASSERT_TRUE(peer);
    const Config c = MakeConfig({}, "kunci-lain");
    Start(DiscoveryOptions(c));
    WaitState(StateSearching);

    // Garbage and port-0 beacons are ignored.
    Raw({'h', 'a', 'l', 'o'});
    Beacon("Nol", 0);
    BeaconUntilListed("Studio", peer->Port());

    const Status s = WaitState(StateNeedPIN);
    EXPECT_EQ(s.Server, peer->Addr());
    EXPECT_EQ(s.ServerName, "Studio");
    ASSERT_EQ(s.Servers.size(), 1u);
    EXPECT_TRUE(logs_.Has("server ditemukan otomatis: Studio (" + peer->Addr() + ")"));
    const auto stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Server, peer->Addr());
    EXPECT_EQ(stored->PairKey, "") << "an adopted server starts unpaired";

    ASSERT_TRUE(runner_->SubmitPIN(peer->PIN()).has_value());
    WaitState(StateConnected);

    // After forgetting, the only visible server is adopted again at once.
    runner_->ForgetServer();
    BeaconUntilListed("Studio", peer->Port());
    const Status again = WaitStatus([&](const Status& st) { return st.Server == peer->Addr() && st.State == StateNeedPIN; });
    EXPECT_EQ(again.ServerName, "Studio");
}

TEST_F(DiscoveryTest, TwoServersAreListedNotAdopted) {
    // A server is chosen while the list fills, so the first beacon alone is
    // not adopted; forgetting it then leaves two to choose from.
    const Config c = MakeConfig("127.0.0.1:" + std::to_string(DeadTcpPort()), "k1");
    Start(DiscoveryOptions(c));
    BeaconUntilListed("B", 2000);
    BeaconUntilListed("A", 3000);
    runner_->ForgetServer();
    WaitState(StateSearching);
    const Status s = runner_->Status();
    ASSERT_EQ(s.Servers.size(), 2u);
    EXPECT_EQ(s.Servers[0].Name, "A");
    EXPECT_EQ(s.Servers[1].Name, "B");
    std::this_thread::sleep_for(300ms);  // several passes of the loop
    const Status later = runner_->Status();
    EXPECT_EQ(later.Server, "");
    EXPECT_EQ(later.State, StateSearching);
    EXPECT_EQ(later.Text, "Mencari server…");
    EXPECT_EQ(later.Detail, "Pilih server dari daftar atau isi IP Mac secara manual.");
    EXPECT_EQ(later.Discovery, "");
}

TEST_F(DiscoveryTest, EntriesExpireOnTheMonotonicClockAndSort) {
    std::mutex clockMu;
    auto fakeNow = std::chrono::steady_clock::now();
    // Chosen already, so nothing is adopted; it refuses, so the loop rests.
    const Config c = MakeConfig("127.0.0.1:" + std::to_string(DeadTcpPort()), "k1");
    Options o = DiscoveryOptions(c);
    clock_ = [&] {
        std::lock_guard g(clockMu);
        return fakeNow;
    };
    timing_.retry = 1h;
    auto advance = [&](std::chrono::nanoseconds d) {
        std::lock_guard g(clockMu);
        fakeNow += d;
    };
    Start(std::move(o));

    BeaconUntilListed("M", 2000);
    BeaconUntilListed("M", 1000);
    BeaconUntilListed("L", 3000);
    Status s = runner_->Status();
    ASSERT_EQ(s.Servers.size(), 3u);
    EXPECT_EQ(s.Servers[0].Addr, "127.0.0.1:3000");
    EXPECT_EQ(s.Servers[1].Addr, "127.0.0.1:1000");  // equal names: by address
    EXPECT_EQ(s.Servers[2].Addr, "127.0.0.1:2000");

    // A refresh of a known entry moves its Seen and notifies nobody.
    WaitState(StateRetrying);
    std::this_thread::sleep_for(200ms);  // let the wake-ups of the new entries settle
    advance(3s);
    const std::size_t before = History().size();
    const auto refreshed = [&] {
        for (const auto& f : runner_->Status().Servers)
            if (f.Addr == "127.0.0.1:3000") return f.Seen;
        return std::chrono::steady_clock::time_point{};
    };
    const auto seenBefore = refreshed();
    for (int i = 0; i < 200 && refreshed() == seenBefore; ++i) {
        Beacon("L", 3000);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(refreshed(), seenBefore);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(History().size(), before);

    // The two M entries are now exactly 5 s old: still listed.
    advance(2s);
    s = runner_->Status();
    EXPECT_EQ(s.Servers.size(), 3u);
    advance(1ms);
    s = runner_->Status();
    ASSERT_EQ(s.Servers.size(), 1u);
    EXPECT_EQ(s.Servers[0].Name, "L");
}

// A server that stops announcing leaves the window's list on its own: the
// host is told when the entry expires, though nothing else changed and the
// host asks for nothing in between.
TEST_F(DiscoveryTest, SilentServerLeavesTheListWhenItExpires) {
    timing_.discovery.expiry = 400ms;
    // A chosen server that needs a PIN: the connect loop then waits and shows
    // nothing new by itself.
    const Config c = MakeConfig("10.255.255.1:24860", "");
    Start(DiscoveryOptions(c));
    WaitState(StateNeedPIN);
    BeaconUntilListed("Diam", 24870);

    auto listedThenGone = [this] {
        bool listed = false;
        for (const Status& s : History()) {
            if (!s.Servers.empty()) listed = true;
            else if (listed) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!listedThenGone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(listedThenGone()) << "no refresh after the entry expired";
}

TEST_F(DiscoveryTest, MovedServerFollowedOnlyWhileDisconnected) {
    // Connected: a beacon from elsewhere only adds a list entry.
    {
        auto peer = StartPeer(Named("Studio"));
        ASSERT_TRUE(peer);
        peer->PreloadKey("k1");
        const Config c = MakeConfig(peer->Addr(), "k1", "Studio");
        Start(DiscoveryOptions(c));
        WaitState(StateConnected);
        BeaconUntilListed("Studio", 4000);
        EXPECT_EQ(runner_->Status().Server, peer->Addr());
        EXPECT_EQ(runner_->Status().State, StateConnected);
        EXPECT_FALSE(std::filesystem::exists(cfgPath_));
        ASSERT_TRUE(Stop());
        runner_.reset();
    }
    // Disconnected: the chosen name from a new address is followed, key kept.
    auto peer = StartPeer(Named("Studio"));
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    const std::string dead = "127.0.0.1:" + std::to_string(DeadTcpPort());
    const Config c = MakeConfig(dead, "k1", "Studio");
    Start(DiscoveryOptions(c));
    WaitState(StateRetrying);
    BeaconUntilListed("Studio", peer->Port());
    const Status s = WaitState(StateConnected);
    EXPECT_EQ(s.Server, peer->Addr());
    EXPECT_EQ(s.ServerName, "Studio");
    EXPECT_EQ(peer->Snapshot().hellos.back().PairKey, "k1");
    const auto stored = WaitStored([&](const Config& st) { return st.Server == peer->Addr(); });
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Server, peer->Addr());
    EXPECT_EQ(stored->PairKey, "k1");
    EXPECT_TRUE(logs_.Has("alamat Studio berubah: " + dead + " -> " + peer->Addr()));
}

TEST_F(DiscoveryTest, KeyOfAServerThatMovedDuringHandshakeIsNotStored) {
    auto peer = StartPeer(Named("Studio"));
    ASSERT_TRUE(peer);
    peer->SetSilent(true);
    const Config c = MakeConfig(peer->Addr(), {}, "Studio");
    Options o = DiscoveryOptions(c);
    timing_.io = 5s;
    Start(std::move(o));
    ASSERT_TRUE(runner_->SubmitPIN(peer->PIN()).has_value());
    ASSERT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return !r.hellos.empty(); }));

    // No connection is established yet, so the name moves the choice.
    BeaconUntilListed("Studio", 4000);
    WaitStatus([](const Status& st) { return st.Server == "127.0.0.1:4000"; });
    ASSERT_TRUE(WaitStored([](const Config& st) { return st.Server == "127.0.0.1:4000"; }).has_value());
    ASSERT_TRUE(peer->Send(protocol::Welcome{"kunci-baru", 2, 1.0f}).has_value());

    WaitState(StateConnected);
    const auto stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Server, "127.0.0.1:4000");
    EXPECT_EQ(stored->PairKey, "");
}

TEST_F(DiscoveryTest, ListenFailureIsShownAndRetried) {
    const Config c = MakeConfig();
    Options o = MakeOptions(c);
    o.DiscoveryPort = 70000;
    Start(std::move(o));
    const Status s = WaitStatus([](const Status& st) { return !st.Discovery.empty(); });
    EXPECT_TRUE(s.Discovery.starts_with("Pencarian otomatis tidak tersedia (UDP 70000): ")) << s.Discovery;
    EXPECT_TRUE(Stop());
}

}  // namespace
}  // namespace client::testing
