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

base::Result<void> BufReader::Fill(std::size_t n) {
    n = std::min(n, kSize);
    if (end_ - pos_ >= n) return {};
    if (kSize - pos_ < n) {
        // The rest of the bytes would not fit behind those held.
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < n) {
        base::Result<std::size_t> got = src_.Read(std::span<std::uint8_t>(buf_.get() + end_, kSize - end_));
        if (!got || *got == 0) return base::Fail(readFailure(got, end_ - pos_));
        end_ += *got;
    }
    return {};
}

namespace {

std::uint32_t lengthAt(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Inside a frame the end of the stream is always unexpected.
base::Error bodyFailure(const base::Error& e) {
    return e.Is(base::kEOF) ? base::Error(base::kUnexpectedEOF) : e;
}

// Reads `n` payload bytes into the front of `out` with `fill` (which fills a
// span completely, with the errors of BufReader::ReadFull), growing `out` as
// the bytes arrive: by at least the read buffer's size, at most doubling what
// is in. `out` never shrinks, so a buffer kept between frames is not
// allocated again.
template <class Fill>
base::Result<void> readGrowing(std::vector<std::uint8_t>& out, std::size_t n, Fill&& fill) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t next = std::min(n, std::max(2 * got, BufReader::kSize));
        if (out.size() < next) out.resize(next);
        if (auto ok = fill(std::span<std::uint8_t>(out.data() + got, next - got)); !ok) {
            return base::Fail(bodyFailure(ok.error()));
        }
        got = next;
    }
    return {};
}

// The length of the next frame from its 4 bytes; the errors of a bad length.
base::Result<std::uint32_t> checkedLength(const std::uint8_t* b) {
    const std::uint32_t n = lengthAt(b);
    if (n == 0) return base::Fail(ErrEmptyFrame);
    if (n > kMaxPayload) return base::Fail(ErrPayloadTooLarge);
    return n;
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

base::Result<std::span<const std::uint8_t>> ReadPayloadView(BufReader& r, std::vector<std::uint8_t>& spill) {
    if (auto ok = r.Fill(4); !ok) return base::Fail(ok.error());
    auto n = checkedLength(r.Peek().data());
    r.Skip(4);
    if (!n) return base::Fail(n.error());
    if (*n <= BufReader::kSize - 4) {
        // The usual case: decoded where it lies, copied only when the frame
        // straddles a refill (Fill then moves its start to the front).
        if (auto ok = r.Fill(*n); !ok) return base::Fail(bodyFailure(ok.error()));
        const std::span<const std::uint8_t> view = r.Peek().first(*n);
        r.Skip(*n);
        return view;
    }
    auto ok = readGrowing(spill, *n, [&](std::span<std::uint8_t> dst) { return r.ReadFull(dst); });
    if (!ok) return base::Fail(ok.error());
    return std::span<const std::uint8_t>(spill.data(), *n);
}

base::Result<std::vector<std::uint8_t>> ReadPayload(BufReader& r) {
    std::vector<std::uint8_t> spill;
    auto view = ReadPayloadView(r, spill);
    if (!view) return base::Fail(view.error());
    if (view->data() != spill.data()) return std::vector<std::uint8_t>(view->begin(), view->end());
    spill.resize(view->size());
    return spill;
}

base::Result<Message> ReadMessage(BufReader& r) {
    std::vector<std::uint8_t> spill;  // allocated only for a payload larger than r's buffer
    auto payload = ReadPayloadView(r, spill);
    if (!payload) return base::Fail(payload.error());
    return Unmarshal(*payload);
}

bool FrameBuffered(const BufReader& r) {
    const std::span<const std::uint8_t> b = r.Peek();
    if (b.size() < 4) return false;
    const std::uint32_t n = lengthAt(b.data());
    if (n == 0 || n > kMaxPayload) return true;  // ReadPayload fails on the length alone
    return b.size() - 4 >= n;
}

base::Result<Message> ReadOneMessage(ByteSource& src) {
    std::uint8_t len[4];
    if (auto ok = readExact(src, len); !ok) return base::Fail(ok.error());
    auto n = checkedLength(len);
    if (!n) return base::Fail(n.error());
    std::vector<std::uint8_t> payload;
    auto ok = readGrowing(payload, *n, [&](std::span<std::uint8_t> dst) { return readExact(src, dst); });
    if (!ok) return base::Fail(ok.error());
    return Unmarshal(std::span<const std::uint8_t>(payload.data(), *n));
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

base::Result<void> Conn::SendImgData(std::span<const std::uint8_t> data) {
    const auto n = static_cast<std::uint32_t>(data.size() + 1);
    const std::uint8_t header[5] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24),
                                    ImgData::kType};
    const std::span<const std::uint8_t> parts[] = {header, data};
    std::lock_guard lock(wmu_);
    if (WriteTimeout > std::chrono::milliseconds::zero()) nc_.SetWriteDeadline(base::Clock::now() + WriteTimeout);
    return nc_.WriteAllGather(parts);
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
    auto payload = RecvPayload();
    if (!payload) return base::Fail(payload.error());
    return Unmarshal(*payload);
}

base::Result<std::span<const std::uint8_t>> Conn::RecvPayload() {
    if (ReadTimeout > std::chrono::milliseconds::zero()) nc_.SetReadDeadline(base::Clock::now() + ReadTimeout);
    return ReadPayloadView(br_, spill_);
}

base::Result<Message> Conn::RecvKnown() {
    for (;;) {
        auto m = Recv();
        if (m || !m.error().Is(ErrUnknownType)) return m;
    }
}

void Conn::Close() { nc_.Close(); }

}  // namespace protocol
