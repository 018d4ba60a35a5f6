/*
 * Implements the codec the header declares. Each encode appends its fields in order through
 * writer, and unmarshalControl reads the same fields in the same order through reader, so the two
 * must change together. Unmarshal takes the type byte, tries the control codes and then
 * unmarshalFile, and only afterwards checks the reader for a short body. The beacon is a separate
 * datagram: the mark, a string name and a u16 port.
 */
#include "protocol/protocol.h"

#include "base/format.h"

namespace protocol {

// The code is attached directly and the error is not wrapped, so callers can match the kind and
// read Code(). %02x prints lower-case digits such as 0x7f.
base::Error UnknownTypeError(std::uint8_t type) {
    return base::Error(ErrUnknownType, base::Format("protocol: unknown message type 0x%02x", type), type);
}

// With every string empty the body is 22 bytes: two u8, four 4-byte string counts and two u16.
void Hello::encode(writer& w) const {
    w.u8(Version);
    w.u8(Platform);
    w.str(Name);
    w.str(DeviceID);
    w.u16(Width);
    w.u16(Height);
    w.str(PairKey);
    w.str(PIN);
}

void Welcome::encode(writer& w) const {
    w.str(PairKey);
    w.u8(ReturnEdge);
    w.f32(Speed);
}

void Reject::encode(writer& w) const { w.str(Reason); }
void Enter::encode(writer& w) const { w.u16(Pos); }
void Leave::encode(writer& w) const { w.u16(Pos); }
void Release::encode(writer&) const {}

void ConfigMsg::encode(writer& w) const {
    w.u8(ReturnEdge);
    w.f32(Speed);
}

void Move::encode(writer& w) const {
    w.i16(DX);
    w.i16(DY);
}

void Button::encode(writer& w) const {
    w.u8(Button);
    // Writes 1 or 0, while the reader takes any non-zero byte as true.
    w.boolean(Down);
}

void Wheel::encode(writer& w) const {
    w.i16(DX);
    w.i16(DY);
}

void Key::encode(writer& w) const {
    w.u16(Usage);
    w.boolean(Down);
    w.u8(Flags);
}

void ClipboardMsg::encode(writer& w) const { w.str(Text); }
void Ping::encode(writer& w) const { w.u32(Seq); }
void Pong::encode(writer& w) const { w.u32(Seq); }

std::uint8_t Type(const Message& m) {
    return std::visit([](const auto& v) { return std::remove_cvref_t<decltype(v)>::kType; }, m);
}

// Writes only the body; the caller writes the type byte before it.
void encode(const Message& m, writer& w) {
    std::visit([&w](const auto& v) { v.encode(w); }, m);
}

namespace {

// The control half of Unmarshal; nothing for a code that is not a control code.
std::optional<Message> unmarshalControl(std::uint8_t code, reader& r) {
    switch (code) {
        case Hello::kType: {
            Hello m;
            // Reads go on after a short read and return zeros, so truncation is checked once in
            // Unmarshal rather than after each field.
            m.Version = r.u8();
            m.Platform = r.u8();
            m.Name = r.str();
            m.DeviceID = r.str();
            m.Width = r.u16();
            m.Height = r.u16();
            m.PairKey = r.str();
            m.PIN = r.str();
            return m;
        }
        case Welcome::kType: {
            Welcome m;
            m.PairKey = r.str();
            m.ReturnEdge = r.u8();
            m.Speed = r.f32();
            return m;
        }
        case Reject::kType:
            return Reject{r.str()};
        case Enter::kType:
            return Enter{r.u16()};
        case Leave::kType:
            return Leave{r.u16()};
        case Release::kType:
            return Release{};
        case ConfigMsg::kType: {
            ConfigMsg m;
            m.ReturnEdge = r.u8();
            m.Speed = r.f32();
            return m;
        }
        case Move::kType: {
            Move m;
            m.DX = r.i16();
            m.DY = r.i16();
            return m;
        }
        case Button::kType: {
            Button m;
            m.Button = r.u8();
            m.Down = r.boolean();
            return m;
        }
        case Wheel::kType: {
            Wheel m;
            m.DX = r.i16();
            m.DY = r.i16();
            return m;
        }
        case Key::kType: {
            Key m;
            m.Usage = r.u16();
            m.Down = r.boolean();
            m.Flags = r.u8();
            return m;
        }
        case ClipboardMsg::kType:
            return ClipboardMsg{r.str()};
        case Ping::kType:
            return Ping{r.u32()};
        case Pong::kType:
            return Pong{r.u32()};
        default:
            // Every non-control code, including the file-link codes, ends here so that
            // unmarshalFile can try it.
            return std::nullopt;
    }
}

}  // namespace

base::Result<Message> Unmarshal(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return base::Fail(ErrEmptyFrame);
    const std::uint8_t code = payload[0];
    reader r(payload.subspan(1));
    std::optional<Message> m = unmarshalControl(code, r);
    if (!m) m = unmarshalFile(code, r);
    // An unknown code is reported before any truncation check, since no body was read for it.
    if (!m) return base::Fail(UnknownTypeError(code));
    // Bytes left after the last field are never checked, so longer payloads still decode.
    if (r.truncated()) {
        // Wraps the reader's error so Is still matches ErrPayloadTruncated, while the message
        // gains the code, e.g. "(type 0x30)".
        return base::Fail(base::Error::Wrap(*r.err(), base::Format("%s (type 0x%02x)", ErrPayloadTruncated.message, code)));
    }
    return std::move(*m);
}

base::Result<Beacon> DecodeBeacon(std::span<const std::uint8_t> datagram) {
    // The mark is compared byte for byte, so case matters.
    if (datagram.size() < kBeaconMark.size() ||
        std::memcmp(datagram.data(), kBeaconMark.data(), kBeaconMark.size()) != 0) {
        return base::Fail(ErrNotBeacon);
    }
    reader r(datagram.subspan(kBeaconMark.size()));
    Beacon b;
    b.Name = r.str();
    b.Port = r.u16();
    // A name count past the end or a cut port is reported as ErrNotBeacon, not as truncation.
    // Trailing bytes and port 0 are accepted.
    if (r.truncated()) return base::Fail(ErrNotBeacon);
    return b;
}

std::vector<std::uint8_t> EncodeBeacon(std::string_view name, std::uint16_t port) {
    writer w;
    // Reserves room for the mark, the 4-byte name count, the name and the 2-byte port, so "Mac"
    // needs the mark plus 9 bytes.
    w.b.reserve(kBeaconMark.size() + 4 + name.size() + 2);
    w.b.assign(kBeaconMark.begin(), kBeaconMark.end());
    w.str(name);
    w.u16(port);
    return std::move(w.b);
}

}  // namespace protocol
