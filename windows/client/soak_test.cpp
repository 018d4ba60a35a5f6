// Soak: many connect -> handshake -> drop cycles of the real runner against the
// stand-in server, with the process's open descriptors (handles on Windows),
// threads and resident memory taken after a warm-up and at the end. Every
// attempt must give back what it took. CI runs a short soak (shorter under
// Wine, where each cycle costs more); QUORVANE_SOAK_CYCLES asks for more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/process_usage.h"

#include "client/runner_fixture.h"
#include "tools/raw_peer.h"

namespace client::testing {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr int kDefaultCycles = 100;
constexpr int kWarmUp = 20;
#else
constexpr int kDefaultCycles = 500;
constexpr int kWarmUp = 50;
#endif
constexpr int kMaxCycles = 1000000;
// What one cycle may take at most on a loaded machine; the whole soak is
// bounded by cycles times this.
constexpr auto kCycleBound = 5s;

int cyclesWanted() {
    const char* env = std::getenv("QUORVANE_SOAK_CYCLES");
    if (env == nullptr || *env == '\0') return kDefaultCycles;
    const int n = std::atoi(env);
    return n < kWarmUp + 1 ? kWarmUp + 1 : n > kMaxCycles ? kMaxCycles : n;
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class Soak : public RunnerTest {
protected:
    // Waits until the runner holds connection `n` and has had a moment to start
    // its tasks, so that both measurements find the same tasks alive.
    bool settled(tools::RawPeer& peer, int n) {
        if (!peer.WaitFor([n](const auto& r) { return r.welcomed >= n; }, kCycleBound)) return false;
        const bool up = WaitStatus([](const Status& s) { return s.State == StateConnected; }, kCycleBound).State ==
                        StateConnected;
        std::this_thread::sleep_for(200ms);
        return up;
    }
};

TEST_F(Soak, ConnectHandshakeDropCyclesGiveEverythingBack) {
    const int cycles = cyclesWanted();
    timing_.retry = 1ms;  // the pause is not what is soaked
    timing_.io = 4s;
    timing_.ping = 1h;  // no keep-alive traffic inside a cycle
    auto r = tools::RawPeer::Start({});
    ASSERT_TRUE(r) << r.error().Message();
    auto& peer = **r;
    Config cfg = MakeConfig(peer.Addr(), "kunci-uji", "Mac Uji");
    Options o = MakeOptions(cfg);
    // The fixture keeps every log line and status snapshot; here they would be
    // the test's own growth, so lines are only counted and changes not taken.
    std::atomic<long> lines{0};
    o.Logf = base::Logf([&lines](std::string_view) { lines.fetch_add(1, std::memory_order_relaxed); });
    o.OnChange = nullptr;
    Start(std::move(o));

    base::ProcessUsage start;
    const auto began = Clock::now();
    for (int i = 1; i <= cycles; ++i) {
        ASSERT_TRUE(peer.WaitFor([i](const auto& rec) { return rec.welcomed >= i; }, kCycleBound))
            << "cycle " << i << " never got its Welcome";
        if (i == kWarmUp) {
            ASSERT_TRUE(settled(peer, i));
            start = base::CurrentUsage();
        }
        peer.CloseConn();
        ASSERT_TRUE(peer.WaitFor([i](const auto& rec) { return rec.closed >= i; }, kCycleBound));
    }
    ASSERT_TRUE(settled(peer, cycles + 1));
    const base::ProcessUsage end = base::CurrentUsage();
    EXPECT_GE(lines.load(), cycles);
    const double secs = std::chrono::duration<double>(Clock::now() - began).count();

    std::printf("soak: %d cycles in %.1f s; handles %ld -> %ld, threads %ld -> %ld, resident %ld -> %ld KiB\n",
                cycles, secs, start.handles, end.handles, start.threads, end.threads, start.residentKiB,
                end.residentKiB);
    RecordProperty("cycles", cycles);
    RecordProperty("handles_start", static_cast<int>(start.handles));
    RecordProperty("handles_end", static_cast<int>(end.handles));
    RecordProperty("threads_start", static_cast<int>(start.threads));
    RecordProperty("threads_end", static_cast<int>(end.threads));
    RecordProperty("resident_kib_start", static_cast<int>(start.residentKiB));
    RecordProperty("resident_kib_end", static_cast<int>(end.residentKiB));

    // Measured at the same point of a connection, so no task or socket may be
    // left over from the cycles between. (Wine counts no handles: 0 -> 0 there.)
    ASSERT_GE(start.handles, 0);
    ASSERT_GE(start.threads, 0);
    EXPECT_EQ(end.handles, start.handles);
    EXPECT_EQ(end.threads, start.threads);
    // The allocator keeps some memory for reuse; growth with the cycles is a leak.
    if (!kSanitized) {
        EXPECT_LE(end.residentKiB - start.residentKiB, 4096) << "resident memory grew";
    }
    EXPECT_EQ(peer.Snapshot().withKey, cycles + 1);
}

}  // namespace
}  // namespace client::testing

