// Server discovery: listens for the servers' UDP beacons and keeps the table of
// servers seen lately.
#include "client/discovery.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/net.h"
#include "protocol/protocol.h"

namespace client {

namespace {

constexpr std::size_t kBeaconBuffer = 2048;

// "::ffff:192.168.1.20" -> "192.168.1.20"; anything else unchanged.
std::string_view reduceMapped(std::string_view ip) {
    constexpr std::string_view prefix = "::ffff:";
    if (ip.size() <= prefix.size()) return ip;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(ip[i])) != prefix[i]) return ip;
    }
    std::string_view rest = ip.substr(prefix.size());
    // Only the dotted form is an embedded IPv4 address.
    if (rest.find('.') == std::string_view::npos || rest.find(':') != std::string_view::npos) return ip;
    return rest;
}

}  // namespace

std::string FoundAddr(std::string_view ip, std::uint16_t port) {
    return base::JoinHostPort(reduceMapped(ip), port);
}

Discovery::Discovery(int port, DiscoveryTiming timing, MonoClock now, StatusBoard& status, OnBeacon onBeacon)
    : port_(port == 0 ? kDefaultDiscoveryPort : port),
      timing_(timing),
      now_(std::move(now)),
      status_(status),
      onBeacon_(std::move(onBeacon)) {}

std::chrono::steady_clock::time_point Discovery::now() const {
    return now_ ? now_() : std::chrono::steady_clock::now();
}

void Discovery::discover(const base::Context& ctx) {
    const int port = port_;

    base::UdpSocket sock;
    for (;;) {
        base::Result<base::UdpSocket> bound =
            port > 65535 ? base::Result<base::UdpSocket>(base::Fail(base::Error("port di luar rentang")))
                         : base::UdpSocket::Bind(static_cast<std::uint16_t>(port));
        if (bound) {
            sock = std::move(*bound);
            break;
        }
        if (ctx.Done()) return;
        const std::string text =
            "Pencarian otomatis tidak tersedia (UDP " + std::to_string(port) + "): " + bound.error().Message();
        status_.Set([&](client::Status& s) { s.Discovery = text; });
        if (ctx.Wait(timing_.retry)) return;
    }
    status_.Set([](client::Status& s) { s.Discovery.clear(); });

    // The closer: a blocked read ends when the runner's context is cancelled.
    base::Context::Registration closer = ctx.OnCancel([&sock] { sock.Close(); });
    std::jthread expiry([this, ctx] { watchExpiry(ctx); });

    std::vector<std::uint8_t> buf(kBeaconBuffer);
    while (!ctx.Done()) {
        auto dg = sock.RecvFrom(buf);
        if (!dg) {
            if (ctx.Done()) return;
            if (ctx.Wait(timing_.readPause)) return;
            continue;
        }
        auto beacon = protocol::DecodeBeacon(std::span<const std::uint8_t>(buf.data(), dg->size));
        if (!beacon || beacon->Port == 0) continue;
        Found f{beacon->Name, FoundAddr(dg->senderIP, beacon->Port), now()};
        bool isNew = false;
        {
            std::lock_guard g(mu_);
            isNew = !found_.contains(f.Addr);
            found_[f.Addr] = f;
            if (isNew) {
                addedFlag_ = true;
                added_.notify_all();
            }
        }
        if (onBeacon_) onBeacon_(f, isNew);
    }
}

void Discovery::watchExpiry(const base::Context& ctx) {
    // A refreshed entry only expires later, so the watcher need not hear of
    // it: at the old time it finds nothing expired and waits for the next.
    std::unique_lock lock(mu_);
    while (!ctx.Done()) {
        auto deadline = std::chrono::steady_clock::time_point::max();
        if (!found_.empty()) {
            auto earliest = found_.begin()->second.Seen;
            for (const auto& [addr, f] : found_) earliest = std::min(earliest, f.Seen);
            // The ages are on `now()`, which tests may replace; the wait is on
            // the steady clock, for as long as is left.
            const auto left = earliest + timing_.expiry - now();
            deadline = std::chrono::steady_clock::now() + left + std::chrono::milliseconds(1);
        }
        addedFlag_ = false;
        if (ctx.WaitUntil(lock, added_, deadline, [this] { return addedFlag_; })) continue;
        if (ctx.Done()) return;
        if (!expireLocked(now())) continue;
        lock.unlock();
        status_.Changed();
        lock.lock();
    }
}

bool Discovery::expireLocked(std::chrono::steady_clock::time_point t) {
    const auto before = found_.size();
    std::erase_if(found_, [&](const auto& entry) { return t - entry.second.Seen > timing_.expiry; });
    return found_.size() != before;
}

std::vector<Found> Discovery::List() {
    const auto t = now();
    std::vector<Found> list;
    std::lock_guard g(mu_);
    expireLocked(t);
    for (const auto& [addr, f] : found_) list.push_back(f);
    std::sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
        if (a.Name != b.Name) return a.Name < b.Name;
        return a.Addr < b.Addr;
    });
    return list;
}

}  // namespace client
