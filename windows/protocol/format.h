// One-line descriptions of messages for the log, and the names they use.
// The pair key and the PIN never appear: only whether each is present.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/protocol.h"

namespace protocol {

// "MOVE dx=3 dy=-2", "KEY usage=0x04(A) turun=true repeat", "protocol.FCancel", ...
std::string Describe(const Message& m);

// "kiri", "kanan", "atas", "bawah", or "edge?9" for any other code.
std::string EdgeName(std::uint8_t code);
// "kiri", "kanan", "tengah", "back", "forward", or "?".
std::string_view buttonName(std::uint8_t code);
// Key name of a HID keyboard usage: "A", "1", "F12", "Spasi", "LCmd", or "?".
std::string UsageName(std::uint16_t usage);

}  // namespace protocol
