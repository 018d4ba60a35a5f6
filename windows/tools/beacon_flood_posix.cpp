/*
 * Sends a burst of UDP beacons to one loopback port, each from its own socket bound to a different
 * 127.1.x.y source, so a listener sees as many distinct senders as asked for. FloodSource maps a
 * sender index to that address, and BeaconFlood walks the indices, opening, binding and sending
 * once per index.
 */
#include "tools/beacon_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd_posix.h"
#include "protocol/protocol.h"

namespace tools {

namespace {


base::Error sysError(const char* what) { return base::Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

std::string FloodSource(int i) {
    // 250 hosts per third byte, at most 250 * 255 senders.
    return "127.1." + std::to_string((i / 250) % 255) + "." + std::to_string(i % 250 + 1);
}

base::Result<int> BeaconFlood(std::uint16_t port, int senders, const std::string& name, std::uint16_t announcePort) {
    const auto beacon = protocol::EncodeBeacon(name, announcePort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sent = 0;
    // The cap of 250 * 255 stops before the third byte would wrap back to 0 and repeat the address
    // of sender 0.
    for (int i = 0; i < senders && i < 250 * 255; ++i) {
        base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return base::Fail(sysError("socket"));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, FloodSource(i).c_str(), &from.sin_addr) != 1) return base::Fail(sysError("inet_pton"));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return base::Fail(sysError("bind"));
        if (::sendto(fd.get(), beacon.data(), beacon.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return base::Fail(sysError("sendto"));
        ++sent;
    }
    return sent;
}

}  // namespace tools
