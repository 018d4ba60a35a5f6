/*
 * Tests the length-prefixed framing: the bytes Frame produces, reading payloads and messages
 * through a BufReader and through the unbuffered ReadOneMessage, and Conn over loopback TCP
 * sockets. The parameterised suite hands each in-memory stream over whole, one byte per read and
 * three bytes per read, so every split of a length or payload is tried. The socket tests get a
 * Conn client and a raw TcpStream server end from Connect. The server end can write arbitrary
 * bytes or be wrapped in a second Conn. Every frame is a four-byte length, lowest byte first, then
 * a type code and the body.
 */
#include "protocol/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Joins byte vectors in order, to build streams of several frames or a hand-written length
// followed by hand-written payload bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Encodes n lowest byte first, as Frame writes its length prefix; 10 gives 0A 00 00 00. This lets
// a test announce lengths no message would produce, such as 0 or 2^32-1.
Bytes LengthField(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

TEST(Frame, Bytes) {
    // Release is only its type code 0x12, so the length is 1. Ping{1} has length 5: the code 0x50
    // plus a four-byte value.
    EXPECT_EQ(Frame(Release{}), (Bytes{0x01, 0x00, 0x00, 0x00, 0x12}));
    EXPECT_EQ(Frame(Ping{1}), (Bytes{0x05, 0x00, 0x00, 0x00, 0x50, 0x01, 0x00, 0x00, 0x00}));
    // The text carries its own four-byte count: 4 length bytes, 1 type code, 4 count bytes and 300
    // text bytes.
    EXPECT_EQ(Frame(ClipboardMsg{std::string(300, 'a')}).size(), 4u + 1u + 4u + 300u);
}

// Reading from memory, whole and one byte per read, must give the same results.
class ReadPayloadTest : public testing::TestWithParam<std::size_t> {};

// Each case is a stream that ends early or announces an unacceptable length, and the buffered and
// unbuffered readers must report the same error kind and message.
TEST_P(ReadPayloadTest, StreamEndsAndBadLengths) {
    struct Case {
        const char* name;
        Bytes stream;
        const base::ErrorKind* kind;
        const char* message;
    };
    // "inside payload" announces 10 bytes but sends 3. The 4194305 case is one above the 4 MiB
    // limit and is refused on its length, although bytes follow.
    const Case cases[] = {
        {"nothing", {}, &base::kEOF, "EOF"},
        {"inside length", {0x05, 0x00}, &base::kUnexpectedEOF, "unexpected EOF"},
        {"before payload", {0x05, 0x00, 0x00, 0x00}, &base::kUnexpectedEOF, "unexpected EOF"},
        {"inside payload", Concat({LengthField(10), {0x40, 1, 2}}), &base::kUnexpectedEOF, "unexpected EOF"},
        {"length 0", LengthField(0), &ErrEmptyFrame, "protocol: empty frame"},
        {"length 4194305", Concat({LengthField(4194305), Bytes(16, 0)}), &ErrPayloadTooLarge,
         "protocol: payload too large"},
        {"length 2^32-1", LengthField(0xFFFFFFFF), &ErrPayloadTooLarge, "protocol: payload too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameter caps the bytes per read of the source; SIZE_MAX delivers everything in one
        // read.
        MemorySource src(c.stream, GetParam());
        BufReader br(src);
        auto got = ReadPayload(br);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().Is(*c.kind));
        EXPECT_EQ(got.error().Message(), c.message);

        // The unbuffered reader fails the same way.
        MemorySource raw(c.stream, GetParam());
        // Uses a fresh source, since the buffered reader has already consumed src.
        auto one = ReadOneMessage(raw);
        ASSERT_FALSE(one.has_value());
        EXPECT_TRUE(one.error().Is(*c.kind));
        EXPECT_EQ(one.error().Message(), c.message);
    }
}

// Consumed must equal exactly the first frame's size, so a BufReader built afterwards still finds
// the Ping. Any read-ahead by ReadOneMessage would strand those bytes.
TEST_P(ReadPayloadTest, ReadOneMessageTakesNothingBeyondItsFrame) {
    const Bytes first = Frame(FAuthOK{});
    const Bytes stream = Concat({first, Frame(Ping{7})});
    MemorySource src(stream, GetParam());
    auto got = ReadOneMessage(src);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(*got == Message(FAuthOK{}));
    EXPECT_EQ(src.Consumed(), first.size());
    BufReader br(src);
    auto next = ReadMessage(br);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(*next == Message(Ping{7}));
}

TEST_P(ReadPayloadTest, FramesInSequence) {
    // Mixes a fixed-size message, an empty one, text with a two-byte UTF-8 character and signed
    // deltas.
    const Bytes stream = Concat({Frame(Ping{1}), Frame(Release{}), Frame(ClipboardMsg{"hé"}), Frame(Move{-5, 9})});
    MemorySource src(stream, GetParam());
    BufReader br(src);
    const Message want[] = {Ping{1}, Release{}, ClipboardMsg{"hé"}, Move{-5, 9}};
    for (const Message& w : want) {
        auto got = ReadMessage(br);
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_TRUE(*got == w);
    }
    // Ends cleanly between frames.
    auto end = ReadMessage(br);
    ASSERT_FALSE(end.has_value());
    // Running out exactly at a frame boundary is plain EOF, not unexpected EOF.
    EXPECT_EQ(end.error().Kind(), &base::kEOF);
}

TEST_P(ReadPayloadTest, UnknownTypeKeepsTheStreamInStep) {
    // Code 0x7F has no message. Its length of 3 covers the code and two bytes, and the reader must
    // consume all three so that the Pong frame is decoded next.
    const Bytes stream = Concat({LengthField(3), {0x7F, 0xAA, 0xBB}, Frame(Pong{3})});
    MemorySource src(stream, GetParam());
    BufReader br(src);
    auto unknown = ReadMessage(br);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(unknown.error().Is(ErrUnknownType));
    auto next = ReadMessage(br);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(*next == Message(Pong{3}));
}

// Names the instances whole, by1 and by3.
INSTANTIATE_TEST_SUITE_P(Chunks, ReadPayloadTest, testing::Values(SIZE_MAX, 1, 3),
                         [](const auto& info) { return info.param == SIZE_MAX ? std::string("whole")
                                                                              : "by" + std::to_string(info.param); });

TEST(ReadPayload, LimitIsInclusive) {
    // A payload of exactly 4 MiB is read whole, across many buffer refills.
    ImgData big;
    // The payload is the type code plus Data, so kMaxPayload - 1 data bytes make a payload of
    // exactly kMaxPayload.
    big.Data.resize(kMaxPayload - 1);
    for (std::size_t i = 0; i < big.Data.size(); ++i) big.Data[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes stream = Concat({Frame(big), Frame(Ping{2})});
    ASSERT_EQ(stream.size(), 4u + kMaxPayload + 9u);
    // Pieces of 40000 bytes force many partial reads and refills of the buffer.
    for (std::size_t chunk : {SIZE_MAX, std::size_t{40000}}) {
        MemorySource src(stream, chunk);
        BufReader br(src);
        auto payload = ReadPayload(br);
        ASSERT_TRUE(payload.has_value()) << payload.error().Message();
        EXPECT_EQ(payload->size(), kMaxPayload);
        // The payload buffer is sized to the announced length, with no spare capacity.
        EXPECT_EQ(payload->capacity(), kMaxPayload);
        auto m = Unmarshal(*payload);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(std::get<ImgData>(*m) == big);
        auto ping = ReadMessage(br);
        ASSERT_TRUE(ping.has_value());
        EXPECT_TRUE(*ping == Message(Ping{2}));
    }
}

TEST(ReadPayload, OversizeLeavesThePayloadUnread) {
    // Behind the refused length come the bytes of a Ping frame: they are not
    // skipped, so the next read takes them as the next frame.
    const Bytes stream = Concat({LengthField(kMaxPayload + 1), Frame(Ping{9})});
    MemorySource src(stream);
    BufReader br(src);
    auto refused = ReadPayload(br);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Is(ErrPayloadTooLarge));
    auto next = ReadMessage(br);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(*next == Message(Ping{9}));
}

// A stream that delivers some bytes and then fails with a time-out.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(Bytes first) : first_(std::move(first)) {}
    // The first Read returns the stored bytes, and every later Read fails with kTimeout.
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
        if (!sent_) {
            sent_ = true;
            std::copy(first_.begin(), first_.end(), buf.begin());
            return first_.size();
        }
        return base::Fail(base::kTimeout);
    }

