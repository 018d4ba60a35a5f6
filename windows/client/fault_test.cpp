// The fault matrix: the real runner against stand-in servers that break the
// rules on purpose. Every row checks the same four things: the program lives
// on, no key or button stays down (each pressed one is released exactly once),
// service comes back within the runner's own pauses once the fault is over,
// and the table of discovered servers stays bounded.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/keymap.h"
#include "client/runner_fixture.h"
#include "client/testing.h"
#include "protocol/conn.h"
#include "protocol/protocol.h"
#include "tools/beacon_flood.h"
#include "tools/image_peer.h"
#include "tools/raw_peer.h"

namespace client::testing {
namespace {

using Clock = std::chrono::steady_clock;
using tools::RawWire;

// Room for a loaded 2-core machine on top of a pause the runner itself owes.
constexpr auto kSlack = 3s;
constexpr std::uint16_t kHeldUsage = 0x04;  // "a"
constexpr std::uint8_t kHeldButton = 1;     // left
constexpr int kFloodSenders = 3000;

std::vector<std::uint8_t> frameOf(const protocol::Message& m) { return protocol::Frame(m); }

std::vector<std::uint8_t> rawFrame(std::uint32_t length, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

enum class SettingsFault { None, Locked, Corrupt };

class FaultMatrix;

struct FaultCase {
    const char* name;
    // Runs on the control connection right after the held key and button;
    // empty: none.
    std::function<void(RawWire&, const RunnerTiming&)> control = {};
    // True when `control` ends the connection: the runner must dial again.
    bool drops = false;
    bool images = false;     // clipboard with images, stand-in image link
    bool discovery = false;  // listen for beacons
    SettingsFault settings = SettingsFault::None;
    // Faults away from the control connection, run while it is up.
    void (*outside)(FaultMatrix&) = nullptr;
};

class FaultMatrix : public RunnerTest, public ::testing::WithParamInterface<FaultCase> {
public:
    // The rows' faults below reach the runner and its settings as the test does.
    using RunnerTest::cfgPath_;
    using RunnerTest::runner_;
    using RunnerTest::timing_;
    using RunnerTest::WaitStored;

    std::unique_ptr<tools::RawPeer> raw;
    std::unique_ptr<tools::ImagePeer> image;
    std::unique_ptr<ImageLinkAt> imageDialer;
    MemoryClipboard clip;
    int discoveryPort = -1;
    std::size_t maxServers = 0;  // largest Status().Servers seen

    void noteServers() { maxServers = std::max(maxServers, runner_->Status().Servers.size()); }

    int count(InjectorCall want) const {
        auto in = inj_.Input();
        return static_cast<int>(std::count(in.begin(), in.end(), want));
    }
};

InjectorCall keyCall(bool down) { return InjectorCall::K(*MapKey(kHeldUsage), down); }

// ---- faults away from the control connection ----

void imageClosedMidImage(FaultMatrix& t) {
    ASSERT_TRUE(t.image->WaitFor([](const auto& r) { return r.authOK >= 1; }, kBound));
    ASSERT_TRUE(t.image->Send(protocol::ImgBegin{9, 1000, "image/png"}));
    ASSERT_TRUE(t.image->Send(protocol::ImgData{std::vector<std::uint8_t>(300, 0x5A)}));
    t.image->CloseConn();
    const auto ended = Clock::now();
    ASSERT_TRUE(t.image->WaitFor([](const auto& r) { return r.authOK >= 2; },
                                 t.timing_.image.retryBroken + t.timing_.image.dial + kSlack))
        << "image link not rebuilt";
    EXPECT_LE(Clock::now() - ended, t.timing_.image.retryBroken + kSlack);
    // The half image is gone; a whole one after it arrives intact.
    EXPECT_TRUE(t.clip.Image().empty());
    const std::vector<std::uint8_t> png(2000, 0x42);
    ASSERT_TRUE(t.image->SendImage(png));
    const auto deadline = Clock::now() + kBound;
    while (t.clip.Image() != png && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.clip.Image(), png);
}

void authNeverAnswered(FaultMatrix& t) {
    ASSERT_TRUE(t.image->WaitFor([](const auto& r) { return !r.auths.empty(); }, kBound));
    t.image->SetSilent(false);
    const auto ended = Clock::now();
    const auto owed = t.timing_.image.auth + t.timing_.image.retryFailed;
    ASSERT_TRUE(t.image->WaitFor([](const auto& r) { return r.authOK >= 1; }, owed + t.timing_.image.dial + kSlack))
        << "image link never authenticated";
    EXPECT_LE(Clock::now() - ended, owed + kSlack);
    EXPECT_EQ(t.image->Snapshot().authOK, 1);
}

void beaconFlood(FaultMatrix& t) {
    auto sent = tools::BeaconFlood(static_cast<std::uint16_t>(t.discoveryPort), kFloodSenders, "Mac Palsu", 24860);
    ASSERT_TRUE(sent) << sent.error().Message();
    ASSERT_EQ(*sent, kFloodSenders);
    // Some arrive (loopback may drop datagrams when the listener lags).
    const auto deadline = Clock::now() + kBound;
    while (t.runner_->Status().Servers.empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    t.noteServers();
    EXPECT_GT(t.maxServers, 0u);
    // The flood is over: the table empties within the expiry age.
    const auto ended = Clock::now();
    while (!t.runner_->Status().Servers.empty() && Clock::now() - ended < t.timing_.discovery.expiry + kSlack) {
        t.noteServers();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(t.runner_->Status().Servers.empty()) << "entries outlive the expiry age";
    // The chosen server is not given up for a stranger.
    EXPECT_EQ(t.runner_->Status().Server, t.raw->Addr());
}

void settingsRecover(FaultMatrix& t) {
    // The key from Welcome is kept in memory whatever became of the save.
    t.raw->CloseConn();
    ASSERT_TRUE(t.raw->WaitFor([](const auto& r) { return r.welcomed >= 2 && r.withKey >= 1; }, kBound))
        << "no reconnect with the key from memory";
    // The fault is over: the next save writes a whole, readable file.
    std::error_code ec;
    std::filesystem::remove_all(t.cfgPath_ + ".tmp", ec);
    t.runner_->SetCmdAsCtrl(false);
    auto stored = t.WaitStored([](const Config& c) { return c.PairKey == "kunci-uji" && !c.CmdAsCtrl; });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Server, t.raw->Addr());
}

// ---- faults on the control connection ----

void resetMidFrame(RawWire& w, const RunnerTiming& timing) {
    auto f = frameOf(protocol::Key{kHeldUsage, false, 0});
    ASSERT_TRUE(w.SendRaw(std::span(f).first(f.size() - 2)));
    // Leave the client's pings unread: closing then sends a reset, not a FIN.
    w.Pause(timing.ping * 2);
    w.Close();
}

void stallMidFrame(RawWire& w, const RunnerTiming& timing) {
    auto f = frameOf(protocol::ClipboardMsg{"teks yang tidak pernah selesai"});
    ASSERT_TRUE(w.SendRaw(std::span(f).first(7)));
    EXPECT_TRUE(w.WaitClosed(timing.io + kSlack)) << "a stalled frame did not end the connection";
}

void garbageBytes(RawWire& w, const RunnerTiming& timing) {
    // A Move whose body is cut short, then noise.
    auto bytes = rawFrame(3, {protocol::Move::kType, 0xFF, 0xFF});
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    ASSERT_TRUE(w.SendRaw(bytes));
    EXPECT_TRUE(w.WaitClosed(timing.io + kSlack));
}

void lengthOverLimit(RawWire& w, const RunnerTiming& timing) {
    ASSERT_TRUE(w.SendRaw(rawFrame(protocol::kMaxPayload + 1, {protocol::ClipboardMsg::kType, 'x', 'y'})));
    EXPECT_TRUE(w.WaitClosed(timing.io + kSlack));
}

void unknownBetweenKnown(RawWire& w, const RunnerTiming&) {
    std::vector<std::uint8_t> bytes;
    auto add = [&](std::vector<std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); };
    add(rawFrame(11, {0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    add(frameOf(protocol::Wheel{0, 3}));
    add(rawFrame(1, {0xEE}));
    add(frameOf(protocol::Wheel{0, -3}));
    ASSERT_TRUE(w.SendRaw(bytes));
}

void unknownBetweenKnownSeen(FaultMatrix& t) {
    const auto deadline = Clock::now() + kBound;
    while (t.count(InjectorCall::Whl(0, -3)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.count(InjectorCall::Whl(0, 3)), 1);
    EXPECT_EQ(t.count(InjectorCall::Whl(0, -3)), 1);
}

const FaultCase kCases[] = {
    {.name = "ResetMidFrame", .control = resetMidFrame, .drops = true},
    {.name = "StallMidFrame", .control = stallMidFrame, .drops = true},
    {.name = "GarbageBytes", .control = garbageBytes, .drops = true},
    {.name = "LengthOverLimit", .control = lengthOverLimit, .drops = true},
    {.name = "UnknownTypesBetweenKnown", .control = unknownBetweenKnown, .outside = unknownBetweenKnownSeen},
    {.name = "ImageLinkClosedMidImage", .images = true, .outside = imageClosedMidImage},
    {.name = "FAuthNeverAnswered", .images = true, .outside = authNeverAnswered},
    {.name = "BeaconFloodFromThousandsOfAddresses", .discovery = true, .outside = beaconFlood},
    {.name = "SettingsLockedDuringSave", .settings = SettingsFault::Locked, .outside = settingsRecover},
    {.name = "SettingsCorruptDuringSave", .settings = SettingsFault::Corrupt, .outside = settingsRecover},
};

TEST_P(FaultMatrix, LivesOnReleasesEverythingAndComesBack) {
    const FaultCase& fc = GetParam();
    timing_.io = 1s;
    timing_.ping = 250ms;
    timing_.retry = 300ms;
    timing_.discovery.expiry = 1s;
    timing_.image.dial = 1s;
    timing_.image.auth = 300ms;
    timing_.image.retryFailed = 500ms;
    timing_.image.retryBroken = 200ms;

    auto r = tools::RawPeer::Start({});
    ASSERT_TRUE(r) << r.error().Message();
    raw = std::move(*r);

    // The pair key comes from Welcome in the settings rows, so that Welcome saves.
    const bool pairByPIN = fc.settings != SettingsFault::None;
    Config cfg = MakeConfig(raw->Addr(), pairByPIN ? "" : "kunci-uji", "Mac Uji");
    Options o = MakeOptions(cfg);
    if (fc.images) {
        auto ip = tools::ImagePeer::Start({});
        ASSERT_TRUE(ip) << ip.error().Message();
        image = std::move(*ip);
        if (fc.outside == authNeverAnswered) image->SetSilent(true);
        imageDialer = std::make_unique<ImageLinkAt>(image->Addr());
        dialer_ = imageDialer.get();
        o.Clipboard = &clip;
    }
    if (fc.discovery) {
        discoveryPort = FreeUdpPort();
        o.DiscoveryPort = discoveryPort;
    }
    const std::filesystem::path cfgFile(cfgPath_);
    std::filesystem::create_directories(cfgFile.parent_path());
    if (fc.settings == SettingsFault::Locked) {
        // Another program holds the name the save writes first.
        std::filesystem::create_directories(cfgPath_ + ".tmp");
    }

    raw->SetAct([&fc, t = timing_](RawWire& w) {
        ASSERT_TRUE(w.Send(protocol::Enter{100}));
        ASSERT_TRUE(w.Send(protocol::Key{kHeldUsage, true, 0}));
        ASSERT_TRUE(w.Send(protocol::Button{kHeldButton, true}));
        if (fc.control) fc.control(w, t);
    });

    Start(std::move(o));
    if (pairByPIN) {
        WaitState(StateNeedPIN);
        if (fc.settings == SettingsFault::Corrupt) {
            // A save cut short before: a half file in both places.
            std::ofstream(cfgPath_, std::ios::trunc) << "{\"server\": \"127.0.0.1:1\", \"pair";
            std::ofstream(cfgPath_ + ".tmp", std::ios::trunc) << "\x01\x02{{";
        }
        ASSERT_TRUE(runner_->SubmitPIN("123456"));
    }
    ASSERT_TRUE(raw->WaitFor([](const auto& s) { return s.acts >= 1; }, kBound)) << "the fault never ran";

    if (fc.drops) {
        ASSERT_TRUE(raw->WaitFor([](const auto& s) { return s.closed >= 1; }, kBound));
        const auto ended = Clock::now();
        ASSERT_TRUE(raw->WaitFor([](const auto& s) { return s.welcomed >= 2; }, timing_.retry + timing_.dial + kSlack))
            << "no reconnect after the fault";
        const auto back = Clock::now() - ended;
        RecordProperty("reconnect_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
        EXPECT_LE(back, timing_.retry + kSlack);
        WaitState(StateConnected);
    } else {
        WaitState(StateConnected);
        ASSERT_TRUE(fc.outside != nullptr);
        fc.outside(*this);
        if (HasFatalFailure()) return;
        if (fc.settings == SettingsFault::None) {
            EXPECT_EQ(raw->Snapshot().welcomed, 1) << "the control connection was dropped";
        }
        if (fc.settings == SettingsFault::Locked) {
            bool logged = false;
            for (const auto& l : logs_.Lines()) logged = logged || l.starts_with("simpan config gagal: ");
            EXPECT_TRUE(logged) << "a failed save went unlogged";
        }
        raw->CloseConn();
        ASSERT_TRUE(raw->WaitFor([](const auto& s) { return s.closed >= 1; }, kBound));
    }

    // Nothing held: once the connection is gone the key and the button are up,
    // each released exactly once.
    const auto deadline = Clock::now() + kBound;
    while ((count(keyCall(false)) == 0 || count(InjectorCall::Btn(kHeldButton, false)) == 0) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Stop());
    EXPECT_EQ(count(keyCall(true)), 1);
    EXPECT_EQ(count(keyCall(false)), 1);
    EXPECT_EQ(count(InjectorCall::Btn(kHeldButton, true)), 1);
    EXPECT_EQ(count(InjectorCall::Btn(kHeldButton, false)), 1);

    // The table of servers is bounded by the senders and empties with age.
    noteServers();
    RecordProperty("servers_max", static_cast<int>(maxServers));
    EXPECT_LE(maxServers, static_cast<std::size_t>(fc.discovery ? kFloodSenders : 0));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace client::testing

#endif  // _WIN32
