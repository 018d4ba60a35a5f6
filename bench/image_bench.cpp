// A 64 MiB image over the image link on loopback, in both directions, beside a
// raw loopback copy of the same 64 MiB in the same run: the gap is what the
// framing, the 256 KiB pieces, the copies and (when receiving) the digest cost.
// The speed of each direction beside the raw copy is printed at the end. Heap
// allocations are counted: a direction that allocates for every frame fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/net.h"
#include "client/clipboard.h"
#include "client/cliptracker.h"
#include "client/image.h"
#include "client/testing.h"
#include "protocol/conn.h"

#include "alloc_count.h"
#include "ratio_report.h"

namespace {

constexpr std::size_t kImageSize = 64u << 20;
constexpr std::size_t kFramesPerImage = kImageSize / client::kImageChunkBytes;

// Publishes the allocations per image since `before` and fails the run when
// they come near one per frame (a few per image are the image's own: its
// begin and end frames, the assembled buffer, log lines).
void checkAllocs(benchmark::State& state, std::uint64_t before) {
    const double perImage =
        static_cast<double>(gAllocs.load() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["allocs/image"] = perImage;
    if (perImage >= static_cast<double>(kFramesPerImage) / 4) {
        state.SkipWithError("allocates for every frame");
    }
}

std::vector<std::uint8_t> makeImage() {
    std::vector<std::uint8_t> v(kImageSize);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

const std::vector<std::uint8_t>& image() {
    static const std::vector<std::uint8_t> img = makeImage();
    return img;
}

// Counts completed transfers so the sender can wait for the receiver.
class Counter {
public:
    void Add() {
        std::lock_guard lock(mu_);
        ++n_;
        cv_.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return n_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

void BM_RawLoopbackCopy(benchmark::State& state) {
    auto listener = base::TcpListener::Listen("127.0.0.1", 0);
    if (!listener) {
        state.SkipWithError("listen");
        return;
    }
    Counter done;
    std::jthread reader([&] {
        auto s = listener->Accept();
        if (!s) return;
        std::vector<std::uint8_t> buf(kImageSize);  // the receiver keeps the bytes, as the link does
        std::size_t got = 0;
        for (;;) {
            auto n = s->Read(std::span(buf).subspan(got));
            if (!n) return;
            got += *n;
            if (got == kImageSize) {
                got = 0;
                done.Add();
            }
        }
    });
    auto s = base::TcpStream::Dial(base::Context::Root(), base::JoinHostPort("127.0.0.1", listener->Port()),
                                   std::chrono::seconds(3));
    if (!s) {
        listener->Close();
        state.SkipWithError("dial");
        return;
    }
    (void)s->SetNoDelay(true);
    const auto& img = image();
    int sent = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off < img.size(); off += client::kImageChunkBytes) {
            (void)s->WriteAll(std::span(img).subspan(off, client::kImageChunkBytes));
        }
        done.WaitFor(++sent);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
    s->Close();
    listener->Close();
}
BENCHMARK(BM_RawLoopbackCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server side of the link, enough for the benchmark: accepts one link,
// answers FAuth, assembles incoming images and can send one.
class BenchServer {
public:
    BenchServer() {
        auto l = base::TcpListener::Listen("127.0.0.1", 0);
        if (!l) return;
        listener_ = std::move(*l);
        task_ = std::jthread([this] { serve(); });
    }
    ~BenchServer() {
        listener_.Close();
        if (auto c = conn()) c->Close();
    }
    std::string Addr() const { return base::JoinHostPort("127.0.0.1", listener_.Port()); }
    std::shared_ptr<protocol::Conn> conn() {
        std::lock_guard lock(mu_);
        return conn_;
    }
    Counter received;

private:
    void serve() {
        auto s = listener_.Accept();
        if (!s) return;
        auto c = protocol::NewConn(std::move(*s));
        if (!c->Recv()) return;  // FAuth
        {
            std::lock_guard lock(mu_);
            conn_ = c;
        }
        (void)c->Send(protocol::FAuthOK{});
        // The bytes are kept, as a receiver does; image data is taken straight
        // from the payload so that the server's own copies stay out of the figure.
        std::vector<std::uint8_t> data;
        for (;;) {
            auto p = c->RecvPayload();
            if (!p) return;
            if (p->front() == protocol::ImgData::kType) {
                data.insert(data.end(), p->begin() + 1, p->end());
                continue;
            }
            auto m = protocol::Unmarshal(*p);
            if (!m) return;
            if (auto* b = std::get_if<protocol::ImgBegin>(&*m)) {
                data.clear();
                data.reserve(b->Size);
            } else if (std::holds_alternative<protocol::ImgEnd>(*m)) {
                received.Add();
            }
        }
    }
    base::TcpListener listener_;
    std::mutex mu_;
    std::shared_ptr<protocol::Conn> conn_;
    std::jthread task_;
};

// A clipboard that only counts the images written to it.
class CountingClipboard : public client::Clipboard, public client::ImageClipboard {
public:
    base::Result<std::string> Get() override { return std::string(); }
    std::uint32_t Seq() override { return seq_; }
    base::Result<void> Set(std::string_view) override { return {}; }
    base::Result<std::vector<std::uint8_t>> GetImage() override { return std::vector<std::uint8_t>(); }
    base::Result<void> SetImage(std::span<const std::uint8_t> png) override {
        bytes_ = png.size();
        ++seq_;
        written.Add();
        return {};
    }
    Counter written;

private:
    std::uint32_t seq_ = 1;
    std::size_t bytes_ = 0;
};

// The client's image link against the bench server, as the runner runs it.
struct LinkSetup {
    BenchServer server;
    CountingClipboard clip;
    client::clipTracker tracker{&clip};
    client::testing::ImageLinkAt dialer{server.Addr()};
    client::ImageLink image{&tracker, dialer, {}, {}};
    base::Context ctx = base::Context::Root().Child();
    std::jthread task;

    bool Open() {
        task = std::jthread([this] { image.runFileLink(ctx, "127.0.0.1:1", "bench", "kunci"); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!image.Current()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    ~LinkSetup() { ctx.Cancel(); }  // ends the task, which closes the link
};

void BM_ImageLinkSend(benchmark::State& state) {
    LinkSetup link;
    if (!link.Open()) {
        state.SkipWithError("dial");
        return;
    }
    const auto& img = image();
    int sent = 0;
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        link.image.sendImage(img);
        link.server.received.WaitFor(++sent);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
    checkAllocs(state, before);
}
BENCHMARK(BM_ImageLinkSend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageLinkReceive(benchmark::State& state) {
    LinkSetup link;
    if (!link.Open()) {
        state.SkipWithError("dial");
        return;
    }
    while (!link.server.conn()) std::this_thread::yield();
    const auto& img = image();
    int got = 0;
    std::uint32_t id = 1;
    const std::uint64_t before = gAllocs.load();
    for (auto _ : state) {
        auto c = link.server.conn();
        (void)c->Send(protocol::ImgBegin{id, img.size(), "image/png"});
        for (std::size_t off = 0; off < img.size(); off += client::kImageChunkBytes) {
            (void)c->SendImgData(std::span(img).subspan(off, client::kImageChunkBytes));
        }
        (void)c->Send(protocol::ImgEnd{id});
        id += 2;
        link.clip.written.WaitFor(++got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
    checkAllocs(state, before);
}
BENCHMARK(BM_ImageLinkReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

// What receiving spends beyond the transfer: the clip tracker's digest of the
// whole image, which it keeps to recognise the image when it comes back.
void BM_ImageDigest(benchmark::State& state) {
    const auto& img = image();
    for (auto _ : state) {
        auto d = base::Sha256(img);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ImageDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under any receiver: 64 MiB of memory the process did not have
// before, written once (the page faults of a fresh allocation). A received
// image lives in such memory; the raw copy above reuses one buffer.
void BM_FreshImageMemory(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[kImageSize]);
        benchmark::DoNotOptimize(fresh.get());
        std::memset(fresh.get(), 1, kImageSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_FreshImageMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSame run, beside the raw loopback copy:\n");
    reporter.speed("64 MiB image sent over the link", "BM_ImageLinkSend/real_time", "BM_RawLoopbackCopy/real_time",
                   ">= 0.5x");
    reporter.speed("64 MiB image received over the link", "BM_ImageLinkReceive/real_time",
                   "BM_RawLoopbackCopy/real_time", ">= 0.5x");
    reporter.speed("  fresh 64 MiB written once (its floor)", "BM_FreshImageMemory/real_time",
                   "BM_RawLoopbackCopy/real_time", "-");
    benchmark::Shutdown();
    return 0;
}
