// Winsock. Every wait of a blocked call (an overlapped receive or send, an
// accept) also waits on the socket's close event, which Close() sets: a close
// from another thread ends the wait at once, whether it comes before, during
// or after the start of the call, and nothing wakes in between. The handle is
// closed only once no call is inside it any more, so a call never acts on a
// handle number that the system has meanwhile given to another socket.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/net.h"
#include "base/net_internal.h"
#include "base/text.h"
#include "base/winapi.h"

namespace base {

using namespace netdetail;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kDialSlice{50};
// The most one overlapped call moves; larger buffers take several calls.
constexpr std::size_t kMaxIo = 0x40000000;

// WSAStartup once per process, before the first socket.
int ensureWinsock() {
    static const int rc = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return rc;
}

std::string wsaText(int code) {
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
    return SystemMessage(static_cast<unsigned long>(code));
}

Error wsaError(const std::string& prefix, int code) {
    if (code == WSAECONNREFUSED) return RefusedError(prefix, code);
    if (code == WSAETIMEDOUT) return Error(kTimeout, prefix + ": i/o timeout", code);
    return SystemError(prefix, code, wsaText(code));
}

std::string localText(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

std::string peerText(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

void setNoDelaySocket(SOCKET s) {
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
Result<void> connectOne(const Context& ctx, const addrinfo& ai, Clock::time_point deadline, const std::string& prefix,
                        SOCKET& connected) {
    SocketGuard g{socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol)};
    if (g.s == INVALID_SOCKET) return Fail(wsaError(prefix, WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(g.s, FIONBIO, &nonBlocking);
    if (connect(g.s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) return Fail(wsaError(prefix, code));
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
            if (rc == SOCKET_ERROR) return Fail(wsaError(prefix, WSAGetLastError()));
            if (rc > 0) break;
        }
        int soErr = 0;
        int len = sizeof soErr;
        if (getsockopt(g.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
            soErr = WSAGetLastError();
        }
        if (soErr != 0) return Fail(wsaError(prefix, soErr));
    }
    u_long blocking = 0;
    ioctlsocket(g.s, FIONBIO, &blocking);
    connected = g.Release();
    return {};
}

Error notStarted(const std::string& prefix, int rc) { return wsaError(prefix, rc); }

// A manual-reset event object, closed with its owner.
class WsaEvent {
public:
    WsaEvent() : h_(WSACreateEvent()) {}
    ~WsaEvent() {
        if (h_ != WSA_INVALID_EVENT) WSACloseEvent(h_);
    }
    WsaEvent(const WsaEvent&) = delete;
    WsaEvent& operator=(const WsaEvent&) = delete;
    bool Valid() const { return h_ != WSA_INVALID_EVENT; }
    WSAEVENT Get() const { return h_; }

private:
    WSAEVENT h_;
};

// One socket handle, shared by the calls that use it and by Close().
class SharedSocket {
public:
    explicit SharedSocket(SOCKET s) : s_(s) {}
    ~SharedSocket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;

    // The handle for the length of one call; empty once closed.
    class Use {
    public:
        Use(SharedSocket* owner, SOCKET s) : owner_(owner), s_(s) {}
        Use(Use&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), s_(o.s_) {}
        Use& operator=(Use&&) = delete;
        ~Use() {
            if (owner_ != nullptr) owner_->leave();
        }
        explicit operator bool() const { return owner_ != nullptr; }
        SOCKET Get() const { return s_; }

    private:
        SharedSocket* owner_;
        SOCKET s_;
    };

    bool Ready() const { return closeEvent_.Valid(); }
    Use Enter() {
        std::lock_guard lock(mu_);
        if (closed_.load() || s_ == INVALID_SOCKET) return Use(nullptr, INVALID_SOCKET);
        ++users_;
        return Use(this, s_);
    }
    // Ends every wait on the socket and shuts it down at once (a TCP peer sees
    // the end); the handle goes when the last call has left. Idempotent.
    void Close() {
        std::lock_guard lock(mu_);
        if (closed_.exchange(true)) return;
        WSASetEvent(closeEvent_.Get());
        if (s_ == INVALID_SOCKET) return;
        shutdown(s_, SD_BOTH);
        if (users_ == 0) closesocket(std::exchange(s_, INVALID_SOCKET));
    }
    bool Closed() const { return closed_.load(); }
    WSAEVENT CloseEvent() const { return closeEvent_.Get(); }

private:
    void leave() {
        std::lock_guard lock(mu_);
        if (--users_ == 0 && closed_.load() && s_ != INVALID_SOCKET) closesocket(std::exchange(s_, INVALID_SOCKET));
    }

    std::mutex mu_;
    SOCKET s_;
    int users_ = 0;
    std::atomic<bool> closed_{false};
    WsaEvent closeEvent_;
};

enum class IoEnd { Done, Closed, Expired };

// Waits for the overlapped call `ov` on `s` until it completes, the socket is
// closed or the deadline (re-read after each time-out, as it may move) passes;
// in the last two cases the call is cancelled. Either way the call has ended
// on return, so `ov` and its buffer may go. `bytes` and `code` (0, or the
// Winsock error) tell how it ended; a call cancelled too late to stop keeps
// what it moved.
IoEnd awaitIo(SOCKET s, WSAOVERLAPPED& ov, WSAEVENT closeEvent, const AtomicDeadline* deadline, DWORD& bytes,
              int& code) {
    IoEnd end = IoEnd::Done;
    for (;;) {
        DWORD timeout = WSA_INFINITE;
        if (deadline != nullptr && deadline->Get() != Clock::time_point::max()) {
            const Clock::time_point d = deadline->Get();
            const Clock::time_point now = Clock::now();
            if (now >= d) {
                end = IoEnd::Expired;
                break;
            }
            // Rounded up: a wait that ends before the deadline only waits again.
            timeout = static_cast<DWORD>(std::min<long long>(std::chrono::ceil<milliseconds>(d - now).count(),
                                                             0x7FFFFFFF));
        }
        const WSAEVENT events[2] = {ov.hEvent, closeEvent};
        const DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, timeout, FALSE);
        if (w == WSA_WAIT_EVENT_0) break;
        if (w == WSA_WAIT_EVENT_0 + 1) {
            end = IoEnd::Closed;
            break;
        }
        if (w != WSA_WAIT_TIMEOUT) {
            // The wait itself failed; ending the call is all that is left.
            end = IoEnd::Closed;
            break;
        }
    }
    if (end != IoEnd::Done) CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
    DWORD flags = 0;
    if (WSAGetOverlappedResult(s, &ov, &bytes, TRUE, &flags)) {
        code = 0;
    } else {
        code = WSAGetLastError();
    }
    return end;
}

// Starts an overlapped call with `start` and waits for it as awaitIo does.
template <class Start>
IoEnd runIo(SOCKET s, WSAEVENT ioEvent, WSAEVENT closeEvent, const AtomicDeadline* deadline, DWORD& bytes, int& code,
            Start start) {
    WSAOVERLAPPED ov{};
    ov.hEvent = ioEvent;
    WSAResetEvent(ioEvent);
    bytes = 0;
    code = 0;
    if (start(&ov) == 0) return IoEnd::Done;  // completed at once
    code = WSAGetLastError();
    if (code != WSA_IO_PENDING) return IoEnd::Done;
    return awaitIo(s, ov, closeEvent, deadline, bytes, code);
}

}  // namespace

namespace netdetail {
// getaddrinfo fails with WSA codes, worded here like every other Winsock error
// (gai_strerror would be the wide-character one in this UNICODE build).
std::string LookupFailureText(int rc) { return wsaText(rc); }
}  // namespace netdetail

// ---- TcpStream ----

struct TcpStream::Impl {
    SharedSocket sock;
    WsaEvent readEvent, writeEvent;  // one reader and one writer at a time
    AtomicDeadline readDeadline, writeDeadline;
    std::string local, remote;

    explicit Impl(SOCKET s) : sock(s), local(localText(s)), remote(peerText(s)) {}
    bool Ready() const { return sock.Ready() && readEvent.Valid() && writeEvent.Valid(); }
    std::string Prefix(std::string_view op) const { return OpPrefix(op, local, remote); }
};

namespace {

// The state of a stream over a connected, blocking socket, which it owns from here on.
Result<void> makeStream(SOCKET s, const std::string& prefix, std::unique_ptr<TcpStream::Impl>& impl) {
    impl = std::make_unique<TcpStream::Impl>(s);
    if (!impl->Ready()) return Fail(wsaError(prefix, WSAGetLastError()));
    return {};
}

}  // namespace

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
    if (const int rc = ensureWinsock(); rc != 0) return Fail(notStarted(namePrefix, rc));
    if (ctx.Done()) return Fail(CancelledError(namePrefix));
    const Clock::time_point deadline =
        timeout > milliseconds::zero() ? Clock::now() + timeout : Clock::time_point::max();
    auto addrs = ResolveForDial(ctx, deadline, namePrefix, host, port);
    if (!addrs) return Fail(addrs.error());

    SOCKET s = INVALID_SOCKET;
    auto connected = ConnectFirst(*addrs, namePrefix, [&](const addrinfo& ai, const std::string& prefix) {
        return connectOne(ctx, ai, deadline, prefix, s);
    });
    if (!connected) return Fail(connected.error());
    setNoDelaySocket(s);
    TcpStream stream;
    if (auto made = makeStream(s, namePrefix, stream.impl_); !made) return Fail(made.error());
    return stream;
}

bool TcpStream::Valid() const { return impl_ != nullptr && !impl_->sock.Closed(); }

Result<void> TcpStream::SetNoDelay(bool on) {
    if (!impl_) return Fail(ClosedError("set tcp"));
    auto use = impl_->sock.Enter();
    if (!use) return Fail(ClosedError("set tcp"));
    BOOL v = on ? TRUE : FALSE;
    if (setsockopt(use.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
        return Fail(wsaError(impl_->Prefix("set"), WSAGetLastError()));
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
    if (buf.empty() && !s.sock.Closed()) return 0;
    auto use = s.sock.Enter();
    if (!use) return Fail(ClosedError(s.Prefix("read")));
    for (;;) {
        if (Clock::now() >= s.readDeadline.Get()) return Fail(TimeoutError(s.Prefix("read")));
        WSABUF wb{static_cast<ULONG>(std::min(buf.size(), kMaxIo)), reinterpret_cast<char*>(buf.data())};
        DWORD n = 0;
        int code = 0;
        const IoEnd end = runIo(use.Get(), s.readEvent.Get(), s.sock.CloseEvent(), &s.readDeadline, n, code,
                                [&](WSAOVERLAPPED* ov) {
                                    DWORD flags = 0;
                                    return WSARecv(use.Get(), &wb, 1, &n, &flags, ov, nullptr);
                                });
        if (code == 0 && n > 0) return static_cast<std::size_t>(n);
        if (s.sock.Closed()) return Fail(ClosedError(s.Prefix("read")));
        if (end == IoEnd::Expired) return Fail(TimeoutError(s.Prefix("read")));
        if (code == 0) return Fail(kEOF);
        if (code == WSAEINTR) continue;
        return Fail(wsaError(s.Prefix("read"), code));
    }
}

Result<void> TcpStream::WriteAll(std::span<const std::uint8_t> data) {
    return WriteAllGather(std::span<const std::span<const std::uint8_t>>(&data, 1));
}

Result<void> TcpStream::WriteAllGather(std::span<const std::span<const std::uint8_t>> parts) {
    if (!impl_) return Fail(ClosedError("write tcp"));
    Impl& s = *impl_;
    auto use = s.sock.Enter();
    if (!use) return Fail(ClosedError(s.Prefix("write")));
    GatherCursor cursor(parts);
    while (!cursor.Done()) {
        if (s.sock.Closed()) return Fail(ClosedError(s.Prefix("write")));
        if (Clock::now() >= s.writeDeadline.Get()) return Fail(TimeoutError(s.Prefix("write")));
        WSABUF wb[GatherCursor::kMaxPieces];
        DWORD count = 0;
        cursor.Pieces(kMaxIo, [&](const std::uint8_t* p, std::size_t n) {
            wb[count++] = WSABUF{static_cast<ULONG>(n), const_cast<char*>(reinterpret_cast<const char*>(p))};
        });
        DWORD n = 0;
        int code = 0;
        const IoEnd end =
            runIo(use.Get(), s.writeEvent.Get(), s.sock.CloseEvent(), &s.writeDeadline, n, code,
                  [&](WSAOVERLAPPED* ov) { return WSASend(use.Get(), wb, count, &n, 0, ov, nullptr); });
        if (code == 0 && n > 0 && end == IoEnd::Done) {
            cursor.Advance(n);
            continue;
        }
        // Cut short by a close or the deadline, the stream is out of step whatever was sent.
        if (s.sock.Closed()) return Fail(ClosedError(s.Prefix("write")));
        if (end == IoEnd::Expired) return Fail(TimeoutError(s.Prefix("write")));
        if (code == WSAEINTR) continue;
        return Fail(wsaError(s.Prefix("write"), code == 0 ? WSAECONNRESET : code));
    }
    return {};
}

void TcpStream::Close() {
    if (impl_) impl_->sock.Close();
}

std::string TcpStream::RemoteAddr() const { return impl_ ? impl_->remote : std::string(); }
std::string TcpStream::LocalAddr() const { return impl_ ? impl_->local : std::string(); }

// ---- TcpListener ----

struct TcpListener::Impl {
    SharedSocket sock;
    WsaEvent acceptEvent;
    LPFN_ACCEPTEX acceptEx = nullptr;
    int family = AF_INET;
    std::uint16_t port = 0;
    std::string local;
    explicit Impl(SOCKET s) : sock(s) {}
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
    if (const int rc = ensureWinsock(); rc != 0) return Fail(notStarted(prefix, rc));
    auto addrs = ResolveForListen(prefix, std::string(host), std::to_string(port));
    if (!addrs) return Fail(addrs.error());
    const addrinfo* ai = addrs->head;
    SocketGuard g{socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol)};
    if (g.s == INVALID_SOCKET) return Fail(wsaError(prefix, WSAGetLastError()));
    // No SO_REUSEADDR: on Windows it would let another program take the port over.
    if (bind(g.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        return Fail(wsaError(prefix, WSAGetLastError()));
    }
    if (listen(g.s, backlog) != 0) return Fail(wsaError(prefix, WSAGetLastError()));
    TcpListener l;
    l.impl_ = std::make_unique<Impl>(g.Release());
    Impl& impl = *l.impl_;
    if (!impl.sock.Ready() || !impl.acceptEvent.Valid()) return Fail(wsaError(prefix, WSAGetLastError()));
    impl.family = ai->ai_family;
    auto use = impl.sock.Enter();
    // Accept is overlapped so that its wait also ends on the close event. (An
    // FD_ACCEPT event selection is not enough: Wine does not always signal a
    // connection that arrives after a failed non-blocking accept.)
    GUID acceptExId = WSAID_ACCEPTEX;
    DWORD got = 0;
    if (WSAIoctl(use.Get(), SIO_GET_EXTENSION_FUNCTION_POINTER, &acceptExId, sizeof acceptExId, &impl.acceptEx,
                 sizeof impl.acceptEx, &got, nullptr, nullptr) != 0) {
        return Fail(wsaError(prefix, WSAGetLastError()));
    }
    impl.local = localText(use.Get());
    sockaddr_storage ss{};
    int len = sizeof ss;
    getsockname(use.Get(), reinterpret_cast<sockaddr*>(&ss), &len);
    impl.port = SockaddrPort(ss);
    return l;
}

std::uint16_t TcpListener::Port() const { return impl_ ? impl_->port : 0; }

Result<TcpStream> TcpListener::Accept() {
    if (!impl_) return Fail(ClosedError("accept tcp"));
    Impl& l = *impl_;
    const std::string prefix = "accept tcp " + l.local;
    auto use = l.sock.Enter();
    if (!use) return Fail(ClosedError(prefix));
    for (;;) {
        if (l.sock.Closed()) return Fail(ClosedError(prefix));
        SocketGuard g{socket(l.family, SOCK_STREAM, IPPROTO_TCP)};
        if (g.s == INVALID_SOCKET) return Fail(wsaError(prefix, WSAGetLastError()));
        // Room for both addresses, which AcceptEx always writes.
        char addrs[2 * (sizeof(sockaddr_storage) + 16)];
        DWORD n = 0;
        int code = 0;
        runIo(use.Get(), l.acceptEvent.Get(), l.sock.CloseEvent(), nullptr, n, code, [&](WSAOVERLAPPED* ov) {
            const BOOL ok = l.acceptEx(use.Get(), g.s, addrs, 0, sizeof(sockaddr_storage) + 16,
                                       sizeof(sockaddr_storage) + 16, &n, ov);
            return ok ? 0 : SOCKET_ERROR;
        });
        if (l.sock.Closed()) return Fail(ClosedError(prefix));
        if (code == 0) {
            // Gives the new socket its addresses and the listener's options.
            SOCKET ls = use.Get();
            setsockopt(g.s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&ls), sizeof ls);
            setNoDelaySocket(g.s);
            TcpStream stream;
            if (auto made = makeStream(g.Release(), prefix, stream.impl_); !made) return Fail(made.error());
            return stream;
        }
        if (code == WSAEINTR || code == WSAECONNRESET || code == WSAECONNABORTED) continue;
        return Fail(wsaError(prefix, code));
    }
}

void TcpListener::Close() {
    if (impl_) impl_->sock.Close();
}

// ---- UdpSocket ----

struct UdpSocket::Impl {
    SharedSocket sock;
    WsaEvent readEvent;
    std::uint16_t port = 0;
    explicit Impl(SOCKET s) : sock(s) {}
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
    if (const int rc = ensureWinsock(); rc != 0) return Fail(notStarted(prefix, rc));
    SocketGuard g{socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
    if (g.s == INVALID_SOCKET) return Fail(wsaError(prefix, WSAGetLastError()));
    BOOL one = TRUE;
    // The port is ours alone: no other socket, even one asking for SO_REUSEADDR,
    // may bind it beside us and take the datagrams meant for this one.
    if (setsockopt(g.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
        return Fail(wsaError(prefix, WSAGetLastError()));
    }
    setsockopt(g.s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(g.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(wsaError(prefix, WSAGetLastError()));
    int len = sizeof a;
    getsockname(g.s, reinterpret_cast<sockaddr*>(&a), &len);
    UdpSocket u;
    u.impl_ = std::make_unique<Impl>(g.Release());
    u.impl_->port = ntohs(a.sin_port);
    if (!u.impl_->sock.Ready() || !u.impl_->readEvent.Valid()) return Fail(wsaError(prefix, WSAGetLastError()));
    return u;
}

std::uint16_t UdpSocket::Port() const { return impl_ ? impl_->port : 0; }

Result<Datagram> UdpSocket::RecvFrom(std::span<std::uint8_t> buf) {
    if (!impl_) return Fail(ClosedError("read udp"));
    Impl& u = *impl_;
    auto use = u.sock.Enter();
    if (!use) return Fail(ClosedError(u.Prefix("read")));
    for (;;) {
        if (u.sock.Closed()) return Fail(ClosedError(u.Prefix("read")));
        sockaddr_storage from{};
        int len = sizeof from;
        const ULONG want = static_cast<ULONG>(std::min(buf.size(), kMaxIo));
        WSABUF wb{want, reinterpret_cast<char*>(buf.data())};
        DWORD n = 0;
        int code = 0;
        runIo(use.Get(), u.readEvent.Get(), u.sock.CloseEvent(), nullptr, n, code, [&](WSAOVERLAPPED* ov) {
            DWORD flags = 0;
            return WSARecvFrom(use.Get(), &wb, 1, &n, &flags, reinterpret_cast<sockaddr*>(&from), &len, ov, nullptr);
        });
        if (u.sock.Closed()) return Fail(ClosedError(u.Prefix("read")));
        if (code == WSAEMSGSIZE) {  // cut to the buffer, like recvfrom elsewhere
            code = 0;
            n = want;
        }
        if (code == 0) {
            Datagram d;
            d.size = n;
            std::string port;
            SplitHostPort(SockaddrText(from), d.senderIP, port);
            d.senderPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
            return d;
        }
        // An ICMP "port unreachable" for an earlier send surfaces here; it says
        // nothing about the next datagram.
        if (code == WSAEINTR || code == WSAECONNRESET || code == WSAENETRESET) continue;
        return Fail(wsaError(u.Prefix("read"), code));
    }
}

Result<void> UdpSocket::SendTo(std::string_view ip, std::uint16_t port, std::span<const std::uint8_t> data) {
    const std::string prefix = "write udp " + JoinHostPort(ip, port);
    if (!impl_) return Fail(ClosedError(prefix));
    auto use = impl_->sock.Enter();
    if (!use) return Fail(ClosedError(prefix));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, std::string(ip).c_str(), &a.sin_addr) != 1) {
        return Fail(Error(kSystem, prefix + ": not an IPv4 address"));
    }
    if (data.size() > 65507) return Fail(wsaError(prefix, WSAEMSGSIZE));
    const int n = sendto(use.Get(), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                         reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n == SOCKET_ERROR) return Fail(wsaError(prefix, WSAGetLastError()));
    return {};
}

void UdpSocket::Close() {
    if (impl_) impl_->sock.Close();
}

}  // namespace base
