/*
 * Encodes and decodes the file-link messages. Each encode writes its fields in declaration order
 * through writer, and unmarshalFile reads them back in the same order from a reader placed just
 * after the type code. Only FAuth checks the reader's truncation state here; for the other
 * messages a short body is left flagged on the reader. Codes outside this set give nullopt.
 */
#include "protocol/filechan.h"

#include "protocol/protocol.h"

namespace protocol {

void FAuth::encode(writer& w) const {
    w.str(DeviceID);
    // Caps is always written, so a peer that reads this FAuth never falls back to 1.
    w.str(PairKey);
    w.u32(Caps);
}

void FAuthOK::encode(writer&) const {}

void FBegin::encode(writer& w) const {
    w.u32(ID);
    w.u32(Entries);
    w.u64(Total);
    w.str(Label);
}

void FCancel::encode(writer& w) const {
    w.u32(ID);
    w.str(Reason);
}

void ImgBegin::encode(writer& w) const {
    w.u32(ID);
    w.u64(Size);
    w.str(Mime);
}

// No count precedes the data; the decoder takes every remaining byte.
void ImgData::encode(writer& w) const { w.bytes(Data); }

void ImgEnd::encode(writer& w) const { w.u32(ID); }

std::optional<Message> unmarshalFile(std::uint8_t code, reader& r) {
    switch (code) {
        case FAuth::kType: {
            FAuth m;
            m.DeviceID = r.str();
            m.PairKey = r.str();
            // Older peers end after PairKey: their capability word is 1. A
            // partial word (1 to 3 bytes) is ignored, not a truncation.
            m.Caps = 1;
            // Example: two empty strings use 8 bytes, and if 2 stray bytes follow, remaining is 2,
            // so Caps stays 1. A PairKey cut short leaves truncated set, so the error is reported
            // instead of Caps 1.
            if (!r.truncated() && r.remaining() >= 4) m.Caps = r.u32();
            return m;
        }
        case FAuthOK::kType:
            return FAuthOK{};
        case FBegin::kType: {
            FBegin m;
            m.ID = r.u32();
            m.Entries = r.u32();
            m.Total = r.u64();
            m.Label = r.str();
            return m;
        }
        case FCancel::kType: {
            FCancel m;
            m.ID = r.u32();
            m.Reason = r.str();
            return m;
        }
        case ImgBegin::kType: {
            ImgBegin m;
            m.ID = r.u32();
            m.Size = r.u64();
            m.Mime = r.str();
            return m;
        }
        case ImgData::kType:
            // Takes all bytes to the end of the payload; a payload that is only the code gives
            // empty Data.
            return ImgData{r.rest()};
        case ImgEnd::kType:
            return ImgEnd{r.u32()};
        default:
            // Tells the caller that the code is not one of the file-link messages.
            return std::nullopt;
    }
}

}  // namespace protocol
