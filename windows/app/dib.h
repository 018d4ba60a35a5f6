// Conversions between the clipboard's device-independent bitmaps (CF_DIB,
// CF_DIBV5) and RGBA images, and the cut of clipboard PNG bytes to the end of
// the stream. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace app {

// 8 bits per channel RGBA, straight alpha, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4
};

inline constexpr base::ErrorKind kUnsupportedBitmap{"format gambar Windows tidak didukung"};
// The image does not fit in memory (the bitmap itself was acceptable).
inline constexpr base::ErrorKind kImageNoMemory{"memori tidak cukup untuk gambar"};

// A CF_DIB / CF_DIBV5 item, header first: 24- or 32-bit, BI_RGB, BI_BITFIELDS
// or BI_ALPHABITFIELDS. Anything else fails with kUnsupportedBitmap; an image
// too large for the memory available fails with kImageNoMemory (never throws).
base::Result<Image> dibToImage(std::span<const std::uint8_t> b);

// A CF_DIB item: a 40-byte BITMAPINFOHEADER, then bottom-up 32-bit BGRA rows.
std::vector<std::uint8_t> imageToDIB(const Image& img);

// The header imageToDIB writes, for a w x h image, into kDIBHeader bytes.
inline constexpr std::size_t kDIBHeader = 40;
void putDIBHeader(std::uint8_t* out, std::uint32_t w, std::uint32_t h);

// The leading bytes up to and including the IEND chunk; empty when the bytes
// are not a whole PNG.
std::vector<std::uint8_t> trimPNG(std::span<const std::uint8_t> b);

}  // namespace app