private:
    Bytes first_;
    bool sent_ = false;
};

TEST(ReadPayload, StreamErrorsPassThrough) {
    // The failure strikes once inside the length and once inside the payload. Either way the
    // timeout kind must come through unchanged rather than becoming unexpected EOF.
    for (Bytes first : {Bytes{0x05}, Concat({LengthField(5), {0x50}})}) {
        FailingSource src(first);
        BufReader br(src);
        auto got = ReadPayload(br);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Kind(), &base::kTimeout);
    }
}

// ---- Conn over loopback sockets ----

struct Pair {
    std::shared_ptr<Conn> client;
    base::TcpStream server;  // raw end, to write arbitrary bytes
};

Pair Connect() {
    // Port 0 lets the system pick a free port. The accept runs on its own thread while this thread
    // dials, and it is joined before the client end is wrapped.
    auto ln = base::TcpListener::Listen("127.0.0.1", 0);
    if (!ln) ADD_FAILURE() << ln.error().Message();
    Pair p;
    std::jthread accepter([&] {
        auto s = ln->Accept();
        if (s) p.server = std::move(*s);
    });
    auto c = base::TcpStream::Dial(base::Context::Root(), base::JoinHostPort("127.0.0.1", ln->Port()), 5s);
    if (!c) ADD_FAILURE() << c.error().Message();
    accepter.join();
    p.client = NewConn(std::move(*c));
    return p;
}

