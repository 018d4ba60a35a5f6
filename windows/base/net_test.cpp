/*
 * Tests the TCP stream, TCP listener and UDP socket against real loopback sockets, and then tests
 * the internal helpers directly. The Connect helper builds a listener and an accepted client and
 * server pair. Most tests start from that pair and check kinds and exact message texts of errors.
 * Several tests block a call on one thread and close the socket from another, checking that the
 * blocked call ends with kClosed. The last tests drive GatherCursor, RunAbandonable and
 * PlanTimeout with fixed inputs and compare each step.
 */
#include "base/net.h"
#include "base/net_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// A view of the string's bytes, made without copying, so the string must outlive it.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A listener on loopback and one accepted connection to it.
struct Pair {
    TcpListener listener;
    TcpStream client;
    TcpStream server;
};

// Accept runs on its own thread before Dial, since Accept blocks until the dial arrives. EXPECT is
// used instead of ASSERT because gtest's ASSERT needs a void function.
Pair Connect() {
    Pair p;
    auto l = TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l) << l.error().Message();
    p.listener = std::move(*l);
    auto accepted = std::async(std::launch::async, [&] { return p.listener.Accept(); });
    auto c = TcpStream::Dial(Context::Root(), "127.0.0.1:" + std::to_string(p.listener.Port()), 3000ms);
    EXPECT_TRUE(c) << c.error().Message();
    p.client = std::move(*c);
    auto s = accepted.get();
    EXPECT_TRUE(s) << s.error().Message();
    p.server = std::move(*s);
    return p;
}

// A listener on a kernel-chosen port is closed on return, leaving a port where nothing listens, so
// a dial to it is refused.
std::uint16_t ClosedPort() {
    auto l = TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l);
    return l->Port();  // closed when `l` goes away
}

TEST(Net, SplitAndJoinHostPort) {
    struct Case {
        const char* in;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"192.168.1.5:24860", true, "192.168.1.5", "24860"},
        {"mac.local:1", true, "mac.local", "1"},
        {"[fe80::1]:24860", true, "fe80::1", "24860"},
        {":80", true, "", "80"},
        {"host:", true, "host", ""},
        {"192.168.1.5", false, "", ""},
        {"fe80::1:24860", false, "", ""},
        {"[fe80::1]", false, "", ""},
        {"[fe80::1]x:1", false, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start as "?" so that a success leaving either unset is caught.
        std::string host = "?", port = "?";
        // ASSERT stops the loop at the first case whose success or failure is wrong.
        ASSERT_EQ(SplitHostPort(c.in, host, port), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.in;
            EXPECT_EQ(port, c.port) << c.in;
        }
    }
    EXPECT_EQ(JoinHostPort("10.0.0.1", 24860), "10.0.0.1:24860");
    EXPECT_EQ(JoinHostPort("::1", 5), "[::1]:5");
    EXPECT_EQ(JoinHostPort("fe80::1", "0443"), "[fe80::1]:0443");  // a typed port stays as typed
}

TEST(Net, DialByNameTriesEachAddress) {
    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    // Accept is started first; a successful Dial then reaches it.
    auto accepted = std::async(std::launch::async, [&] { return l->Accept(); });
    // "localhost" may list ::1 first, where nothing listens.
    auto c = TcpStream::Dial(Context::Root(), "localhost:" + std::to_string(l->Port()), 3000ms);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->RemoteAddr(), "127.0.0.1:" + std::to_string(l->Port()));
    ASSERT_TRUE(accepted.get());
}

TEST(Net, DialToClosedPortIsRefused) {
    const std::uint16_t port = ClosedPort();
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    auto r = TcpStream::Dial(Context::Root(), addr, 3000ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kConnRefused)) << r.error().Message();
    EXPECT_EQ(r.error().Message(), "dial tcp " + addr + ": connection refused");
    // Wrapping with new text must keep the kind, so callers can still test for kConnRefused.
    Error wrapped = Error::Wrap(r.error(), "connection refused: " + r.error().Message());
    EXPECT_TRUE(wrapped.Is(kConnRefused));
    EXPECT_FALSE(wrapped.Is(kTimeout));
}

