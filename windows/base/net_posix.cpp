// BSD sockets. Close() from another thread only shuts a socket down; the
// descriptor is closed in the destructor, so a thread still inside a call can
// never act on a descriptor number that was meanwhile reused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fd_posix.h"
#include "base/net.h"
#include "base/net_internal.h"

namespace base {

using namespace netdetail;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// One microsecond matches the resolution of the timeval that setTimeout hands the kernel, so
// PlanTimeout rounds only to whole microseconds.
constexpr microseconds kGranularity{1};
// How often a dial in progress looks at its context.
constexpr milliseconds kDialSlice{50};

std::string errnoText(int err) { return std::strerror(err); }

// Gives "?" when getsockname fails, so building a message never fails.
std::string localText(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

std::string peerText(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return SockaddrText(ss);
}

// ECONNREFUSED becomes kConnRefused and ETIMEDOUT becomes kTimeout with the system's text, not
// "i/o timeout". Every other errno is kSystem. The errno is kept as the code in all three cases.
Error errnoError(const std::string& prefix, int err) {
    if (err == ECONNREFUSED) return RefusedError(prefix, err);
    if (err == ETIMEDOUT) return Error(kTimeout, prefix + ": " + errnoText(err), err);
    return SystemError(prefix, err, errnoText(err));
}

// Splits microseconds into seconds and a remainder: 4001000 µs gives 4 s and 1000 µs. An all-zero
// timeval means no time-out.
bool setTimeout(int fd, int option, microseconds value) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(value.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(value.count() % 1000000);
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Brings the kernel's time-out in line with the deadline. Expired is reported
// as false with `expired` set; a failing setsockopt as false with errno.
bool applyDeadline(int fd, int option, KernelTimeout& current, Clock::time_point deadline, bool& expired) {
    // current is updated only after setsockopt succeeds, so a failed call leaves the record
    // matching what the kernel still has.
    expired = false;
    microseconds value{};
    switch (PlanTimeout(current, deadline, Clock::now(), kGranularity, value)) {
        case TimeoutStep::Keep: return true;
        case TimeoutStep::Expired: expired = true; return false;
        case TimeoutStep::Set:
            if (!setTimeout(fd, option, value)) return false;
            // A zero value is recorded as infinite, so a later deadline of time_point::max() is
            // kept without a call.
            current.infinite = value == microseconds::zero();
            current.value = value;
            return true;
    }
    return true;
}

// The result is ignored; a socket without no-delay still works.
void setNoDelayFd(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}


// One connection attempt; on success `connected` holds the descriptor.
Result<void> connectOne(const Context& ctx, const addrinfo& ai, Clock::time_point deadline, const std::string& prefix,
                        int& connected) {
    // The socket is non-blocking so connect returns at once and the wait can be cut into slices
    // that look at ctx. UniqueFd closes the socket on every early return.
    UniqueFd fd(socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
    if (fd.get() < 0) return Fail(errnoError(prefix, errno));
    if (connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        // EINTR is treated like EINPROGRESS, because the connection goes on in the background
        // either way.
        if (errno != EINPROGRESS && errno != EINTR) return Fail(errnoError(prefix, errno));
        // Each round checks cancellation, then the deadline, then polls for at most kDialSlice. A
        // deadline 20 ms away polls 20 ms; one 10 s away polls 50 ms per round.
        for (;;) {
            if (ctx.Done()) return Fail(CancelledError(prefix));
            const auto now = Clock::now();
            if (now >= deadline) return Fail(TimeoutError(prefix));
            const auto slice = std::min<Clock::duration>(kDialSlice, deadline - now);
            pollfd p{fd.get(), POLLOUT, 0};
            // Rounded up to whole milliseconds, so a remainder of 300 µs polls 1 ms rather than 0.
            // A 0 ms poll would return at once and spin until the deadline.
            const int rc = poll(&p, 1, static_cast<int>(std::chrono::ceil<milliseconds>(slice).count()));
            if (rc < 0 && errno != EINTR) return Fail(errnoError(prefix, errno));
            // rc > 0 means the socket is writable or failed. A result of 0 means the slice ran
            // out, and the loop looks again.
            if (rc > 0) break;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        // SO_ERROR holds the outcome of the background connect. For example, a refused port gives
        // ECONNREFUSED here and so kConnRefused.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
        if (soErr != 0) return Fail(errnoError(prefix, soErr));
    }
    // Reads and writes block and are bounded by the kernel time-outs.
    const int flags = fcntl(fd.get(), F_GETFL);
    // From here reads and writes block. Their bounds come from SO_RCVTIMEO and SO_SNDTIMEO, which
    // applyDeadline sets.
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Ownership passes to the caller, which wraps the descriptor in an Impl that closes it.
    connected = fd.Release();
    return {};
}

}  // namespace

namespace netdetail {
std::string LookupFailureText(int rc) { return gai_strerror(rc); }
}  // namespace netdetail

// ---- TcpStream ----

struct TcpStream::Impl {
    int fd = -1;
    // Set once by Close. Each call reads it before and after its blocking system call, so a
    // wake-up caused by shutdown is reported as kClosed and not as EOF or a system error.
    std::atomic<bool> closed{false};
    // Both start at time_point::max(), meaning no deadline. They are written by any thread and
    // read at the top of each round of Read or WriteAllGather.
    AtomicDeadline readDeadline, writeDeadline;
    KernelTimeout rcv, snd;  // touched only by the (one) reader and the (serialised) writers
    std::string local, remote;

    // Both endpoint texts are captured once, so messages still name the endpoints after a
    // shutdown, when getpeername may fail.
    explicit Impl(int f) : fd(f), local(localText(f)), remote(peerText(f)) {}
    // The only place the descriptor is closed; Close only shuts it down.
    ~Impl() {
        if (fd >= 0) ::close(fd);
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
        // A missing port is a kSystem error, not a refusal.
        return Fail(Error(kSystem, "dial tcp " + std::string(hostport) + ": missing port in address"));
    }
    const std::string namePrefix = "dial tcp " + std::string(hostport);
    if (ctx.Done()) return Fail(CancelledError(namePrefix));
    // A timeout of zero or less means the dial has no deadline.
    const Clock::time_point deadline =
        timeout > milliseconds::zero() ? Clock::now() + timeout : Clock::time_point::max();
    // The lookup and every connection attempt share one deadline, so the whole dial is bounded by
    // `timeout`.
    auto addrs = ResolveForDial(ctx, deadline, namePrefix, host, port);
    if (!addrs) return Fail(addrs.error());

    int fd = -1;
    // connectOne writes fd only when it succeeds. Until then fd stays -1 and ConnectFirst moves on
    // to the next address.
    auto connected = ConnectFirst(*addrs, namePrefix, [&](const addrinfo& ai, const std::string& prefix) {
        return connectOne(ctx, ai, deadline, prefix, fd);
    });
    if (!connected) return Fail(connected.error());
    setNoDelayFd(fd);
    TcpStream s;
    s.impl_ = std::make_unique<Impl>(fd);
    return s;
}

// Valid is false after Close, even though the descriptor stays open until destruction.
bool TcpStream::Valid() const { return impl_ != nullptr && !impl_->closed.load(); }

Result<void> TcpStream::SetNoDelay(bool on) {
    if (!impl_) return Fail(ClosedError("set tcp"));
    int v = on ? 1 : 0;
    if (setsockopt(impl_->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
        return Fail(errnoError(impl_->Prefix("set"), errno));
    }
    return {};
}

// The deadline is only stored. A recv already blocked keeps the old kernel time-out until it
// returns, and then the loop in Read plans again with the new one.
void TcpStream::SetReadDeadline(Clock::time_point t) {
    if (impl_) impl_->readDeadline.Set(t);
}

void TcpStream::SetWriteDeadline(Clock::time_point t) {
    if (impl_) impl_->writeDeadline.Set(t);
}

Result<std::size_t> TcpStream::Read(std::span<std::uint8_t> buf) {
    if (!impl_) return Fail(ClosedError("read tcp"));
    Impl& s = *impl_;
    if (s.closed.load()) return Fail(ClosedError(s.Prefix("read")));
    // An empty buffer returns 0 with no system call, because recv of zero bytes would also return
    // 0 and look like EOF.
    if (buf.empty()) return 0;
    for (;;) {
        // The deadline is read again each round, so a deadline moved during a wait takes effect.
        const Clock::time_point deadline = s.readDeadline.Get();
        bool expired = false;
        if (!applyDeadline(s.fd, SO_RCVTIMEO, s.rcv, deadline, expired)) {
            if (expired) return Fail(TimeoutError(s.Prefix("read")));
            return Fail(errnoError(s.Prefix("read"), errno));
        }
        const ssize_t n = recv(s.fd, buf.data(), buf.size(), 0);
        // Any positive count is returned; a Read may fill only part of buf.
        if (n > 0) return static_cast<std::size_t>(n);
        const int err = errno;
        // Checked before n == 0, because a shut-down socket makes recv return 0, which would
        // otherwise be reported as EOF.
        if (s.closed.load()) return Fail(ClosedError(s.Prefix("read")));
        if (n == 0) return Fail(kEOF);
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // The kernel time-out ran out; the deadline may have moved since.
            if (Clock::now() >= s.readDeadline.Get()) return Fail(TimeoutError(s.Prefix("read")));
            // The deadline has not passed yet, so the loop plans a kernel time-out for the time
            // that is left.
            continue;
        }
        return Fail(errnoError(s.Prefix("read"), err));
    }
}

Result<void> TcpStream::WriteAll(std::span<const std::uint8_t> data) {
    // A single buffer is sent as a gather of one part.
    return WriteAllGather(std::span<const std::span<const std::uint8_t>>(&data, 1));
}

Result<void> TcpStream::WriteAllGather(std::span<const std::span<const std::uint8_t>> parts) {
    if (!impl_) return Fail(ClosedError("write tcp"));
    Impl& s = *impl_;
    if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
    // The cursor skips empty parts at once, so a list of only empty parts writes nothing and
    // returns success.
    GatherCursor cursor(parts);
    while (!cursor.Done()) {
        if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
        const Clock::time_point deadline = s.writeDeadline.Get();
        bool expired = false;
        if (!applyDeadline(s.fd, SO_SNDTIMEO, s.snd, deadline, expired)) {
            if (expired) return Fail(TimeoutError(s.Prefix("write")));
            return Fail(errnoError(s.Prefix("write"), errno));
        }
        // The array has room for kMaxPieces entries, the most that Pieces ever hands out.
        iovec iov[GatherCursor::kMaxPieces];
        std::size_t count = 0;
        // With SIZE_MAX no piece is cut; only the count of pieces limits one call.
        cursor.Pieces(SIZE_MAX, [&](const std::uint8_t* p, std::size_t n) {
            iov[count++] = iovec{const_cast<std::uint8_t*>(p), n};
        });
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = count;
        // sendmsg rather than writev: only it takes MSG_NOSIGNAL.
        const ssize_t n = sendmsg(s.fd, &mh, MSG_NOSIGNAL);
        if (n > 0) {
            // A short write advances by what the kernel took, and the next round resends the rest,
            // starting inside a part if need be.
            cursor.Advance(static_cast<std::size_t>(n));
            continue;
        }
        const int err = errno;
        if (s.closed.load()) return Fail(ClosedError(s.Prefix("write")));
        if (n < 0 && err == EINTR) continue;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            if (Clock::now() >= s.writeDeadline.Get()) return Fail(TimeoutError(s.Prefix("write")));
            continue;
        }
        // A send of zero bytes while data is left is reported with EPIPE's text and code.
        return Fail(errnoError(s.Prefix("write"), n < 0 ? err : EPIPE));
    }
    return {};
}

void TcpStream::Close() {
    // exchange makes only the first Close shut the socket down. The shutdown wakes a blocked recv,
    // send or accept, and the descriptor stays open until the destructor.
    if (impl_ && !impl_->closed.exchange(true)) shutdown(impl_->fd, SHUT_RDWR);
}

// Gives an empty string for a stream that was never connected or was moved from.
std::string TcpStream::RemoteAddr() const { return impl_ ? impl_->remote : std::string(); }
std::string TcpStream::LocalAddr() const { return impl_ ? impl_->local : std::string(); }

// ---- TcpListener ----

struct TcpListener::Impl {
    int fd = -1;
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    std::string local;
    ~Impl() {
        if (fd >= 0) ::close(fd);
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
    // The host and port go through JoinHostPort, so an IPv6 host appears in brackets in the
    // messages.
    const std::string prefix = "listen tcp " + JoinHostPort(host, port);
    auto addrs = ResolveForListen(prefix, std::string(host), std::to_string(port));
    if (!addrs) return Fail(addrs.error());
    // Only the first address the lookup gives is bound.
    const addrinfo* ai = addrs->head;
    // The listening socket stays blocking, so accept4 waits until a connection arrives or Close
    // shuts the socket down.
    UniqueFd fd(socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (fd.get() < 0) return Fail(errnoError(prefix, errno));
    int one = 1;
    // The result is ignored; the option lets a port still held in TIME_WAIT be bound again.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) return Fail(errnoError(prefix, errno));
    if (listen(fd.get(), backlog) != 0) return Fail(errnoError(prefix, errno));
    TcpListener l;
    l.impl_ = std::make_unique<Impl>();
    l.impl_->fd = fd.Release();
    l.impl_->local = localText(l.impl_->fd);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // The kernel's chosen port is read back here, which is how Listen with port 0 reports a real
    // port.
    getsockname(l.impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    l.impl_->port = SockaddrPort(ss);
    return l;
}

std::uint16_t TcpListener::Port() const { return impl_ ? impl_->port : 0; }

Result<TcpStream> TcpListener::Accept() {
    if (!impl_) return Fail(ClosedError("accept tcp"));
    Impl& l = *impl_;
    const std::string prefix = "accept tcp " + l.local;
    for (;;) {
        if (l.closed.load()) return Fail(ClosedError(prefix));
        const int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A connection accepted in a race with Close is closed, so once Close has run, Accept
            // always reports kClosed.
            if (l.closed.load()) {
                ::close(fd);
                return Fail(ClosedError(prefix));
            }
            setNoDelayFd(fd);
            TcpStream s;
            s.impl_ = std::make_unique<TcpStream::Impl>(fd);
            return s;
        }
        const int err = errno;
        if (l.closed.load()) return Fail(ClosedError(prefix));
        // ECONNABORTED means a client gave up before it was accepted, so the loop waits for the
        // next one.
        if (err == EINTR || err == ECONNABORTED) continue;
        return Fail(errnoError(prefix, err));
    }
}

void TcpListener::Close() {
    if (impl_ && !impl_->closed.exchange(true)) shutdown(impl_->fd, SHUT_RDWR);
}

// ---- UdpSocket ----

struct UdpSocket::Impl {
    int fd = -1;
    std::atomic<bool> closed{false};
    std::uint16_t port = 0;
    ~Impl() {
        if (fd >= 0) ::close(fd);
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
    // IPv4 only; SendTo and RecvFrom rely on the AF_INET address layout.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Fail(errnoError(prefix, errno));
    // No SO_REUSEADDR: a second socket on the port would share its datagrams.
    int one = 1;
    // The result is ignored; the option allows sends to broadcast addresses.
    setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    // With no SO_REUSEADDR, a port that is already bound makes bind fail, and the error carries
    // this prefix.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(errnoError(prefix, errno));
    socklen_t len = sizeof a;
    // Reads back the port the kernel chose when port 0 was asked for.
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    UdpSocket u;
    u.impl_ = std::make_unique<Impl>();
    u.impl_->fd = fd.Release();
    u.impl_->port = ntohs(a.sin_port);
    return u;
}

std::uint16_t UdpSocket::Port() const { return impl_ ? impl_->port : 0; }

Result<Datagram> UdpSocket::RecvFrom(std::span<std::uint8_t> buf) {
    if (!impl_) return Fail(ClosedError("read udp"));
    Impl& u = *impl_;
    for (;;) {
        if (u.closed.load()) return Fail(ClosedError(u.Prefix("read")));
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        // A datagram longer than buf is cut to fit, and n counts only the bytes copied: 11 bytes
        // into a 4-byte buffer gives 4.
        const ssize_t n = recvfrom(u.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        const int err = errno;
        // A shut-down socket wakes recvfrom with 0 bytes and no sender.
        if (u.closed.load()) return Fail(ClosedError(u.Prefix("read")));
        // Zero here is a real empty datagram, because the closed check above has already caught a
        // shutdown.
        if (n >= 0) {
            Datagram d;
            d.size = static_cast<std::size_t>(n);
            const std::string text = SockaddrText(from);
            std::string port;
            // The IP is taken from SockaddrText's "ip:port" text, and the port is read separately
            // from the address itself.
            SplitHostPort(text, d.senderIP, port);
            // Reading the address as sockaddr_in is valid because Bind makes only AF_INET sockets.
            d.senderPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
            return d;
        }
        if (err == EINTR) continue;
        return Fail(errnoError(u.Prefix("read"), err));
    }
}

Result<void> UdpSocket::SendTo(std::string_view ip, std::uint16_t port, std::span<const std::uint8_t> data) {
    // The prefix is built first, so even the closed error names the destination.
    const std::string prefix = "write udp " + JoinHostPort(ip, port);
    if (!impl_ || impl_->closed.load()) return Fail(ClosedError(prefix));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only dotted IPv4 text is accepted; a name such as "not-an-ip" fails with kSystem before any
    // send.
    if (inet_pton(AF_INET, std::string(ip).c_str(), &a.sin_addr) != 1) {
        return Fail(Error(kSystem, prefix + ": not an IPv4 address"));
    }
    for (;;) {
        // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE.
        const ssize_t n = sendto(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n >= 0) return {};
        if (errno == EINTR) continue;
        return Fail(errnoError(prefix, errno));
    }
}

void UdpSocket::Close() {
    if (impl_ && !impl_->closed.exchange(true)) shutdown(impl_->fd, SHUT_RDWR);
}

}  // namespace base
