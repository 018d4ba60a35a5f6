// The system's cryptographically secure random source (BCryptGenRandom on
// Windows, getrandom natively).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace base {

Result<void> RandomBytes(std::span<std::uint8_t> out);
Result<std::uint32_t> RandomU32();

}  // namespace base
