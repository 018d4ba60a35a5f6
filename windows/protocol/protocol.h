// Messages of the control connection, the payload writer and reader shared by
// every message, Unmarshal, and the discovery beacon.
//
// Every message is a plain value record with a fixed one-byte type code (kType)
// and an encode() that appends its body in wire order. All numbers are
// little-endian; strings are a u32 byte count followed by the bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "protocol/filechan.h"

namespace protocol {

// Fixed error values of the protocol; test with err.Is(ErrUnknownType) etc.
inline constexpr base::ErrorKind ErrEmptyFrame{"protocol: empty frame"};
inline constexpr base::ErrorKind ErrPayloadTooLarge{"protocol: payload too large"};
inline constexpr base::ErrorKind ErrPayloadTruncated{"protocol: payload truncated"};
inline constexpr base::ErrorKind ErrUnknownType{"protocol: unknown message type"};
inline constexpr base::ErrorKind ErrNotBeacon{"protocol: not a Quorvane beacon"};

// An error of kind ErrUnknownType whose Code() is the type byte, with the
// message "protocol: unknown message type 0x7f". The frame it came from has
// been consumed whole, so the stream is still in step and callers skip it.
base::Error UnknownTypeError(std::uint8_t type);

// Largest payload (type code + body) a frame may announce.
inline constexpr std::uint32_t kMaxPayload = 4u << 20;  // 4,194,304

// What this client puts in Hello.
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::uint8_t kPlatformWindows = 1;

// Edge codes (ReturnEdge, and the client's geometry) and button codes (Button).
inline constexpr std::uint8_t kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 3, kEdgeBottom = 4;
inline constexpr std::uint8_t kButtonLeft = 1, kButtonRight = 2, kButtonMiddle = 3, kButtonBack = 4,
                              kButtonForward = 5;

// Append-only payload buffer with one append per field kind.
class writer {
public:
    std::vector<std::uint8_t> b;

    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) { put(v); }
    void i16(std::int16_t v) { put(static_cast<std::uint16_t>(v)); }
    void u32(std::uint32_t v) { put(v); }
    void u64(std::uint64_t v) { put(v); }
    void f32(float v) { put(std::bit_cast<std::uint32_t>(v)); }
    void boolean(bool v) { b.push_back(v ? 1 : 0); }  // "bool" is a keyword
    void str(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void bytes(std::span<const std::uint8_t> d) { b.insert(b.end(), d.begin(), d.end()); }

private:
    template <class U>
    void put(U v) {
        std::uint8_t le[sizeof(U)];
        for (std::size_t i = 0; i < sizeof(U); ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
        b.insert(b.end(), le, le + sizeof(U));
    }
};

// Reads fields from the rest of a payload. The first short read marks the
// reader truncated and drops what is left; every later read yields zero.
class reader {
public:
    explicit reader(std::span<const std::uint8_t> payloadRest) : b_(payloadRest) {}

    std::uint8_t u8() { return get<std::uint8_t>(); }
    std::uint16_t u16() { return get<std::uint16_t>(); }
    std::int16_t i16() { return static_cast<std::int16_t>(get<std::uint16_t>()); }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::uint64_t u64() { return get<std::uint64_t>(); }
    float f32() { return std::bit_cast<float>(get<std::uint32_t>()); }
    bool boolean() { return u8() != 0; }
    std::string str() {
        std::uint32_t n = u32();
        const std::uint8_t* p = take(n);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
    // Copies every remaining byte and leaves the reader empty.
    std::vector<std::uint8_t> rest() {
        std::vector<std::uint8_t> out(b_.begin(), b_.end());
        b_ = {};
        return out;
    }

    std::size_t remaining() const { return b_.size(); }
    bool truncated() const { return truncated_; }
    // ErrPayloadTruncated once a read ran short, otherwise nothing.
    std::optional<base::Error> err() const {
        if (!truncated_) return std::nullopt;
        return base::Error(ErrPayloadTruncated);
    }

private:
    std::span<const std::uint8_t> b_;
    bool truncated_ = false;

    const std::uint8_t* take(std::size_t n) {
        if (truncated_) return nullptr;
        if (b_.size() < n) {
            truncated_ = true;
            b_ = {};
            return nullptr;
        }
        const std::uint8_t* p = b_.data();
        b_ = b_.subspan(n);
        return p;
    }
    template <class U>
    U get() {
        const std::uint8_t* p = take(sizeof(U));
        if (!p) return 0;
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
        return v;
    }
};

// ---- Control messages ----

// First message of every control connection.
struct Hello {
    static constexpr std::uint8_t kType = 0x01;
    std::uint8_t Version = kProtocolVersion;
    std::uint8_t Platform = kPlatformWindows;
    std::string Name;
    std::string DeviceID;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::string PairKey;  // empty when not paired yet
    std::string PIN;      // sent only when PairKey is empty
    void encode(writer& w) const;
    bool operator==(const Hello&) const = default;
};

// Handshake accepted: the pair key to keep, the return edge and pointer speed.
struct Welcome {
    static constexpr std::uint8_t kType = 0x02;
    std::string PairKey;
    std::uint8_t ReturnEdge = 0;
    float Speed = 0;
    void encode(writer& w) const;
    bool operator==(const Welcome&) const = default;
};

// Handshake refused; Reason is a text for the user ("pairing": key unknown).
struct Reject {
    static constexpr std::uint8_t kType = 0x03;
    std::string Reason;
    void encode(writer& w) const;
    bool operator==(const Reject&) const = default;
};

// The pointer crosses the return edge inwards; Pos 0..65535 along the edge.
struct Enter {
    static constexpr std::uint8_t kType = 0x10;
    std::uint16_t Pos = 0;
    void encode(writer& w) const;
    bool operator==(const Enter&) const = default;
};

// The pointer crosses the return edge outwards (sent by this client).
struct Leave {
    static constexpr std::uint8_t kType = 0x11;
    std::uint16_t Pos = 0;
    void encode(writer& w) const;
    bool operator==(const Leave&) const = default;
};

// The server takes the input back at once.
struct Release {
    static constexpr std::uint8_t kType = 0x12;
    void encode(writer& w) const;
    bool operator==(const Release&) const = default;
};

// The Config message. Named ConfigMsg because client::Config is the settings record.
struct ConfigMsg {
    static constexpr std::uint8_t kType = 0x13;
    std::uint8_t ReturnEdge = 0;
    float Speed = 0;
    void encode(writer& w) const;
    bool operator==(const ConfigMsg&) const = default;
};

// Relative pointer motion: DX to the right, DY downwards.
struct Move {
    static constexpr std::uint8_t kType = 0x20;
    std::int16_t DX = 0;
    std::int16_t DY = 0;
    void encode(writer& w) const;
    bool operator==(const Move&) const = default;
};

// A button press or release. The field shares the record's name, so inside the
// record the type is spelled `struct Button`.
struct Button {
    static constexpr std::uint8_t kType = 0x21;
    std::uint8_t Button = 0;
    bool Down = false;
    void encode(writer& w) const;
    bool operator==(const struct Button&) const = default;
};

// Wheel motion, passed on unchanged: DY vertical, DX horizontal.
struct Wheel {
    static constexpr std::uint8_t kType = 0x22;
    std::int16_t DX = 0;
    std::int16_t DY = 0;
    void encode(writer& w) const;
    bool operator==(const Wheel&) const = default;
};

// A key of the USB HID keyboard page; bit 0 of Flags marks an auto-repeat.
struct Key {
    static constexpr std::uint8_t kType = 0x30;
    std::uint16_t Usage = 0;
    bool Down = false;
    std::uint8_t Flags = 0;
    bool Repeat() const { return (Flags & 1) != 0; }
    void encode(writer& w) const;
    bool operator==(const Key&) const = default;
};

// The Clipboard message (clipboard text, "\n" line ends). Named ClipboardMsg
// because client::Clipboard is the clipboard interface.
struct ClipboardMsg {
    static constexpr std::uint8_t kType = 0x40;
    std::string Text;
    void encode(writer& w) const;
    bool operator==(const ClipboardMsg&) const = default;
};

struct Ping {
    static constexpr std::uint8_t kType = 0x50;
    std::uint32_t Seq = 0;
    void encode(writer& w) const;
    bool operator==(const Ping&) const = default;
};

// Answers the Ping with the same Seq.
struct Pong {
    static constexpr std::uint8_t kType = 0x51;
    std::uint32_t Seq = 0;
    void encode(writer& w) const;
    bool operator==(const Pong&) const = default;
};

// The closed family of wire messages, control and file link.
using Message = std::variant<Hello, Welcome, Reject, Enter, Leave, Release, ConfigMsg, Move, Button, Wheel, Key,
                             ClipboardMsg, Ping, Pong, FAuth, FAuthOK, FBegin, FCancel, ImgBegin, ImgData, ImgEnd>;

// The message's type code.
std::uint8_t Type(const Message& m);
// Appends the message's body (no length, no type code).
void encode(const Message& m, writer& w);

// Decodes one payload (type code and body). Errors: ErrEmptyFrame for an empty
// payload; UnknownTypeError for a code of neither family; a short body gives
// "protocol: payload truncated (type 0x30)", matchable as ErrPayloadTruncated.
// Bytes after the last field are ignored. The message owns copies of its data.
base::Result<Message> Unmarshal(std::span<const std::uint8_t> payload);

// The file-link half of Unmarshal (filechan.cpp): decodes codes 0x60..0x6A it
// knows and returns nothing for any other code. A short body shows only in `r`.
std::optional<Message> unmarshalFile(std::uint8_t code, reader& r);

// ---- Discovery beacon (one UDP datagram, no frame) ----

inline constexpr std::string_view kBeaconMark = "QUORVANE1";

struct Beacon {
    std::string Name;        // the server's name
    std::uint16_t Port = 0;  // its TCP control port
    bool operator==(const Beacon&) const = default;
};

// Decodes one datagram; every malformed one yields ErrNotBeacon
// ("protocol: not a Quorvane beacon"). A port of 0 is no error here.
base::Result<Beacon> DecodeBeacon(std::span<const std::uint8_t> datagram);
// Builds a beacon datagram (for the stand-in server and tests).
std::vector<std::uint8_t> EncodeBeacon(std::string_view name, std::uint16_t port);

}  // namespace protocol