// Two threads each send 300 ClipboardMsgs of 20000 bytes over one Conn. Every received message
// must be whole, come from one sender only, and arrive in that sender's order.
TEST(Conn, TwoSendersNeverInterleave) {
    Pair p = Connect();
    auto receiver = NewConn(std::move(p.server));
    p.client->WriteTimeout = 10s;  // no hang if the receiver gives up
    constexpr int kPerSender = 300;
    // Large frames, so each write is likely split by the kernel.
    auto send = [&](char fill) {
        for (int i = 0; i < kPerSender; ++i) {
            std::string text(20000, fill);
            // The leading characters become the decimal sequence number, so message 42 reads "42"
            // followed by the fill letter.
            text.replace(0, std::to_string(i).size(), std::to_string(i));
            ASSERT_TRUE(p.client->Send(ClipboardMsg{text}).has_value());
        }
    };
    std::jthread a(send, 'a');
    std::jthread b(send, 'b');
    int next[2] = {0, 0};
    for (int n = 0; n < 2 * kPerSender; ++n) {
        auto m = receiver->Recv();
        ASSERT_TRUE(m.has_value()) << m.error().Message();
        const std::string& t = std::get<ClipboardMsg>(*m).Text;
        ASSERT_EQ(t.size(), 20000u);
        // The last byte is always the fill letter, because only the start was overwritten with
        // digits.
        const char fill = t.back();
        ASSERT_TRUE(fill == 'a' || fill == 'b');
        const std::string seq = std::to_string(next[fill - 'a']);
        ASSERT_EQ(t.substr(0, seq.size()), seq);
        // Everything after the number must be the fill letter, or bytes of another frame were
        // mixed in.
        ASSERT_EQ(t.find_first_not_of(fill, seq.size()), std::string::npos);
        ++next[fill - 'a'];
    }
    EXPECT_EQ(next[0], kPerSender);
    EXPECT_EQ(next[1], kPerSender);
}

TEST(Conn, EndOfStream) {
    {  // Between frames: EOF.
        Pair p = Connect();
        auto server = NewConn(std::move(p.server));
        ASSERT_TRUE(server->Send(Enter{42}).has_value());
        server->Close();
        auto m = p.client->Recv();
        ASSERT_TRUE(m.has_value()) << m.error().Message();
        EXPECT_TRUE(*m == Message(Enter{42}));
        auto end = p.client->Recv();
        ASSERT_FALSE(end.has_value());
        EXPECT_EQ(end.error().Kind(), &base::kEOF);
        EXPECT_EQ(end.error().Message(), "EOF");
    }
    {  // Inside a frame: unexpected EOF.
        Pair p = Connect();
        // Announces 10 bytes but sends only the type code 0x40 and two more bytes before closing.
        const Bytes partial{0x0A, 0, 0, 0, 0x40, 1, 2};
        ASSERT_TRUE(p.server.WriteAll(partial).has_value());
        p.server.Close();
        auto end = p.client->Recv();
        ASSERT_FALSE(end.has_value());
        EXPECT_EQ(end.error().Kind(), &base::kUnexpectedEOF);
        EXPECT_EQ(end.error().Message(), "unexpected EOF");
    }
}

