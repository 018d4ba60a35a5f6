// Handle of a Move through the session, with an injector that does nothing:
// nanoseconds per message and heap allocations per message (expected 0).
#include <benchmark/benchmark.h>

#include "client/session.h"

#include "alloc_count.h"

namespace {

class NoopInjector : public client::Injector {
public:
    void Button(std::uint8_t, bool) override {}
    client::Desktop GetDesktop() override {
        return {{-1920, 0, 1920, 1080}, {{-1920, 0, 0, 1080}, {0, 0, 1920, 1080}}};
    }
    void Key(client::ScanKey, bool) override {}
    void MoveTo(const client::Desktop& d, std::int32_t x, std::int32_t y) override {
        benchmark::DoNotOptimize(d.Normalize(x, y));
        ++moves;
    }
    void Wheel(std::int16_t, std::int16_t) override {}
    std::size_t moves = 0;
};

// Moves back and forth in the middle of a two-monitor desktop; `step` sets how
// often a whole pixel changes (speed 1: every message injects).
void runMoves(benchmark::State& state, float speed, std::int16_t step) {
    NoopInjector inj;
    auto session = client::newSession(
        &inj, nullptr, [](const protocol::Message&) -> base::Result<void> { return {}; }, nullptr,
        client::kEdgeLeft, speed, nullptr, base::Logf());
    (void)session->Handle(protocol::Enter{32768});
    const protocol::Message fwd = protocol::Move{step, 1};
    const protocol::Message back = protocol::Move{static_cast<std::int16_t>(-step), -1};
    inj.moves = 0;
    const std::size_t before = gAllocs.load();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session->Handle((n++ & 1) ? back : fwd));
    }
    const std::size_t allocs = gAllocs.load() - before;
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(n));
    state.counters["injects/msg"] = benchmark::Counter(static_cast<double>(inj.moves) / static_cast<double>(n));
    if (allocs != 0) state.SkipWithError("Move allocated on the heap");
}

void BM_SessionMove(benchmark::State& state) { runMoves(state, 1.0f, 5); }
void BM_SessionMoveSubPixel(benchmark::State& state) { runMoves(state, 0.1f, 1); }

// A key press and its release, through the table and the held-key map.
void BM_SessionKeyPressRelease(benchmark::State& state) {
    NoopInjector inj;
    auto session = client::newSession(
        &inj, nullptr, [](const protocol::Message&) -> base::Result<void> { return {}; }, nullptr,
        client::kEdgeLeft, 1.0f, nullptr, base::Logf());
    (void)session->Handle(protocol::Enter{0});
    const protocol::Message down = protocol::Key{0x04, true, 0};
    const protocol::Message up = protocol::Key{0x04, false, 0};
    const std::size_t before = gAllocs.load();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session->Handle(down));
        benchmark::DoNotOptimize(session->Handle(up));
        n += 2;
    }
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(gAllocs.load() - before) / static_cast<double>(n));
}

}  // namespace

BENCHMARK(BM_SessionMove);
BENCHMARK(BM_SessionMoveSubPixel);
BENCHMARK(BM_SessionKeyPressRelease);
BENCHMARK_MAIN();