TEST(Net, DialRejectsBadAddressesAndCancelledContext) {
    auto noPort = TcpStream::Dial(Context::Root(), "127.0.0.1", 100ms);
    ASSERT_FALSE(noPort);
    // Text without a port fails as kSystem before any lookup or connect.
    EXPECT_FALSE(noPort.error().Is(kConnRefused));

    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    Context ctx = Context::Root();
    // A context cancelled before the dial ends it at once with kCancelled, though the listener is
    // real.
    ctx.Cancel();
    auto r = TcpStream::Dial(ctx, "127.0.0.1:" + std::to_string(l->Port()), 3000ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kCancelled)) << r.error().Message();
}

// A failed lookup names the host and keeps the resolver's code, both for a
// numeric host (looked up at once) and a name (looked up on its own thread).
TEST(Net, DialReportsAFailedLookup) {
    // A service name that cannot be resolved makes the lookup itself fail. One host is numeric and
    // the other is a name, so both lookup paths are covered.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string addr = host + ":no-such-service";
        auto r = TcpStream::Dial(Context::Root(), addr, 3000ms);
        ASSERT_FALSE(r) << addr;
        // The expected message has the form "dial tcp <addr>: lookup <host>: <reason>".
        const std::string prefix = "dial tcp " + addr + ": lookup " + host + ": ";
        EXPECT_TRUE(r.error().Is(kSystem)) << r.error().Message();
        EXPECT_NE(r.error().Code(), 0) << r.error().Message();
        EXPECT_TRUE(r.error().Message().starts_with(prefix)) << r.error().Message();
        EXPECT_GT(r.error().Message().size(), prefix.size()) << "no reason given";
    }
}

// A listener whose queue of unaccepted connections is full lets further
// dials wait: they must end on their time-out, or at once on cancellation.
TEST(Net, WaitingDialEndsOnTimeoutOrCancel) {
    // Backlog 0 lets the queue fill after very few unaccepted connections.
    auto l = TcpListener::Listen("127.0.0.1", 0, 0);
    ASSERT_TRUE(l);
    const std::string addr = "127.0.0.1:" + std::to_string(l->Port());
    std::vector<TcpStream> queued;
    std::optional<Error> timedOut;
    // Dials go on, up to 64, until one waits out its 200 ms. The queued streams are kept so their
    // connections stay in the queue.
    for (int i = 0; i < 64 && !timedOut; ++i) {
        auto c = TcpStream::Dial(Context::Root(), addr, 200ms);
        if (c) {
            queued.push_back(std::move(*c));
        } else {
            timedOut = c.error();
        }
    }
    ASSERT_TRUE(timedOut.has_value()) << "the listen queue never filled";
    EXPECT_TRUE(timedOut->Is(kTimeout)) << timedOut->Message();
    // The message is exactly the dial prefix followed by ": i/o timeout".
    EXPECT_EQ(timedOut->Message(), "dial tcp " + addr + ": i/o timeout");

    Context root = Context::Root();
    // The child sees its parent's cancellation, so cancelling root must end a dial made with ctx.
    Context ctx = root.Child();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        root.Cancel();
    });
    // The 600 s time-out means only the cancellation can end this dial, and the dial's slices see
    // it within about 50 ms.
    auto cancelled = TcpStream::Dial(ctx, addr, 600000ms);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(kCancelled)) << cancelled.error().Message();
}

TEST(Net, BytesFlowBothWaysAndEndWithEOF) {
    Pair p = Connect();
    EXPECT_EQ(p.client.RemoteAddr(), "127.0.0.1:" + std::to_string(p.listener.Port()));
    // Each side's view of the other end must agree.
    EXPECT_EQ(p.server.RemoteAddr(), p.client.LocalAddr());
    ASSERT_TRUE(p.client.SetNoDelay(true));

    ASSERT_TRUE(p.client.WriteAll(Bytes("halo")));
    std::uint8_t buf[16];
    std::size_t got = 0;
    // Read may return fewer bytes than were sent, so the loop gathers until all 4 have come.
    while (got < 4) {
        auto n = p.server.Read(std::span(buf + got, sizeof buf - got));
        ASSERT_TRUE(n) << n.error().Message();
        got += *n;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "halo");

    ASSERT_TRUE(p.server.WriteAll(Bytes("x")));
    auto n = p.client.Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);

    // The server's Close shuts the connection down, so the client's recv returns 0, reported as
    // kEOF with the text "EOF".
    p.server.Close();
    auto end = p.client.Read(buf);
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().Is(kEOF)) << end.error().Message();
    EXPECT_EQ(end.error().Message(), "EOF");

    // After its own Close, a stream fails at once with kClosed rather than reading.
    auto afterClose = p.server.Read(buf);
    ASSERT_FALSE(afterClose);
    EXPECT_TRUE(afterClose.error().Is(kClosed));
    EXPECT_FALSE(p.server.WriteAll(Bytes("x")));
}