TEST(Conn, RecvKnownSkipsUnknownTypesWhole) {
    Pair p = Connect();
    // Two unknown frames come first: 0x7F with two body bytes, then a lone 0x7E. RecvKnown must
    // pass both and return the Pong.
    const Bytes stream = Concat({LengthField(3), {0x7F, 0xAA, 0xBB}, LengthField(1), {0x7E}, Frame(Pong{3})});
    ASSERT_TRUE(p.server.WriteAll(stream).has_value());
    p.server.Close();
    auto m = p.client->RecvKnown();
    ASSERT_TRUE(m.has_value()) << m.error().Message();
    EXPECT_TRUE(*m == Message(Pong{3}));
    // Other errors still end it.
    auto end = p.client->RecvKnown();
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().Kind(), &base::kEOF);
}

TEST(Conn, ReadDeadlineIsATimeout) {
    Pair p = Connect();
    // Nothing is ever sent here, so the 50 ms read deadline expires.
    p.client->ReadTimeout = 50ms;
    auto got = p.client->Recv();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(base::kTimeout)) << got.error().Message();
    // The deadline is set afresh on each Recv: a message sent now still arrives.
    ASSERT_TRUE(p.server.WriteAll(Frame(Ping{5})).has_value());
    p.client->ReadTimeout = 5s;
    auto ping = p.client->Recv();
    ASSERT_TRUE(ping.has_value()) << ping.error().Message();
    EXPECT_TRUE(*ping == Message(Ping{5}));
}

TEST(Conn, WriteDeadlineIsATimeout) {
    Pair p = Connect();
    p.client->WriteTimeout = 200ms;
    // The peer never reads: once the socket buffers are full a Send times out.
    ImgData chunk;
    chunk.Data.resize(1 << 20);
    base::Result<void> r;
    // Sends up to 512 frames of 1 MiB each and stops at the first failure.
    for (int i = 0; i < 512 && r.has_value(); ++i) r = p.client->Send(chunk);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(base::kTimeout)) << r.error().Message();
}

TEST(Conn, CloseEndsABlockedRecv) {
    Pair p = Connect();
    std::atomic<bool> returned = false;
    // This thread blocks in Recv, since the peer sends nothing.
    std::jthread reader([&] {
        auto got = p.client->Recv();
        EXPECT_FALSE(got.has_value());
        returned = true;
    });
    // After 100 ms the reader must still be blocked. Close must then wake it with an error, and a
    // Send after Close must fail.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    p.client->Close();
    reader.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(p.client->Send(Ping{1}).has_value());
}

TEST(Conn, LargestFrameOverTheSocket) {
    Pair p = Connect();
    auto server = NewConn(std::move(p.server));
    ImgData big;
    big.Data.assign(kMaxPayload - 1, 0x5A);
    // The send runs on its own thread, because writing 4 MiB can block until the client reads.
    std::jthread sender([&] { EXPECT_TRUE(server->Send(big).has_value()); });
    auto got = p.client->Recv();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(std::get<ImgData>(*got).Data.size(), kMaxPayload - 1);
    EXPECT_TRUE(std::get<ImgData>(*got) == big);
}

// SendImgData's gather write gives the same frames as Send of ImgData,
// whatever the size, and keeps them whole between other frames.
TEST(Conn, SendImgDataFramesLikeSend) {
    Pair p = Connect();
    auto server = NewConn(std::move(p.server));
    Bytes data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11);
    // The sizes include 0, where the frame holds only the type code, up to the full 300000 bytes.
    const std::size_t sizes[] = {0, 1, 262144, 300000};
    std::jthread sender([&] {
        for (std::size_t n : sizes) {
            EXPECT_TRUE(server->SendImgData(std::span(data).first(n)).has_value());
            // Each ImgData is followed by an ImgEnd whose ID is its size, so the receiver can
            // check that the frames stay separate.
            EXPECT_TRUE(server->Send(ImgEnd{static_cast<std::uint32_t>(n)}).has_value());
        }
    });
    for (std::size_t n : sizes) {
        auto got = p.client->Recv();
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_TRUE(std::get<ImgData>(*got).Data == Bytes(data.begin(), data.begin() + std::ptrdiff_t(n))) << n;
        auto end = p.client->Recv();
        ASSERT_TRUE(end.has_value()) << end.error().Message();
        EXPECT_EQ(std::get<ImgEnd>(*end).ID, n);
    }
}

TEST(Conn, RemoteAddr) {
    Pair p = Connect();
    EXPECT_EQ(p.client->RemoteAddr().rfind("127.0.0.1:", 0), 0u) << p.client->RemoteAddr();
    p.client->Close();
    // RemoteAddr still gives the peer's address after Close.
    EXPECT_EQ(p.client->RemoteAddr().rfind("127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace protocol
