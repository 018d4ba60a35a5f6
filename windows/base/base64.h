// Standard base64 (RFC 4648, with '=' padding).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

inline constexpr ErrorKind kBadBase64{"base64: invalid input"};

std::string Base64Encode(std::string_view data);
// Rejects characters outside the alphabet, a wrong length and bad padding.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base