TEST(Net, ReadDeadlineExpiresAsTimeoutAndCanBeLifted) {
    Pair p = Connect();
    std::uint8_t buf[8];
    // No data comes, so the kernel time-out runs out and Read reports kTimeout with the full read
    // prefix.
    p.client.SetReadDeadline(Clock::now() + 100ms);
    auto r = p.client.Read(buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kTimeout)) << r.error().Message();
    EXPECT_EQ(r.error().Message(),
              "read tcp " + p.client.LocalAddr() + "->" + p.client.RemoteAddr() + ": i/o timeout");
    // The kind must survive wrapping with an added message.
    EXPECT_TRUE(Error::Wrap(r.error(), "terima: " + r.error().Message()).Is(kTimeout));

    // A deadline in the past fails at once, even with data waiting.
    ASSERT_TRUE(p.server.WriteAll(Bytes("ab")));
    // A deadline already past fails before recv, even though two bytes are waiting.
    p.client.SetReadDeadline(Clock::now() - 1ms);
    auto past = p.client.Read(buf);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().Is(kTimeout));

    // A renewed deadline, then none at all: the waiting bytes arrive.
    p.client.SetReadDeadline(Clock::now() + 5s);
    // This reads 'a'; the 'b' is left for the read after the deadline is lifted.
    auto ok = p.client.Read(std::span(buf, 1));
    ASSERT_TRUE(ok) << ok.error().Message();
    // time_point::max() lifts the deadline, which sets the kernel time-out to zero, meaning none.
    p.client.SetReadDeadline(Clock::time_point::max());
    ok = p.client.Read(std::span(buf, 1));
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(buf[0], 'b');

    // A deadline moved later while reads keep coming: no early time-out.
    for (int i = 0; i < 20; ++i) {
        // Each round moves the deadline to about 2 s away. Each Read must either keep the kernel
        // time-out or set a new one, and never time out early.
        p.client.SetReadDeadline(Clock::now() + 2s);
        ASSERT_TRUE(p.server.WriteAll(Bytes("z")));
        ASSERT_TRUE(p.client.Read(std::span(buf, 1)));
    }
}

TEST(Net, CloseFromAnotherThreadEndsBlockedRead) {
    Pair p = Connect();
    std::promise<Result<std::size_t>> done;
    std::jthread reader([&] {
        std::uint8_t buf[8];
        done.set_value(p.client.Read(buf));
    });
    // The pause lets the reader block in recv. Were Close to come first, Read would still report
    // kClosed from its first check.
    std::this_thread::sleep_for(50ms);
    p.client.Close();
    p.client.Close();  // idempotent
    auto r = done.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kClosed)) << r.error().Message();
    // Valid becomes false once Close has run.
    EXPECT_FALSE(p.client.Valid());
}

TEST(Net, WriteAllOfSeveralMiBArrivesWhole) {
    Pair p = Connect();
    // The size of 6 MiB plus 13 bytes does not fall on a buffer boundary, so the last write is a
    // short one.
    std::vector<std::uint8_t> data(6 * 1024 * 1024 + 13);
    // Each byte depends on both i and i >> 13, so blocks delivered out of place would likely
    // differ from the expected data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));
    p.client.SetWriteDeadline(Clock::now() + 60s);
    // The writer runs on its own thread because the socket buffers fill long before 6 MiB and only
    // the reader below can drain them. Its Close after the write gives the reader EOF.
    std::jthread writer([&] {
        auto w = p.client.WriteAll(data);
        EXPECT_TRUE(w) << w.error().Message();
        p.client.Close();
    });
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        auto n = p.server.Read(buf);
        if (!n) {
            EXPECT_TRUE(n.error().Is(kEOF)) << n.error().Message();
            break;
        }
        // Only the bytes Read reported are appended.
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_TRUE(got == data);
}

TEST(Net, WriteDeadlineExpiresWhenPeerDoesNotRead) {
    Pair p = Connect();
    // With 1 MiB chunks and at most 256 of them, the unread buffers fill well before the loop
    // ends, so send blocks until the 300 ms time-out runs out.
    std::vector<std::uint8_t> chunk(1 << 20);
    p.client.SetWriteDeadline(Clock::now() + 300ms);
    std::optional<Error> err;
    for (int i = 0; i < 256 && !err; ++i) {
        if (auto w = p.client.WriteAll(chunk); !w) err = w.error();
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(kTimeout)) << err->Message();
}

