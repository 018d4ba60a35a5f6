// SHA-256 (BCrypt on Windows, OpenSSL's libcrypto natively).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace base {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> data);

}  // namespace base
