// PNG for the clipboard images: a small writer over zlib at its fastest level,
// and decoding to 8-bit straight-alpha RGBA.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/dib.h"
#include "base/error.h"

namespace app {

// Largest decoded image accepted: 32768 pixels on a side and 512 MiB of RGBA.
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImageBytes = 512ull << 20;

// Encodes at zlib's fastest level; images that are opaque throughout are
// written without the alpha channel (decoding gives alpha 255 again).
base::Result<std::vector<std::uint8_t>> encodePNG(const Image& img);

// Decodes any PNG to RGBA 8 bits per channel. Images beyond kMaxImageSide or
// kMaxImageBytes are refused before anything that large is allocated.
base::Result<Image> decodePNG(std::span<const std::uint8_t> png);

namespace detail {
// encodePNG with a chosen row filter (0 none, 1 sub, 2 up, 4 Paeth, the first
// row of up/Paeth using sub; 255 adaptive, as encodePNG) and zlib strategy
// (ignored when adaptive), for measuring the choice.
base::Result<std::vector<std::uint8_t>> encodePNGWith(const Image& img, std::uint8_t filter, int strategy);
}  // namespace detail

}  // namespace app
