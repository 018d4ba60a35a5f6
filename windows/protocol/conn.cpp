#include "protocol/conn.h"

#include <algorithm>
#include <cstring>

namespace protocol {

namespace {

// A read that gave no bytes while filling a span of which `got` bytes are in:
// the end of the stream is kEOF before the first byte and kUnexpectedEOF part
// way; any other error passes through.
base::Error readFailure(const base::Result<std::size_t>& n, std::size_t got) {
    if (n || n.error().Is(base::kEOF)) return base::Error(got == 0 ? base::kEOF : base::kUnexpectedEOF);
    return n.error();
}

}  // namespace

std::vector<std::uint8_t> Frame(const Message& m) {
    writer w;
    w.b.reserve(20);  // a length, a type code and the body of any input event
    w.b.resize(4);
    w.u8(Type(m));
    encode(m, w);
    const auto n = static_cast<std::uint32_t>(w.b.size() - 4);
    for (int i = 0; i < 4; ++i) w.b[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return std::move(w.b);
}

base::Result<std::size_t> MemorySource::Read(std::span<std::uint8_t> buf) {
    if (pos_ >= data_.size()) return base::Fail(base::kEOF);
    const std::size_t n = std::min({buf.size(), data_.size() - pos_, chunk_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

BufReader::BufReader(ByteSource& src) : src_(src), buf_(new std::uint8_t[kSize]) {}

base::Result<void> BufReader::ReadFull(std::span<std::uint8_t> dst) {
    std::size_t got = 0;
    while (got < dst.size()) {
        if (pos_ == end_) {
            const std::size_t want = dst.size() - got;
            // A read at least as large as the buffer goes straight to `dst`:
            // copying it through the buffer would only cost time.
            std::span<std::uint8_t> into =
                want >= kSize ? dst.subspan(got) : std::span<std::uint8_t>(buf_.get(), kSize);
            base::Result<std::size_t> n = src_.Read(into);
            if (!n || *n == 0) return base::Fail(readFailure(n, got));
            if (into.data() != buf_.get()) {
                got += *n;
                continue;
            }
            pos_ = 0;
            end_ = *n;
        }
        const std::size_t k = std::min(end_ - pos_, dst.size() - got);
        std::memcpy(dst.data() + got, buf_.get() + pos_, k);
        pos_ += k;
        got += k;
    }
    return {};
}

namespace {

// The frame after its length: `fill` fills a span completely, with the errors
// of BufReader::ReadFull.
template <class Fill>
base::Result<std::vector<std::uint8_t>> readPayloadWith(Fill&& fill) {
    std::uint8_t len[4];
    if (auto ok = fill(std::span<std::uint8_t>(len)); !ok) return base::Fail(ok.error());
    const std::uint32_t n = std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8 | std::uint32_t(len[2]) << 16 |
                            std::uint32_t(len[3]) << 24;
    if (n == 0) return base::Fail(ErrEmptyFrame);
    if (n > kMaxPayload) return base::Fail(ErrPayloadTooLarge);
    std::vector<std::uint8_t> payload(n);
    if (auto ok = fill(std::span<std::uint8_t>(payload)); !ok) {
        if (ok.error().Is(base::kEOF)) return base::Fail(base::kUnexpectedEOF);
        return base::Fail(ok.error());
    }
    return payload;
}

// Fills `dst` straight from the source, with ReadFull's end-of-stream errors.
base::Result<void> readExact(ByteSource& src, std::span<std::uint8_t> dst) {
    std::size_t got = 0;
    while (got < dst.size()) {
        base::Result<std::size_t> n = src.Read(dst.subspan(got));
        if (!n || *n == 0) return base::Fail(readFailure(n, got));
        got += *n;
    }
    return {};
}

}  // namespace

base::Result<std::vector<std::uint8_t>> ReadPayload(BufReader& r) {
    return readPayloadWith([&](std::span<std::uint8_t> dst) { return r.ReadFull(dst); });
}

base::Result<Message> ReadMessage(BufReader& r) {
    auto payload = ReadPayload(r);
    if (!payload) return base::Fail(payload.error());
    return Unmarshal(*payload);
}

bool FrameBuffered(const BufReader& r) {
    const std::span<const std::uint8_t> b = r.Peek();
    if (b.size() < 4) return false;
    const std::uint32_t n =
        std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    if (n == 0 || n > kMaxPayload) return true;  // ReadPayload fails on the length alone
    return b.size() - 4 >= n;
}

base::Result<Message> ReadOneMessage(ByteSource& src) {
    auto payload = readPayloadWith([&](std::span<std::uint8_t> dst) { return readExact(src, dst); });
    if (!payload) return base::Fail(payload.error());
    return Unmarshal(*payload);
}

Conn::Conn(base::TcpStream nc) : nc_(std::move(nc)), src_(nc_), br_(src_), remote_(nc_.RemoteAddr()) {}

std::shared_ptr<Conn> NewConn(base::TcpStream nc) {
    // Input events are tiny frames that must leave at once.
    (void)nc.SetNoDelay(true);
    return std::make_shared<Conn>(std::move(nc));
}

base::Result<void> Conn::Send(const Message& m) {
    const std::vector<std::uint8_t> frame = Frame(m);
    std::lock_guard lock(wmu_);
    if (WriteTimeout > std::chrono::milliseconds::zero()) nc_.SetWriteDeadline(base::Clock::now() + WriteTimeout);
    return nc_.WriteAll(frame);
}

base::Result<void> Conn::SendAll(std::span<const Message> ms) {
    std::vector<std::uint8_t> frames;
    for (const Message& m : ms) {
        const std::vector<std::uint8_t> f = Frame(m);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    std::lock_guard lock(wmu_);
    if (WriteTimeout > std::chrono::milliseconds::zero()) nc_.SetWriteDeadline(base::Clock::now() + WriteTimeout);
    return nc_.WriteAll(frames);
}

base::Result<Message> Conn::Recv() {
    if (ReadTimeout > std::chrono::milliseconds::zero()) nc_.SetReadDeadline(base::Clock::now() + ReadTimeout);
    return ReadMessage(br_);
}

base::Result<Message> Conn::RecvKnown() {
    for (;;) {
        auto m = Recv();
        if (m || !m.error().Is(ErrUnknownType)) return m;
    }
}

void Conn::Close() { nc_.Close(); }

}  // namespace protocol