// Parts of every size, empty ones and more parts than one system call takes,
// arrive as one stream in order.
TEST(Net, WriteAllGatherArrivesWholeInOrder) {
    Pair p = Connect();
    std::vector<std::uint8_t> data(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 17 + (i >> 11));
    std::vector<std::span<const std::uint8_t>> parts;
    // The cycle mixes empty parts, tiny parts and parts of 256 KiB, so pieces are cut, skipped and
    // resumed inside a part.
    const std::size_t sizes[] = {0, 1, 5, 0, 0, 4096, 1 << 18, 3, 0, 65536};
    std::size_t off = 0;
    for (std::size_t i = 0; off < data.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], data.size() - off);
        parts.emplace_back(data.data() + off, n);
        off += n;
    }
    parts.emplace_back();  // an empty last part
    // More than twice kMaxPieces parts forces at least three sendmsg rounds.
    ASSERT_GT(parts.size(), netdetail::GatherCursor::kMaxPieces * 2);
    p.client.SetWriteDeadline(Clock::now() + 60s);
    std::jthread writer([&] {
        auto w = p.client.WriteAllGather(parts);
        EXPECT_TRUE(w) << w.error().Message();
        p.client.Close();
    });
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        auto n = p.server.Read(buf);
        if (!n) {
            EXPECT_TRUE(n.error().Is(kEOF)) << n.error().Message();
            break;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_TRUE(got == data);
}

TEST(Net, WriteAllGatherDeadlineExpiresWhenPeerDoesNotRead) {
    Pair p = Connect();
    const std::uint8_t header[5] = {1, 2, 3, 4, 5};
    std::vector<std::uint8_t> body(1 << 20);
    // A small header and a large body, the usual shape of a gather write; the body fills the
    // buffers just as the plain write test does.
    const std::span<const std::uint8_t> parts[] = {header, body};
    p.client.SetWriteDeadline(Clock::now() + 300ms);
    std::optional<Error> err;
    for (int i = 0; i < 256 && !err; ++i) {
        if (auto w = p.client.WriteAllGather(parts); !w) err = w.error();
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(kTimeout)) << err->Message();
}

TEST(Net, ListenerCloseEndsBlockedAccept) {
    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    EXPECT_NE(l->Port(), 0);
    std::promise<Result<TcpStream>> done;
    std::jthread acceptor([&] { done.set_value(l->Accept()); });
    std::this_thread::sleep_for(50ms);
    // Close shuts the listener down, which wakes the blocked accept4, and the closed check turns
    // that into kClosed.
    l->Close();
    auto r = done.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kClosed)) << r.error().Message();
}

TEST(Net, UdpDatagramReportsSender) {
    auto a = UdpSocket::Bind(0);
    auto b = UdpSocket::Bind(0);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(b) << b.error().Message();
    ASSERT_NE(a->Port(), 0);
    ASSERT_TRUE(b->SendTo("127.0.0.1", a->Port(), Bytes("QVBC beacon")));
    // The sender sends the 11-byte text "QVBC beacon", which must arrive as its first 4 bytes.
    std::uint8_t buf[4];  // smaller than the datagram: cut, not failed
    auto d = a->RecvFrom(buf);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "QVBC");
    EXPECT_EQ(d->senderIP, "127.0.0.1");
    // The sender's port is read from the datagram's address and matches b's bound port.
    EXPECT_EQ(d->senderPort, b->Port());

    // An empty datagram arrives with size 0 and is not mistaken for a closed socket.
    ASSERT_TRUE(b->SendTo("127.0.0.1", a->Port(), {}));
    d = a->RecvFrom(buf);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->size, 0u);

    // A destination that is not dotted IPv4 fails before anything is sent.
    EXPECT_FALSE(b->SendTo("not-an-ip", a->Port(), Bytes("x")));
}

TEST(Net, UdpCloseEndsBlockedRecvFrom) {
    auto u = UdpSocket::Bind(0);
    ASSERT_TRUE(u);
    std::promise<Result<Datagram>> done;
    std::jthread receiver([&] {
        std::uint8_t buf[64];
        done.set_value(u->RecvFrom(buf));
    });
    std::this_thread::sleep_for(50ms);
    u->Close();
    // The shutdown wakes recvfrom with 0 bytes, and the closed flag turns that into kClosed.
    auto r = done.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kClosed)) << r.error().Message();
}

