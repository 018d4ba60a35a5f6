// Server discovery: listens for the servers' UDP beacons, keeps the table of
// servers seen lately, and follows the chosen server when it moves.
#include <algorithm>
#include <cctype>
#include <vector>

#include "base/format.h"
#include "base/net.h"
#include "client/runner.h"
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

std::string foundAddr(std::string_view ip, std::uint16_t port) {
    return base::JoinHostPort(reduceMapped(ip), port);
}

std::chrono::steady_clock::time_point Runner::now() const {
    return opt.timing.now ? opt.timing.now() : std::chrono::steady_clock::now();
}

void Runner::discover(const base::Context& ctx) {
    const int port = opt.DiscoveryPort == 0 ? kDefaultDiscoveryPort : opt.DiscoveryPort;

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
        setStatus([&](client::Status& s) { s.Discovery = text; });
        if (ctx.Wait(opt.timing.discoveryRetry)) return;
    }
    setStatus([](client::Status& s) { s.Discovery.clear(); });

    // The closer: a blocked read ends when the runner's context is cancelled.
    base::Context::Registration closer = ctx.OnCancel([&sock] { sock.Close(); });

    std::vector<std::uint8_t> buf(kBeaconBuffer);
    while (!ctx.Done()) {
        auto dg = sock.RecvFrom(buf);
        if (!dg) {
            if (ctx.Done()) return;
            if (ctx.Wait(opt.timing.discoveryReadPause)) return;
            continue;
        }
        auto beacon = protocol::DecodeBeacon(std::span<const std::uint8_t>(buf.data(), dg->size));
        if (!beacon || beacon->Port == 0) continue;
        const std::string addr = foundAddr(dg->senderIP, beacon->Port);

        bool isNew = false, followed = false;
        {
            std::lock_guard g(mu);
            isNew = !found.contains(addr);
            found[addr] = Found{beacon->Name, addr, now()};
            // A server that keeps its name but got a new address is followed,
            // but never away from a live connection. A typed address (no name)
            // is never moved by a nameless beacon.
            if (!cfg.Server.empty() && !cfg.ServerName.empty() && beacon->Name == cfg.ServerName &&
                cfg.Server != addr && !conn) {
                logf("alamat %s berubah: %s -> %s", beacon->Name, cfg.Server, addr);
                cfg.Server = addr;
                saveLocked();
                followed = true;
            }
        }
        if (isNew || followed) {
            poke();
            changed();
        }
    }
}

std::vector<Found> Runner::foundListLocked() {
    const auto t = now();
    std::vector<Found> list;
    for (auto it = found.begin(); it != found.end();) {
        if (t - it->second.Seen > opt.timing.foundExpiry) {
            it = found.erase(it);
        } else {
            list.push_back(it->second);
            ++it;
        }
    }
    std::sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
        if (a.Name != b.Name) return a.Name < b.Name;
        return a.Addr < b.Addr;
    });
    return list;
}

}  // namespace client
