/*
 * Runs a minimal control server that serves one connection at a time on one accept thread: any
 * Hello gets a Welcome with the configured key, an optional one-shot action then gets raw access
 * to the stream, and afterwards Pings get Pongs. mu_ guards current_, act_ and every write, so
 * Send and CloseConn from other threads reach the connection being served.
 */
#include "tools/raw_peer.h"

#include <utility>
#include <vector>

namespace tools {

base::Result<void> RawWire::Send(const protocol::Message& m) {
    auto f = protocol::Frame(m);
    return s_.WriteAll(f);
}

base::Result<void> RawWire::SendRaw(std::span<const std::uint8_t> bytes) { return s_.WriteAll(bytes); }

// Drains incoming bytes until a read fails; true for a failure other than a timeout, such as the
// client closing, false when the bound passes first.
bool RawWire::WaitClosed(std::chrono::milliseconds bound) {
    const auto deadline = base::Clock::now() + bound;
    std::vector<std::uint8_t> sink(4096);
    while (!stop_.Done() && base::Clock::now() < deadline) {
        s_.SetReadDeadline(deadline);
        auto n = s_.Read(sink);
        if (!n) return !n.error().Is(base::kTimeout);
    }
    return false;
}

base::Result<std::unique_ptr<RawPeer>> RawPeer::Start(RawPeerOptions opt) {
    std::unique_ptr<RawPeer> p(new RawPeer(std::move(opt)));
    // Port 0 lets the system choose; addr_ records the real port.
    auto l = base::TcpListener::Listen(p->opt_.host, 0);
    if (!l) return base::Fail(l.error());
    p->listener_ = std::move(*l);
    p->addr_ = base::JoinHostPort(p->opt_.host, p->listener_.Port());
    p->task_ = std::jthread([raw = p.get()] { raw->acceptLoop(); });
    return p;
}

RawPeer::~RawPeer() { Stop(); }

void RawPeer::Stop() {
    // stop_ is cancelled first, so the accept loop returns rather than retrying when the closed
    // listener makes Accept fail.
    stop_.Cancel();
    listener_.Close();
    {
        std::lock_guard g(mu_);
        if (current_ != nullptr) current_->Close();
    }
    if (task_.joinable()) task_.join();
}

std::string RawPeer::Addr() const { return addr_; }

void RawPeer::SetAct(Act act) {
    std::lock_guard g(mu_);
    act_ = std::move(act);
}

base::Result<void> RawPeer::Send(const protocol::Message& m) {
    auto f = protocol::Frame(m);
    std::lock_guard g(mu_);
    if (current_ == nullptr) return base::Fail(base::Error("tidak ada koneksi"));
    return current_->WriteAll(f);
}

void RawPeer::CloseConn() {
    std::lock_guard g(mu_);
    if (current_ != nullptr) current_->Close();
}

void RawPeer::acceptLoop() {
    while (!stop_.Done()) {
        auto s = listener_.Accept();
        if (!s) {
            if (stop_.Done()) return;
            // Other accept failures are retried after 10 ms, ending early if Stop comes meanwhile.
            if (stop_.Wait(std::chrono::milliseconds(10))) return;
            continue;
        }
        rec_.Update([](RawPeerRecord& r) { ++r.accepted; });
        {
            std::lock_guard g(mu_);
            current_ = &*s;
        }
        if (stop_.Done()) s->Close();  // Stop may have looked before current_ was set
        serve(*s);
        {
            // current_ is cleared under the lock before s is destroyed, so Send and CloseConn
            // never use a stream that is gone.
            std::lock_guard g(mu_);
            current_ = nullptr;
        }
        s->Close();
        rec_.Update([](RawPeerRecord& r) { ++r.closed; });
    }
}

void RawPeer::serve(base::TcpStream& s) {
    (void)s.SetNoDelay(true);
    protocol::TcpSource src(s);
    protocol::BufReader br(src);
    auto hello = protocol::ReadMessage(br);
    if (!hello) return;
    const auto* h = std::get_if<protocol::Hello>(&*hello);
    if (h == nullptr) return;
    const bool withKey = !h->PairKey.empty();
    protocol::Welcome w;
    w.PairKey = opt_.pairKey;
    w.ReturnEdge = opt_.returnEdge;
    w.Speed = opt_.speed;
    {
        auto f = protocol::Frame(w);
        std::lock_guard g(mu_);
        if (!s.WriteAll(f)) return;
    }
    rec_.Update([&](RawPeerRecord& r) {
        ++r.welcomed;
        r.withKey += withKey ? 1 : 0;
    });

    Act act;
    {
        std::lock_guard g(mu_);
        // exchange takes the action out, so it runs for one connection only.
        act = std::exchange(act_, nullptr);
    }
    if (act) {
        RawWire wire(s, stop_);
        act(wire);
        // Clears any read deadline the action set through RawWire, so the Ping loop below waits
        // without limit.
        s.SetReadDeadline(base::Clock::time_point::max());
        rec_.Update([](RawPeerRecord& r) { ++r.acts; });
    }
    // Healthy from here on: Pong for Ping, everything else read and dropped.
    for (;;) {
        auto m = protocol::ReadMessage(br);
        if (!m) {
            // Messages of unknown type are skipped; any other read error ends the connection.
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            return;
        }
        if (const auto* p = std::get_if<protocol::Ping>(&*m)) {
            auto f = protocol::Frame(protocol::Pong{p->Seq});
            std::lock_guard g(mu_);
            if (!s.WriteAll(f)) return;
        }
    }
}

}  // namespace tools