// Another socket, of this program or another, must not share the discovery
// port: a second bind of a bound port fails.
TEST(Net, UdpPortIsBoundExclusively) {
    auto first = UdpSocket::Bind(0);
    ASSERT_TRUE(first) << first.error().Message();
    // With no SO_REUSEADDR on either socket, a second bind of the same port must fail.
    auto second = UdpSocket::Bind(first->Port());
    ASSERT_FALSE(second) << "two sockets on UDP " << first->Port();
    // The error starts with the bind's own prefix, naming the port asked for.
    EXPECT_TRUE(second.error().Message().starts_with("listen udp 0.0.0.0:" + std::to_string(first->Port()) + ": "))
        << second.error().Message();
    first->Close();
    first = UdpSocket::Bind(0);  // the socket itself still works
    ASSERT_TRUE(first) << first.error().Message();
}

// Waits until `op` has finished; a wait that never ends fails the whole run
// rather than hanging it.
template <class T>
T EndsWithoutHanging(std::future<T>& f, const char* what, int round) {
    // After 60 s the thread is taken to be stuck. The run aborts because the destructor of a
    // std::async future would wait for the stuck task forever.
    if (f.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << what << " still blocked 60 s after Close, round " << round;
        // Flushing first makes sure the failure is printed before abort ends the process.
        std::fflush(nullptr);
        std::abort();
    }
    return f.get();
}

// A pause of 0 to a few tens of microseconds, so that Close lands before,
// while and after the other thread starts its wait.
void Stagger(int round) {
    // Every seventh round pauses 0 µs; the others pause (round × 13) mod 80 µs, so round 3 pauses
    // 39 µs and round 10 pauses 50 µs. The loop spins with yield, which keeps pauses this short.
    const auto until = Clock::now() + std::chrono::microseconds(round % 7 == 0 ? 0 : (round * 13) % 80);
    while (Clock::now() < until) std::this_thread::yield();
}

TEST(Net, CloseAlwaysEndsABlockedReadOrAccept) {
    constexpr int kRounds = 1000;
    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l) << l.error().Message();
    const std::string addr = "127.0.0.1:" + std::to_string(l->Port());
    // Each round dials a fresh connection and races Close against the start of a blocked Read on
    // it.
    for (int round = 0; round < kRounds; ++round) {
        auto accepted = std::async(std::launch::async, [&] { return l->Accept(); });
        auto c = TcpStream::Dial(Context::Root(), addr, 10000ms);
        ASSERT_TRUE(c) << c.error().Message();
        auto peer = accepted.get();
        ASSERT_TRUE(peer) << peer.error().Message();
        auto read = std::async(std::launch::async, [&] {
            std::uint8_t buf[8];
            return c->Read(buf);
        });
        Stagger(round);
        c->Close();
        auto r = EndsWithoutHanging(read, "Read", round);
        ASSERT_FALSE(r) << "round " << round;
        ASSERT_TRUE(r.error().Is(kClosed)) << "round " << round << ": " << r.error().Message();
    }
    // Each round makes a fresh listener, because a closed listener cannot be closed again to race
    // another Accept.
    for (int round = 0; round < kRounds; ++round) {
        auto listener = TcpListener::Listen("127.0.0.1", 0);
        ASSERT_TRUE(listener) << listener.error().Message();
        auto accept = std::async(std::launch::async, [&] { return listener->Accept(); });
        Stagger(round);
        listener->Close();
        auto r = EndsWithoutHanging(accept, "Accept", round);
        ASSERT_FALSE(r) << "round " << round;
        ASSERT_TRUE(r.error().Is(kClosed)) << "round " << round << ": " << r.error().Message();
    }
}

}  // namespace
}  // namespace base

