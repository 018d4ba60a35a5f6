// Waking from sleep with a connection the Mac no longer answers on: the
// program drops it and dials again at once instead of waiting for the read
// deadline (4 s) and the retry pause (2 s).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

// Posts a message to the program's window through the probe; the time of
// posting, as the probe read the clock.
std::optional<std::chrono::system_clock::time_point> PostToWindow(unsigned message, unsigned long long wParam) {
    const CommandResult r =
        Run({ToolPaths().wine, ToolPaths().probe, "post", std::to_string(message), std::to_string(wParam), "0"}, 20s);
    const auto at = r.output.find("posted ");
    if (at == std::string::npos) return std::nullopt;
    const long long ms = std::stoll(r.output.substr(at + 7));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

class Wake : public Connected {};

TEST_F(Wake, ResumeRedialsASilentConnectionAtOnce) {
    constexpr unsigned kPowerBroadcast = 0x218;  // WM_POWERBROADCAST
    constexpr unsigned long long kResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC
    // The connection from before the sleep stays open but nothing answers on it.
    mac.peer->SilenceCurrent();
    const int accepted = mac.peer->Snapshot().accepted;

    const auto posted = PostToWindow(kPowerBroadcast, kResumeAutomatic);
    ASSERT_TRUE(posted) << "probe could not post";
    // Bounded below the read deadline: the redial did not wait for it.
    ASSERT_TRUE(mac.peer->WaitFor([](const tools::PeerRecord& r) { return r.welcomed >= 2; }, 3500ms))
        << program.Log();
    const auto welcomed = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(welcomed - *posted).count();
    std::printf("resume to connected: %lld ms\n", static_cast<long long>(ms));
    RecordProperty("resume_to_connected_ms", std::to_string(ms));

    EXPECT_EQ(mac.peer->Snapshot().accepted, accepted + 1);
    EXPECT_TRUE(mac.peer->WaitFor([](const tools::PeerRecord& r) { return r.closed >= 1; }, 10s)) << "old one closed";
    EXPECT_NE(program.Log().find("menghubungkan ulang: bangun dari tidur"), std::string::npos) << program.Log();
    EXPECT_TRUE(program.WaitStatus("Terhubung").Text(app::idStatus).starts_with("Terhubung"));
}

}  // namespace
}  // namespace e2e
