// Winsock. Close() from another thread shuts the socket down and closes it:
// closesocket is what Windows documents as cancelling a blocking call in
// another thread. The handle is swapped out first, so later calls on this
// object see INVALID_SOCKET instead of a handle that may have been reused.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/net.h"
#include "base/net_internal.h"
#include "base/text.h"

namespace base {

using namespace netdetail;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

constexpr microseconds kGranularity{1000};  // SO_RCVTIMEO / SO_SNDTIMEO take milliseconds
constexpr milliseconds kDialSlice{50};

// WSAStartup once per process, before the first socket.
int EnsureWinsock() {
    static const int rc = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return rc;
}

std::string WsaText(int code) {
    switch (code) {
        case WSAECONNREFUSED: return "connection refused";
        case WSAETIMEDOUT: return "i/o timeout";
        case WSAECONNRESET: return "connection reset by peer";
        case WSAECONNABORTED: return "software caused connection abort";
        case WSAENETUNREACH: return "network is unreachable";
        case WSAEHOSTUNREACH: return "no route to host";
        case WSAEADDRINUSE: return "address already in use";
        case WSAEADDRNOTAVAIL: return "cannot assign requested address";
        case WSAENETDOWN: return "network is down";
        case WSAEACCES: return "permission denied";
        case WSAENOTCONN: return "socket is not connected";
        case WSAESHUTDOWN: return "cannot send after socket shutdown";
        case WSAHOST_NOT_FOUND: return "no such host";
        case WSATRY_AGAIN: return "temporary failure in name resolution";
        case WSANOTINITIALISED: return "winsock not initialised";
        default: break;
    }
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                   nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) {
        text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    if (buf != nullptr) LocalFree(buf);
    if (text.empty()) text = "winsock error " + std::to_string(code);
    return text;
}

Error WsaError(const std::string& prefix, int code) {
    if (code == WSAECONNREFUSED) return RefusedError(prefix, code);
    if (code == WSAETIMEDOUT) return Error(kTimeout, prefix + ": i/o timeout", code);
    return SystemError(prefix, code, WsaText(code));
}

std::string LocalText(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

std::string PeerText(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

// Brings the kernel's time-out in line with the deadline; see net_posix.cpp.
bool ApplyDeadline(SOCKET s, int option, KernelTimeout& current, Clock::time_point deadline, bool& expired) {
    expired = false;
    microseconds value{};
    switch (PlanTimeout(current, deadline, Clock::now(), kGranularity, value)) {
        case TimeoutStep::Keep: return true;
        case TimeoutStep::Expired: expired = true; return false;
        case TimeoutStep::Set: {
            const auto ms = std::chrono::duration_cast<milliseconds>(value).count();
            const DWORD v = static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF));
            if (setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v) != 0) return false;
            current.infinite = v == 0;
            current.value = value;
            return true;
        }
    }
    return true;
}