namespace base::netdetail {
namespace {

using namespace std::chrono_literals;

// The pieces handed to the system: cut to the largest a call takes, empty
// parts skipped, and resumed inside a piece after a short write.
TEST(NetDetail, GatherCursorHandsOutTheUnwrittenPieces) {
    const std::uint8_t a[10] = {}, b[3] = {}, c[7] = {};
    // Empty parts come first, in the middle and between pieces, to check that they are skipped.
    const std::span<const std::uint8_t> parts[] = {{}, a, {}, b, c};
    GatherCursor cur(parts);
    std::vector<std::pair<const std::uint8_t*, std::size_t>> got;
    auto pieces = [&](std::size_t maxPiece) {
        got.clear();
        cur.Pieces(maxPiece, [&](const std::uint8_t* p, std::size_t n) { got.emplace_back(p, n); });
        return got;
    };
    using Want = std::vector<std::pair<const std::uint8_t*, std::size_t>>;
    // All three non-empty parts come out whole, and the empty ones are left out.
    EXPECT_EQ(pieces(SIZE_MAX), (Want{{a, 10}, {b, 3}, {c, 7}}));
    // A cut piece ends the list, because the rest of a must go first in a later call.
    EXPECT_EQ(pieces(4), (Want{{a, 4}}));  // the rest of a waits for the next call
    cur.Advance(12);                        // all of a, 2 of b
    // Two bytes of b were written, so the next piece starts at b + 2 with 1 byte left.
    EXPECT_EQ(pieces(SIZE_MAX), (Want{{b + 2, 1}, {c, 7}}));
    cur.Advance(1);
    EXPECT_FALSE(cur.Done());
    // Pieces cut c to 5 bytes but leaves the cursor where it is; Advance(7) then finishes it.
    EXPECT_EQ(pieces(5), (Want{{c, 5}}));
    cur.Advance(7);
    EXPECT_TRUE(cur.Done());
    // An empty list of parts is done from the start.
    EXPECT_TRUE(GatherCursor(std::span<const std::span<const std::uint8_t>>()).Done());
}

TEST(NetDetail, AbandonedWorkDoesNotHoldTheCaller) {
    std::optional<int> out;
    // With no deadline and no cancellation, the call waits until the work returns 7.
    EXPECT_EQ(RunAbandonable<int>(Context::Root(), Clock::time_point::max(), [] { return 7; }, out), WaitEnd::Done);
    EXPECT_EQ(out, 7);

    auto slow = [] {
        std::this_thread::sleep_for(300ms);
        return 1;
    };
    out.reset();
    // The 20 ms deadline ends the wait long before the 300 ms work finishes. out stays empty, and
    // the work ends in the background.
    EXPECT_EQ(RunAbandonable<int>(Context::Root(), Clock::now() + 20ms, slow, out), WaitEnd::TimedOut);
    EXPECT_FALSE(out);

    Context ctx = Context::Root();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        ctx.Cancel();
    });
    // A cancellation after 20 ms ends the wait as Cancelled rather than TimedOut.
    EXPECT_EQ(RunAbandonable<int>(ctx, Clock::time_point::max(), slow, out), WaitEnd::Cancelled);
    EXPECT_FALSE(out);
}

TEST(NetDetail, KernelTimeoutIsKeptWhileTheDeadlineHasNotReallyMoved) {
    const auto g = std::chrono::microseconds(1000);
    const auto now = Clock::now();
    std::chrono::microseconds v{};
    KernelTimeout none;  // a fresh socket: no time-out
    // No deadline on a socket with no time-out needs no call.
    EXPECT_EQ(PlanTimeout(none, Clock::time_point::max(), now, g, v), TimeoutStep::Keep);
    // A deadline equal to now has already expired.
    EXPECT_EQ(PlanTimeout(none, now, now, g, v), TimeoutStep::Expired);
    ASSERT_EQ(PlanTimeout(none, now + 4s + 1us, now, g, v), TimeoutStep::Set);
    EXPECT_EQ(v, 4001ms);  // rounded up to the granularity, never down

    KernelTimeout four{false, 4s};
    // The remaining 3999.5 ms rounds up to 4000 ms, which equals the current 4 s and is kept.
    EXPECT_EQ(PlanTimeout(four, now + 4s - 500us, now, g, v), TimeoutStep::Keep);
    // A remaining 4001 ms is more than the current 4 s, so the kernel would end the call before
    // the deadline.
    EXPECT_EQ(PlanTimeout(four, now + 4s + 1ms, now, g, v), TimeoutStep::Set);  // would end too early
    // The current 4 s would end the call 1 s after a deadline 3 s away, far more than the 2 ms
    // slack.
    EXPECT_EQ(PlanTimeout(four, now + 3s, now, g, v), TimeoutStep::Set);        // would end too late
    // Lifting the deadline from a set time-out must set zero, which means no time-out.
    ASSERT_EQ(PlanTimeout(four, Clock::time_point::max(), now, g, v), TimeoutStep::Set);
    EXPECT_EQ(v, 0us);
}

}  // namespace
}  // namespace base::netdetail
