// Address lookup and naming. getaddrinfo, inet_pton and inet_ntop work alike
// over BSD sockets and Winsock; only their headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/net.h"
#include "base/net_internal.h"

namespace base::netdetail {

namespace {

// Wraps a getaddrinfo result code as a kSystem error that keeps rc, with the text "prefix: lookup
// host: reason".
Error lookupError(const std::string& prefix, const std::string& host, int rc) {
    return Error(kSystem, prefix + ": lookup " + host + ": " + LookupFailureText(rc), rc);
}

// A TCP lookup for both IPv4 and IPv6. With passive set, AI_PASSIVE makes an empty host, passed as
// null, yield addresses for listening on all interfaces. The result code and the list head both go
// into the returned AddrInfoList.
AddrInfoList lookup(const std::string& host, const std::string& port, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    AddrInfoList out;
    out.rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &out.head);
    return out;
}

// True for literal IPv4 or IPv6 text, which getaddrinfo converts without a name query.
bool isNumericHost(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

std::string SockaddrText(const sockaddr_storage& ss) {
    char ip[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        return JoinHostPort(ip, ntohs(a.sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], ip, sizeof ip);
        } else {
            inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip);
        }
        return JoinHostPort(ip, ntohs(a.sin6_port));
    }
    return "?";
}

// Any family other than AF_INET6 is read with the IPv4 layout.
std::uint16_t SockaddrPort(const sockaddr_storage& ss) {
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(ss).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

// Frees the list only when a lookup produced one.
AddrInfoList::~AddrInfoList() {
    if (head != nullptr) freeaddrinfo(head);
}

Result<AddrInfoList> ResolveForDial(const Context& ctx, Clock::time_point deadline, const std::string& prefix,
                                    const std::string& host, const std::string& port) {
    std::optional<AddrInfoList> found;
    // Empty and literal hosts resolve at once on this thread. Only names go through
    // RunAbandonable, so ctx or the deadline can end the wait with a kCancelled or kTimeout error
    // named by prefix.
    if (host.empty() || isNumericHost(host)) {
        found.emplace(lookup(host, port, false));
    } else {
        switch (RunAbandonable<AddrInfoList>(ctx, deadline, [host, port] { return lookup(host, port, false); },
                                             found)) {
            case WaitEnd::Done: break;
            case WaitEnd::Cancelled: return Fail(CancelledError(prefix));
            case WaitEnd::TimedOut: return Fail(TimeoutError(prefix));
        }
    }
    // A lookup that finished but failed is reported with its getaddrinfo code.
    if (found->rc != 0) return Fail(lookupError(prefix, host, found->rc));
    return std::move(*found);
}

// With no context or deadline, the passive lookup runs on the caller's thread.
Result<AddrInfoList> ResolveForListen(const std::string& prefix, const std::string& host, const std::string& port) {
    AddrInfoList found = lookup(host, port, true);
    if (found.rc != 0) return Fail(lookupError(prefix, host, found.rc));
    return found;
}

// Tries each address in list order through connectOne, naming it "dial tcp host:port", and returns
// at the first success. A cancellation or time-out stops the loop. Otherwise the last error is
// returned, and an empty list gives "no address found".
Result<void> ConnectFirst(const AddrInfoList& addrs, const std::string& namePrefix, const ConnectOneFn& connectOne) {
    std::optional<Error> err;
    for (const addrinfo* ai = addrs.head; ai != nullptr; ai = ai->ai_next) {
        sockaddr_storage ss{};
        // The copy is bounded by sizeof ss, so an ai_addrlen larger than sockaddr_storage cannot
        // overrun it.
        std::memcpy(&ss, ai->ai_addr, std::min<std::size_t>(ai->ai_addrlen, sizeof ss));
        auto connected = connectOne(*ai, "dial tcp " + SockaddrText(ss));
        if (connected) return {};
        err = connected.error();
        if (err->Is(kCancelled) || err->Is(kTimeout)) break;
    }
    if (!err) err = Error(kSystem, namePrefix + ": no address found");
    return Fail(*err);
}

}  // namespace base::netdetail