void SetNoDelaySocket(SOCKET s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

struct SocketGuard {
    SOCKET s = INVALID_SOCKET;
    ~SocketGuard() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    SOCKET Release() { return std::exchange(s, INVALID_SOCKET); }
};

// One connection attempt; on success `connected` holds the socket.
Result<void> ConnectOne(const Context& ctx, const addrinfo& ai, Clock::time_point deadline, const std::string& prefix,
                        SOCKET& connected) {
    SocketGuard g{socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol)};
    if (g.s == INVALID_SOCKET) return Fail(WsaError(prefix, WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(g.s, FIONBIO, &nonBlocking);
    if (connect(g.s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) return Fail(WsaError(prefix, code));
        for (;;) {
            if (ctx.Done()) return Fail(CancelledError(prefix));
            const auto now = Clock::now();
            if (now >= deadline) return Fail(TimeoutError(prefix));
            const auto slice = std::chrono::ceil<microseconds>(std::min<Clock::duration>(kDialSlice, deadline - now));
            fd_set w, e;
            FD_ZERO(&w);
            FD_ZERO(&e);
            FD_SET(g.s, &w);
            FD_SET(g.s, &e);
            timeval tv{};
            tv.tv_sec = static_cast<long>(slice.count() / 1000000);
            tv.tv_usec = static_cast<long>(slice.count() % 1000000);
            const int rc = select(0, nullptr, &w, &e, &tv);
            if (rc == SOCKET_ERROR) return Fail(WsaError(prefix, WSAGetLastError()));
            if (rc > 0) break;
        }
        int soErr = 0;
        int len = sizeof soErr;
        if (getsockopt(g.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
            soErr = WSAGetLastError();
        }
        if (soErr != 0) return Fail(WsaError(prefix, soErr));
    }
    u_long blocking = 0;
    ioctlsocket(g.s, FIONBIO, &blocking);
    connected = g.Release();
    return {};
}

Error NotStarted(const std::string& prefix, int rc) { return WsaError(prefix, rc); }

// Waits until the socket has data (or a pending connection), `closed` is set, or
// `deadline` passes. Wine does not always wake a thread blocked in accept or recv
// when another thread closes the socket (seen when a close races with the start
// of the call), so blocking waits look at the closed flag at least every 50 ms
// instead of depending on that wake-up.
enum class Readiness { Ready, Closed, Expired, Failed };

Readiness WaitReadable(SOCKET sock, const std::atomic<bool>& closed, Clock::time_point deadline) {
    for (;;) {
        if (closed.load()) return Readiness::Closed;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Readiness::Expired;
        const auto slice = std::min<Clock::duration>(deadline - now, milliseconds(50));
        const auto us = std::max<long long>(1, std::chrono::duration_cast<microseconds>(slice).count());
        timeval tv{};
        tv.tv_sec = static_cast<long>(us / 1000000);
        tv.tv_usec = static_cast<long>(us % 1000000);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        const int rc = select(0, &set, nullptr, nullptr, &tv);
        if (rc > 0) return Readiness::Ready;
        if (rc < 0) return closed.load() ? Readiness::Closed : Readiness::Failed;
    }
}

}  // namespace

namespace netdetail {
// getaddrinfo fails with WSA codes, worded here like every other Winsock error
// (gai_strerror would be the wide-character one in this UNICODE build).
std::string LookupFailureText(int rc) { return WsaText(rc); }
}  // namespace netdetail

// ---- TcpStream ----

struct TcpStream::Impl {
    std::atomic<SOCKET> sock{INVALID_SOCKET};
    std::atomic<bool> closed{false};
    AtomicDeadline readDeadline, writeDeadline;
    KernelTimeout rcv, snd;
    std::string local, remote;

    explicit Impl(SOCKET s) : sock(s), local(LocalText(s)), remote(PeerText(s)) {}
    ~Impl() { CloseNow(); }
    void CloseNow() {
        const SOCKET s = sock.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) {
            shutdown(s, SD_BOTH);
            closesocket(s);
        }
    }
    std::string Prefix(std::string_view op) const { return OpPrefix(op, local, remote); }
};

TcpStream::TcpStream() = default;
TcpStream::~TcpStream() = default;
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;

Result<TcpStream> TcpStream::Dial(const Context& ctx, std::string_view hostport, milliseconds timeout) {
    std::string host, port;
    if (!SplitHostPort(hostport, host, port)) {
        return Fail(Error(kSystem, "dial tcp " + std::string(hostport) + ": missing port in address"));
    }
    const std::string namePrefix = "dial tcp " + std::string(hostport);
    if (const int rc = EnsureWinsock(); rc != 0) return Fail(NotStarted(namePrefix, rc));
    if (ctx.Done()) return Fail(CancelledError(namePrefix));
    const Clock::time_point deadline =
        timeout > milliseconds::zero() ? Clock::now() + timeout : Clock::time_point::max();
    auto addrs = ResolveForDial(ctx, deadline, namePrefix, host, port);
    if (!addrs) return Fail(addrs.error());

    SOCKET s = INVALID_SOCKET;
    auto connected = ConnectFirst(*addrs, namePrefix, [&](const addrinfo& ai, const std::string& prefix) {
        return ConnectOne(ctx, ai, deadline, prefix, s);
    });
    if (!connected) return Fail(connected.error());
    SetNoDelaySocket(s);
    TcpStream stream;
    stream.impl_ = std::make_unique<Impl>(s);
    return stream;
}

bool TcpStream::Valid() const { return impl_ != nullptr && !impl_->closed.load(); }

Result<void> TcpStream::SetNoDelay(bool on) {
    if (!impl_ || impl_->closed.load()) return Fail(ClosedError("set tcp"));
    BOOL v = on ? TRUE : FALSE;
    if (setsockopt(impl_->sock.load(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
        return Fail(WsaError(impl_->Prefix("set"), WSAGetLastError()));
    }
    return {};
}

void TcpStream::SetReadDeadline(Clock::time_point t) {
    if (impl_) impl_->readDeadline.Set(t);
}

void TcpStream::SetWriteDeadline(Clock::time_point t) {
    if (impl_) impl_->writeDeadline.Set(t);
}

Result<std::size_t> TcpStream::Read(std::span<std::uint8_t> buf) {
    if (!impl_) return Fail(ClosedError("read tcp"));
    Impl& s = *impl_;
    if (buf.empty() && !s.closed.load()) return 0;
    for (;;) {
        const SOCKET sock = s.sock.load();
        if (s.closed.load() || sock == INVALID_SOCKET) return Fail(ClosedError(s.Prefix("read")));
        const Clock::time_point deadline = s.readDeadline.Get();
        bool expired = false;
        if (!ApplyDeadline(sock, SO_RCVTIMEO, s.rcv, deadline, expired)) {
            if (expired) return Fail(TimeoutError(s.Prefix("read")));
            const int code = WSAGetLastError();
            if (s.closed.load()) return Fail(ClosedError(s.Prefix("read")));
            return Fail(WsaError(s.Prefix("read"), code));
        }
        switch (WaitReadable(sock, s.closed, deadline)) {
            case Readiness::Ready: break;
            case Readiness::Closed: return Fail(ClosedError(s.Prefix("read")));
            case Readiness::Expired: return Fail(TimeoutError(s.Prefix("read")));
            case Readiness::Failed: return Fail(WsaError(s.Prefix("read"), WSAGetLastError()));
        }
        const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 0x40000000));
        const int n = recv(sock, reinterpret_cast<char*>(buf.data()), want, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        const int code = n < 0 ? WSAGetLastError() : 0;
        if (s.closed.load()) return Fail(ClosedError(s.Prefix("read")));
        if (n == 0) return Fail(kEOF);
        if (code == WSAEINTR) continue;
        if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK) {
            // The kernel time-out ran out; the deadline may have moved since.
            if (Clock::now() >= s.readDeadline.Get()) return Fail(TimeoutError(s.Prefix("read")));
            continue;
        }
        return Fail(WsaError(s.Prefix("read"), code));
    }
}

Result<void> TcpStream::WriteAll(std::span<const std::uint8_t> data) {
    if (!impl_) return Fail(ClosedError("write tcp"));
    Impl& s = *impl_;
    if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
    std::size_t done = 0;
    while (done < data.size()) {
        const SOCKET sock = s.sock.load();
        if (s.closed.load() || sock == INVALID_SOCKET) return Fail(ClosedError(s.Prefix("write")));
        const Clock::time_point deadline = s.writeDeadline.Get();
        bool expired = false;
        if (!ApplyDeadline(sock, SO_SNDTIMEO, s.snd, deadline, expired)) {
            if (expired) return Fail(TimeoutError(s.Prefix("write")));
            const int code = WSAGetLastError();
            if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
            return Fail(WsaError(s.Prefix("write"), code));
        }
        const int want = static_cast<int>(std::min<std::size_t>(data.size() - done, 0x40000000));
        const int n = send(sock, reinterpret_cast<const char*>(data.data() + done), want, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int code = n < 0 ? WSAGetLastError() : WSAECONNRESET;
        if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
        if (code == WSAEINTR) continue;
        if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK) {
            if (Clock::now() >= s.writeDeadline.Get()) return Fail(TimeoutError(s.Prefix("write")));
            continue;
        }
        return Fail(WsaError(s.Prefix("write"), code));
    }
    return {};
}

void TcpStream::Close() {
    if (impl_ && !impl_->closed.exchange(true)) impl_->CloseNow();
}

std::string TcpStream::RemoteAddr() const { return impl_ ? impl_->remote : std::string(); }
std::string TcpStream::LocalAddr() const { return impl_ ? impl_->local : std::string(); }

// ---- TcpListener ----

struct TcpListener::Impl {
    std::atomic<SOCKET> sock{INVALID_SOCKET};
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    std::string local;
    ~Impl() { CloseNow(); }
    void CloseNow() {
        const SOCKET s = sock.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;

Result<TcpListener> TcpListener::Listen(std::string_view host, std::uint16_t port) {
    return Listen(host, port, SOMAXCONN);
}

Result<TcpListener> TcpListener::Listen(std::string_view host, std::uint16_t port, int backlog) {
    const std::string prefix = "listen tcp " + JoinHostPort(host, port);
    if (const int rc = EnsureWinsock(); rc != 0) return Fail(NotStarted(prefix, rc));
    auto addrs = ResolveForListen(prefix, std::string(host), std::to_string(port));
    if (!addrs) return Fail(addrs.error());
    const addrinfo* ai = addrs->head;
    SocketGuard g{socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol)};
    if (g.s == INVALID_SOCKET) return Fail(WsaError(prefix, WSAGetLastError()));
    // No SO_REUSEADDR: on Windows it would let another program take the port over.
    if (bind(g.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        return Fail(WsaError(prefix, WSAGetLastError()));
    }
    if (listen(g.s, backlog) != 0) return Fail(WsaError(prefix, WSAGetLastError()));
    TcpListener l;
    l.impl_ = std::make_unique<Impl>();
    l.impl_->local = LocalText(g.s);
    sockaddr_storage ss{};
    int len = sizeof ss;
    getsockname(g.s, reinterpret_cast<sockaddr*>(&ss), &len);
    l.impl_->port = SockaddrPort(ss);
    l.impl_->sock = g.Release();
    return l;
}

std::uint16_t TcpListener::Port() const { return impl_ ? impl_->port : 0; }

Result<TcpStream> TcpListener::Accept() {
    if (!impl_) return Fail(ClosedError("accept tcp"));
    Impl& l = *impl_;
    const std::string prefix = "accept tcp " + l.local;
    for (;;) {
        const SOCKET ls = l.sock.load();
        if (l.closed.load() || ls == INVALID_SOCKET) return Fail(ClosedError(prefix));
        switch (WaitReadable(ls, l.closed, Clock::time_point::max())) {
            case Readiness::Ready: break;
            case Readiness::Closed:
            case Readiness::Expired: return Fail(ClosedError(prefix));
            case Readiness::Failed: return Fail(WsaError(prefix, WSAGetLastError()));
        }
        const SOCKET s = accept(ls, nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            if (l.closed.load()) {
                closesocket(s);
                return Fail(ClosedError(prefix));
            }
            // An accepted socket inherits the listener's modes; reads must block.
            u_long blocking = 0;
            ioctlsocket(s, FIONBIO, &blocking);
            SetNoDelaySocket(s);
            TcpStream stream;
            stream.impl_ = std::make_unique<TcpStream::Impl>(s);
            return stream;
        }
        const int code = WSAGetLastError();
        if (l.closed.load()) return Fail(ClosedError(prefix));
        if (code == WSAEINTR || code == WSAECONNRESET || code == WSAECONNABORTED) continue;
        return Fail(WsaError(prefix, code));
    }
}

void TcpListener::Close() {
    if (impl_ && !impl_->closed.exchange(true)) impl_->CloseNow();
}

// ---- UdpSocket ----

struct UdpSocket::Impl {
    std::atomic<SOCKET> sock{INVALID_SOCKET};
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    ~Impl() { CloseNow(); }
    void CloseNow() {
        const SOCKET s = sock.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) closesocket(s);
    }
    std::string Prefix(std::string_view op) const {
        return std::string(op) + " udp 0.0.0.0:" + std::to_string(port);
    }
};

UdpSocket::UdpSocket() = default;
UdpSocket::~UdpSocket() = default;
UdpSocket::UdpSocket(UdpSocket&&) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&&) noexcept = default;

Result<UdpSocket> UdpSocket::Bind(std::uint16_t port) {
    const std::string prefix = "listen udp 0.0.0.0:" + std::to_string(port);
    if (const int rc = EnsureWinsock(); rc != 0) return Fail(NotStarted(prefix, rc));
    SocketGuard g{socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
    if (g.s == INVALID_SOCKET) return Fail(WsaError(prefix, WSAGetLastError()));
    BOOL one = TRUE;
    // The port is ours alone: no other socket, even one asking for SO_REUSEADDR,
    // may bind it beside us and take the datagrams meant for this one.
    if (setsockopt(g.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
        return Fail(WsaError(prefix, WSAGetLastError()));
    }
    setsockopt(g.s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(g.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(WsaError(prefix, WSAGetLastError()));
    int len = sizeof a;
    getsockname(g.s, reinterpret_cast<sockaddr*>(&a), &len);
    UdpSocket u;
    u.impl_ = std::make_unique<Impl>();
    u.impl_->port = ntohs(a.sin_port);
    u.impl_->sock = g.Release();
    return u;
}

std::uint16_t UdpSocket::Port() const { return impl_ ? impl_->port : 0; }

Result<Datagram> UdpSocket::RecvFrom(std::span<std::uint8_t> buf) {
    if (!impl_) return Fail(ClosedError("read udp"));
    Impl& u = *impl_;
    for (;;) {
        const SOCKET s = u.sock.load();
        if (u.closed.load() || s == INVALID_SOCKET) return Fail(ClosedError(u.Prefix("read")));
        switch (WaitReadable(s, u.closed, Clock::time_point::max())) {
            case Readiness::Ready: break;
            case Readiness::Closed:
            case Readiness::Expired: return Fail(ClosedError(u.Prefix("read")));
            case Readiness::Failed: return Fail(WsaError(u.Prefix("read"), WSAGetLastError()));
        }
        sockaddr_storage from{};
        int len = sizeof from;
        const int want = static_cast<int>(std::min<std::size_t>(buf.size(), 0x40000000));
        int n = recvfrom(s, reinterpret_cast<char*>(buf.data()), want, 0, reinterpret_cast<sockaddr*>(&from), &len);
        const int code = n < 0 ? WSAGetLastError() : 0;
        if (u.closed.load()) return Fail(ClosedError(u.Prefix("read")));
        if (n < 0 && code == WSAEMSGSIZE) n = want;  // cut to the buffer, like recvfrom elsewhere
        if (n >= 0) {
            Datagram d;
            d.size = static_cast<std::size_t>(n);
            std::string port;
            SplitHostPort(SockaddrText(from), d.senderIP, port);
            d.senderPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
            return d;
        }
        // An ICMP "port unreachable" for an earlier send surfaces here; it says
        // nothing about the next datagram.
        if (code == WSAEINTR || code == WSAECONNRESET || code == WSAENETRESET) continue;
        return Fail(WsaError(u.Prefix("read"), code));
    }
}

Result<void> UdpSocket::SendTo(std::string_view ip, std::uint16_t port, std::span<const std::uint8_t> data) {
    const std::string prefix = "write udp " + JoinHostPort(ip, port);
    if (!impl_ || impl_->closed.load()) return Fail(ClosedError(prefix));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, std::string(ip).c_str(), &a.sin_addr) != 1) {
        return Fail(Error(kSystem, prefix + ": not an IPv4 address"));
    }
    if (data.size() > 65507) return Fail(WsaError(prefix, WSAEMSGSIZE));
    const int n = sendto(impl_->sock.load(), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                         0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n == SOCKET_ERROR) return Fail(WsaError(prefix, WSAGetLastError()));
    return {};
}

void UdpSocket::Close() {
    if (impl_ && !impl_->closed.exchange(true)) impl_->CloseNow();
}

}  // namespace base
