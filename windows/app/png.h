// PNG for the clipboard images: a small writer over zlib at its fastest level,
// and decoding to 8-bit straight-alpha RGBA (inflated by ISA-L).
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

// Strips (one thread each) the encoder cuts an image into at most.
inline constexpr int kMaxStrips = 4;

// Encodes at zlib's fastest level; images that are opaque throughout are
// written without the alpha channel (decoding gives alpha 255 again). Large
// images are cut into horizontal strips deflated in parallel (up to the
// machine's cores, at most kMaxStrips) into one zlib stream; the output
// depends only on the image and the number of strips. Images beyond the
// decoder's limits are refused.
base::Result<std::vector<std::uint8_t>> encodePNG(const Image& img);

// dibToImage and encodePNG in one, for a CF_DIB or CF_DIBV5 item: the same
// checks and byte for byte the same PNG. 32-bit bitmaps with byte-sized blue,
// green and red (the common layouts) are encoded straight from their rows,
// so only the PNG is allocated.
base::Result<std::vector<std::uint8_t>> encodeDIBToPNG(std::span<const std::uint8_t> dib);

// Decodes any PNG to RGBA 8 bits per channel. The bytes are checked first
// (checkPNG): broken structure, images beyond kMaxImageSide or kMaxImageBytes,
// and image data that inflates to more or less than the header declares are
// refused (kind kBadPNG) holding no more than a few hundred KiB. An accepted
// image peaks at its bitmap plus small row buffers; palette, low-bit grey and
// interlaced images go through stb_image, at two to three times the bitmap
// (about five for interlaced 16-bit).
base::Result<Image> decodePNG(std::span<const std::uint8_t> png);

// decodePNG and imageToDIB in one: the same checks, and the common layouts
// decoded straight into the bitmap's rows, so only the bitmap is allocated.
base::Result<std::vector<std::uint8_t>> decodePNGToDIB(std::span<const std::uint8_t> png);

namespace detail {
// encodePNG with a chosen row filter (0 none, 1 sub, 2 up, 4 Paeth, the first
// row of up/Paeth using sub; 255 adaptive, as encodePNG) and zlib strategy
// (ignored when adaptive), in one strip, for measuring the choice.
base::Result<std::vector<std::uint8_t>> encodePNGWith(const Image& img, std::uint8_t filter, int strategy);
// encodePNG with a chosen number of strips (1 to kMaxStrips, and at most one per row).
base::Result<std::vector<std::uint8_t>> encodePNGStrips(const Image& img, int strips);
// The output the encoder reserves for n bytes of filtered rows, in 64 bits.
std::uint64_t deflateBound64(std::uint64_t n);
// Decoding by stb_image alone, after the same checks as decodePNG.
base::Result<Image> decodePNGWithStb(std::span<const std::uint8_t> png);
}  // namespace detail

}  // namespace app
