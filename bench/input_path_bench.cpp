// The input path end to end: from the server writing a Move frame on loopback
// to the injector's MoveTo call, beside a raw loopback socket's one-way time for
// the same bytes, measured in the same run. The client side is what the runner's
// read loop does after Welcome: Conn::Recv, then Session::Handle.
//
// Prints p50 and p99 of both and their ratio. Not a Google Benchmark: the figure
// is a latency distribution, not a throughput.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/net.h"
#include "client/session.h"
#include "protocol/conn.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmup = 2000;
constexpr int kSamples = 20000;

// Stamps the moment each event arrives and lets the writer wait for it.
class Arrivals {
public:
    void Arrived() {
        const auto now = Clock::now();
        std::lock_guard lock(mu_);
        last_ = now;
        ++count_;
        cv_.notify_one();
    }
    Clock::time_point WaitFor(int n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return count_ >= n; });
        return last_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
    Clock::time_point last_;
};

class StampingInjector : public client::Injector {
public:
    explicit StampingInjector(Arrivals& a) : arrivals_(a) {}
    void Button(std::uint8_t, bool) override {}
    client::Desktop GetDesktop() override { return {{0, 0, 1920, 1080}, {{0, 0, 1920, 1080}}}; }
    void Key(client::ScanKey, bool) override {}
    void MoveTo(const client::Desktop&, std::int32_t, std::int32_t) override { arrivals_.Arrived(); }
    void Wheel(std::int16_t, std::int16_t) override {}

private:
    Arrivals& arrivals_;
};

struct Pair {
    base::TcpStream server;  // the writing side
    base::TcpStream client;  // the reading side
};

Pair Connect() {
    auto l = base::TcpListener::Listen("127.0.0.1", 0);
    if (!l) {
        std::fprintf(stderr, "listen: %s\n", l.error().Message().c_str());
        std::exit(1);
    }
    auto c = base::TcpStream::Dial(base::Context::Root(), "127.0.0.1:" + std::to_string(l->Port()),
                                   std::chrono::seconds(3));
    auto s = l->Accept();
    if (!c || !s) {
        std::fprintf(stderr, "connect failed\n");
        std::exit(1);
    }
    (void)c->SetNoDelay(true);
    (void)s->SetNoDelay(true);
    return {std::move(*s), std::move(*c)};
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
    double p50, p99;
};

Percentiles Summarise(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Writes each frame, waits until the reading side reports it, records the time.
template <class WaitArrival>
std::vector<double> Measure(base::TcpStream& server, const std::vector<std::uint8_t>& frame,
                            WaitArrival waitArrival) {
    std::vector<double> out;
    out.reserve(kSamples);
    for (int i = 1; i <= kWarmup + kSamples; ++i) {
        const auto t0 = Clock::now();
        if (!server.WriteAll(frame)) std::exit(1);
        const auto t1 = waitArrival(i);
        if (i > kWarmup) out.push_back(Micros(t1 - t0));
    }
    return out;
}

std::vector<double> RawLoopback(const std::vector<std::uint8_t>& frame) {
    Pair p = Connect();
    Arrivals arrivals;
    std::jthread reader([&] {
        std::vector<std::uint8_t> buf(frame.size());
        for (int i = 0; i < kWarmup + kSamples; ++i) {
            std::size_t got = 0;
            while (got < buf.size()) {
                auto n = p.client.Read(std::span(buf).subspan(got));
                if (!n) return;
                got += *n;
            }
            arrivals.Arrived();
        }
    });
    return Measure(p.server, frame, [&](int n) { return arrivals.WaitFor(n); });
}

std::vector<double> InputPath() {
    Pair p = Connect();
    Arrivals arrivals;
    StampingInjector inj(arrivals);
    auto conn = protocol::NewConn(std::move(p.client));
    conn->ReadTimeout = std::chrono::seconds(4);
    conn->WriteTimeout = std::chrono::seconds(4);
    client::Session session(
        &inj, nullptr, [&](const protocol::Message& m) { return conn->Send(m); }, nullptr, client::kEdgeLeft,
        1.0f, nullptr, base::Logf());
    // Enter first so that moves are applied; its own MoveTo is arrival 0.
    (void)session.Handle(protocol::Enter{32768});
    std::jthread reader([&] {
        for (int i = 0; i < kWarmup + kSamples; ++i) {
            auto m = conn->Recv();
            if (!m) return;
            (void)session.Handle(*m);
        }
    });
    // Alternate right and left so the pointer never reaches an edge.
    const auto right = protocol::Frame(protocol::Move{1, 0});
    const auto left = protocol::Frame(protocol::Move{-1, 0});
    std::vector<double> out;
    out.reserve(kSamples);
    for (int i = 1; i <= kWarmup + kSamples; ++i) {
        const auto& f = (i % 2) ? right : left;
        const auto t0 = Clock::now();
        if (!p.server.WriteAll(f)) std::exit(1);
        const auto t1 = arrivals.WaitFor(i + 1);
        if (i > kWarmup) out.push_back(Micros(t1 - t0));
    }
    return out;
}

}  // namespace

int main() {
    const auto frame = protocol::Frame(protocol::Move{1, 0});
    auto raw = RawLoopback(frame);
    auto path = InputPath();
    const Percentiles r = Summarise(raw);
    const Percentiles q = Summarise(path);
    std::printf("samples %d (after %d warm-up), %zu-byte Move frame over loopback\n", kSamples, kWarmup,
                frame.size());
    std::printf("raw loopback one-way   p50 %8.2f us   p99 %8.2f us\n", r.p50, r.p99);
    std::printf("Move frame to MoveTo   p50 %8.2f us   p99 %8.2f us\n", q.p50, q.p99);
    std::printf("ratio                  p50 %8.2f      p99 %8.2f\n", q.p50 / r.p50, q.p99 / r.p99);
    return 0;
}
