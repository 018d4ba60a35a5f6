// Framing and the framed message connection used by the control connection and
// the file link. A frame is a u32 little-endian length followed by that many
// payload bytes: the type code and the message body.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "protocol/protocol.h"

namespace protocol {

// The whole frame of `m`: length, type code, body.
std::vector<std::uint8_t> Frame(const Message& m);

// Any byte stream. Read returns at least one byte, or an error; the end of the
// stream is base::kEOF. base::TcpStream has exactly this shape (see TcpSource).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
};

// A ByteSource over a TcpStream the caller keeps alive.
class TcpSource final : public ByteSource {
public:
    explicit TcpSource(base::TcpStream& s) : s_(s) {}
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return s_.Read(buf); }

private:
    base::TcpStream& s_;
};

// A ByteSource over bytes in memory, handing out at most `chunk` bytes per Read
// (to mimic a stream that delivers a frame in pieces). Ends with kEOF.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data, std::size_t chunk = SIZE_MAX)
        : data_(data), chunk_(chunk == 0 ? 1 : chunk) {}
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
    // Rewinds to the first byte (benchmarks replay one buffer).
    void Reset() { pos_ = 0; }
    std::size_t Consumed() const { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// A 64 KiB read buffer over a ByteSource the caller keeps alive.
class BufReader {
public:
    static constexpr std::size_t kSize = 65536;
    explicit BufReader(ByteSource& src);
    BufReader(const BufReader&) = delete;
    BufReader& operator=(const BufReader&) = delete;

    // Fills `dst` completely. Errors: kEOF when the stream ended before the
    // first byte, kUnexpectedEOF ("unexpected EOF") when it ended part way, any
    // other error of the source unchanged (bytes already taken are lost).
    base::Result<void> ReadFull(std::span<std::uint8_t> dst);
    // Makes at least `n` (at most kSize) bytes buffered, moving the bytes held
    // to the front of the buffer when the rest would not fit behind them.
    // Errors as ReadFull; the bytes already buffered stay.
    base::Result<void> Fill(std::size_t n);
    // Bytes held in the buffer, not yet handed out.
    std::size_t Buffered() const { return end_ - pos_; }
    // Those bytes, without taking them; valid until the next read.
    std::span<const std::uint8_t> Peek() const { return {buf_.get() + pos_, end_ - pos_}; }
    // Takes `n` <= Buffered() bytes without copying them.
    void Skip(std::size_t n) { pos_ += n; }

private:
    ByteSource& src_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Reads the next payload (type code and body) without copying it when it fits
// in the read buffer: the view then points into `r`. A larger payload is read
// into `spill`, which grows as the bytes arrive (a peer that announces much
// and sends little makes it hold about what it sent) and keeps its memory for
// the next one. The view is valid until the next read on `r` or use of
// `spill`. Errors: kEOF between frames, kUnexpectedEOF inside one,
// ErrEmptyFrame for length 0, ErrPayloadTooLarge above kMaxPayload (the payload
// is left unread: the stream is out of step), or the stream's own error.
base::Result<std::span<const std::uint8_t>> ReadPayloadView(BufReader& r, std::vector<std::uint8_t>& spill);
// ReadPayloadView, as a buffer of its own of exactly the payload's size.
base::Result<std::vector<std::uint8_t>> ReadPayload(BufReader& r);
// ReadPayloadView, then Unmarshal. Allocates nothing for a payload that fits
// in the read buffer beyond what its message holds.
base::Result<Message> ReadMessage(BufReader& r);
// True when the next ReadPayload on `r` returns without reading the stream:
// a whole frame is buffered (or a length that fails at once).
bool FrameBuffered(const BufReader& r);
// Reads one frame straight from `src` and decodes it, taking no byte beyond
// the frame: what follows stays in the source for a reader made afterwards.
// Errors as ReadMessage.
base::Result<Message> ReadOneMessage(ByteSource& src);

// A framed message connection over a TCP socket it owns. Shared by several
// tasks (a reader, senders, a closer), so it is always held by std::shared_ptr
// and is neither copyable nor movable.
//
// Send may be called from any number of threads: each frame goes out whole in
// one write under the write lock. Recv has exactly one reading task. Close may be
// called from any thread to end a blocked Recv or Send. The time-outs are set
// right after NewConn, before the Conn is shared.
class Conn {
public:
    // Greater than zero: each Recv / Send first sets the socket's read / write
    // deadline to now + the time-out. Zero leaves the deadlines untouched.
    std::chrono::milliseconds ReadTimeout{0};
    std::chrono::milliseconds WriteTimeout{0};

    explicit Conn(base::TcpStream nc);  // use NewConn
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Writes the frame of `m`; the socket's error (kTimeout when the write
    // deadline passed) or nothing.
    base::Result<void> Send(const Message& m);
    // Writes the frame of ImgData carrying `data` straight from `data`: its
    // header and the bytes go out in one gather write, never copied together.
    base::Result<void> SendImgData(std::span<const std::uint8_t> data);
    // Writes the frames of all `ms` in one write, so that they arrive together.
    base::Result<void> SendAll(std::span<const Message> ms);
    // Reads and decodes the next message (errors of ReadMessage or the socket).
    base::Result<Message> Recv();
    // Reads the next payload undecoded (errors as Recv). The view is valid
    // until the next Recv, RecvKnown or RecvPayload: large payloads share one
    // buffer of the connection that is reused from frame to frame.
    base::Result<std::span<const std::uint8_t>> RecvPayload();
    // True when the next Recv returns without waiting for the socket. For the
    // reading task only, like Recv.
    bool FrameBuffered() const { return protocol::FrameBuffered(br_); }
    // Recv, skipping frames of types this client does not know: each is
    // consumed whole, so the stream stays in step.
    base::Result<Message> RecvKnown();
    // Closes the socket; idempotent and safe while Send or Recv is blocked.
    void Close();
    // "host:port" of the peer, taken when the Conn was made (still valid after Close).
    const std::string& RemoteAddr() const { return remote_; }

private:
    base::TcpStream nc_;
    TcpSource src_;
    BufReader br_;
    std::vector<std::uint8_t> spill_;  // payloads larger than br_'s buffer
    std::mutex wmu_;
    std::string remote_;
};

// Wraps a connected socket: switches no-delay on, puts the 64 KiB reader over
// it, both time-outs zero.
std::shared_ptr<Conn> NewConn(base::TcpStream nc);

}  // namespace protocol
