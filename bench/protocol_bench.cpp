// Framing and decoding costs of the hottest message, Move, with heap
// allocations per message counted by replacing the global operator new. The
// ratio of reading Moves to the same with a buffer of its own per payload is
// printed at the end; BM_ReadMoveStream fails when it allocates at all.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/conn.h"
#include "protocol/protocol.h"

#include "alloc_count.h"
#include "ratio_report.h"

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

// 64 Ki frames of 9 bytes each: many buffer refills per pass, and frames
// that straddle them.
std::vector<std::uint8_t> moveStream() {
    constexpr std::size_t kFrames = 65536;
    std::vector<std::uint8_t> stream;
    stream.reserve(kFrames * 9);
    for (std::size_t i = 0; i < kFrames; ++i) {
        auto f = protocol::Frame(protocol::Move{static_cast<std::int16_t>(i), -1});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

// Reads Moves from a replayed stream with `read` (BufReader& -> Result<Message>).
template <class Read>
void readMoves(benchmark::State& state, Read&& read, bool promisesNoAllocation) {
    const std::vector<std::uint8_t> stream = moveStream();
    protocol::MemorySource src(stream);
    protocol::BufReader br(src);
    std::int64_t sum = 0;
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        if (src.Consumed() == stream.size() && br.Buffered() == 0) src.Reset();
        auto m = read(br);
        if (!m) {
            state.SkipWithError(m.error().Message().c_str());
            break;
        }
        sum += std::get<protocol::Move>(*m).DX;
    }
    benchmark::DoNotOptimize(sum);
    const std::uint64_t allocs = gAllocs.load() - before;
    PublishAllocs(state, before, state.iterations());
    if (promisesNoAllocation && allocs != 0) {
        state.SkipWithError(("allocated " + std::to_string(allocs) + " times, promised none").c_str());
    }
}

void BM_ReadMoveStream(benchmark::State& state) {
    readMoves(state, [](protocol::BufReader& br) { return protocol::ReadMessage(br); }, true);
}
BENCHMARK(BM_ReadMoveStream);

// The anchor: each payload copied into a buffer of its own before decoding.
void BM_ReadMoveStreamOwnedPayload(benchmark::State& state) {
    readMoves(
        state,
        [](protocol::BufReader& br) -> base::Result<protocol::Message> {
            auto p = protocol::ReadPayload(br);
            if (!p) return base::Fail(p.error());
            return protocol::Unmarshal(*p);
        },
        false);
}
BENCHMARK(BM_ReadMoveStreamOwnedPayload);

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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSame run:\n");
    reporter.ratio("read + decode Move vs owned payload", "BM_ReadMoveStream", "BM_ReadMoveStreamOwnedPayload",
                   "time <= 1.0x, 0 allocs/msg");
    if (const auto* f = reporter.find("BM_ReadMoveStream"); f && f->counters.count("allocs/msg")) {
        std::printf("%-44s %g allocs/msg   aim 0\n", "read + decode Move", f->counters.at("allocs/msg"));
    }
    benchmark::Shutdown();
    return 0;
}
