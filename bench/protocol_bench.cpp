// Framing and decoding costs of the hottest message, Move, with heap
// allocations per message counted by replacing the global operator new.
#include <benchmark/benchmark.h>

#include "protocol/conn.h"
#include "protocol/protocol.h"

#include "alloc_count.h"

namespace {

void PublishAllocs(benchmark::State& state, std::uint64_t before, std::uint64_t messages) {
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(gAllocs.load() - before) / static_cast<double>(messages));
}

void BM_FrameMove(benchmark::State& state) {
    std::int16_t dx = 0;
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        std::vector<std::uint8_t> f = protocol::Frame(protocol::Move{++dx, -3});
        benchmark::DoNotOptimize(f.data());
    }
    PublishAllocs(state, before, state.iterations());
}
BENCHMARK(BM_FrameMove);

void BM_ReadMoveStream(benchmark::State& state) {
    // 64 Ki frames of 9 bytes each: many buffer refills per pass.
    constexpr std::size_t kFrames = 65536;
    std::vector<std::uint8_t> stream;
    stream.reserve(kFrames * 9);
    for (std::size_t i = 0; i < kFrames; ++i) {
        auto f = protocol::Frame(protocol::Move{static_cast<std::int16_t>(i), -1});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    protocol::MemorySource src(stream);
    protocol::BufReader br(src);
    std::size_t inPass = 0;
    std::int64_t sum = 0;
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        if (inPass == kFrames) {
            src.Reset();
            inPass = 0;
        }
        auto m = protocol::ReadMessage(br);
        if (!m) {
            state.SkipWithError(m.error().Message().c_str());
            break;
        }
        sum += std::get<protocol::Move>(*m).DX;
        ++inPass;
    }
    benchmark::DoNotOptimize(sum);
    PublishAllocs(state, before, state.iterations());
}
BENCHMARK(BM_ReadMoveStream);

void BM_UnmarshalMove(benchmark::State& state) {
    const std::vector<std::uint8_t> payload{0x20, 0x05, 0x00, 0xFD, 0xFF};
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        auto m = protocol::Unmarshal(payload);
        benchmark::DoNotOptimize(m);
    }
    PublishAllocs(state, before, state.iterations());
}
BENCHMARK(BM_UnmarshalMove);

}  // namespace

BENCHMARK_MAIN();
