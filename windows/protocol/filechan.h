// Messages of the file link (the second connection, at the control port + 2):
// clipboard images both ways and the server's file offers, which this client
// declines. They share the type-code space, the framing and Unmarshal with the
// control messages in protocol.h, which includes this header; unmarshalFile is
// declared there because it yields a Message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

class writer;

// The largest image either side sends on the image link (PNG bytes, as
// announced in ImgBegin). It bounds what a receiver allocates.
inline constexpr std::uint64_t kMaxLinkImageBytes = 64ull * 1024 * 1024;

// First message of every file link. This client always sends Caps 2; a received
// FAuth that ends after PairKey reads as Caps 1.
struct FAuth {
    static constexpr std::uint8_t kType = 0x60;
    std::string DeviceID;
    std::string PairKey;
    std::uint32_t Caps = 2;
    void encode(writer& w) const;
    bool operator==(const FAuth&) const = default;
};

// The server accepts the file link.
struct FAuthOK {
    static constexpr std::uint8_t kType = 0x61;
    void encode(writer& w) const;
    bool operator==(const FAuthOK&) const = default;
};

// The server offers a file transfer; this client answers with FCancel.
struct FBegin {
    static constexpr std::uint8_t kType = 0x62;
    std::uint32_t ID = 0;
    std::uint32_t Entries = 0;
    std::uint64_t Total = 0;
    std::string Label;
    void encode(writer& w) const;
    bool operator==(const FBegin&) const = default;
};

// Stops transfer ID; Reason is a text for the user.
struct FCancel {
    static constexpr std::uint8_t kType = 0x66;
    std::uint32_t ID = 0;
    std::string Reason;
    void encode(writer& w) const;
    bool operator==(const FCancel&) const = default;
};

// Starts one image of Size bytes under transfer number ID.
struct ImgBegin {
    static constexpr std::uint8_t kType = 0x68;
    std::uint32_t ID = 0;
    std::uint64_t Size = 0;
    std::string Mime;
    void encode(writer& w) const;
    bool operator==(const ImgBegin&) const = default;
};

// The next piece of image data: every byte after the type code, no count.
struct ImgData {
    static constexpr std::uint8_t kType = 0x69;
    std::vector<std::uint8_t> Data;
    void encode(writer& w) const;
    bool operator==(const ImgData&) const = default;
};

// Transfer ID is complete.
struct ImgEnd {
    static constexpr std::uint8_t kType = 0x6A;
    std::uint32_t ID = 0;
    void encode(writer& w) const;
    bool operator==(const ImgEnd&) const = default;
};

// The reason sent in the FCancel that declines every FBegin.
inline constexpr const char* kDeclineFilesReason = "perangkat ini hanya menerima teks dan gambar";

}  // namespace protocol
