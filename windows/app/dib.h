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

// Where and how the pixels of an accepted bitmap lie, as dibToImage reads them.
struct dibLayout {
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // rows of the image (the header's height without its sign)
    bool topDown = false;      // the header's height was negative
    std::uint16_t bitsPerPixel = 0;  // 24 or 32
    bool bitfields = false;          // BI_BITFIELDS or BI_ALPHABITFIELDS
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;  // channel masks (32 bits per pixel)
    const std::uint8_t* pixels = nullptr;  // the first stored row
    std::uint64_t rowSize = 0;             // bytes per stored row, padding included

    // The stored row that becomes image row y (0 at the top).
    const std::uint8_t* row(std::uint64_t y) const { return pixels + (topDown ? y : height - 1 - y) * rowSize; }
    // 32-bit pixels stored as the bytes blue, green, red and alpha (or unused),
    // whose fourth byte is alpha unless the masks say the image is opaque.
    bool plainBGRA() const {
        return bitsPerPixel == 32 && red == 0x00FF0000 && green == 0x0000FF00 && blue == 0x000000FF &&
               (alpha == 0 || alpha == 0xFF000000);
    }
    // The fourth byte carries alpha (else the image is opaque whatever it holds).
    bool fourthByteIsAlpha() const { return alpha != 0 || !bitfields; }
};

// The checks of dibToImage, without converting: kUnsupportedBitmap for
// anything dibToImage refuses. The layout points into `b`.
base::Result<dibLayout> parseDIB(std::span<const std::uint8_t> b);

// A CF_DIB item: a 40-byte BITMAPINFOHEADER, then bottom-up 32-bit BGRA rows.
std::vector<std::uint8_t> imageToDIB(const Image& img);

// The header imageToDIB writes, for a w x h image, into kDIBHeader bytes.
inline constexpr std::size_t kDIBHeader = 40;
void putDIBHeader(std::uint8_t* out, std::uint32_t w, std::uint32_t h);

// The leading bytes up to and including the IEND chunk; empty when the bytes
// are not a whole PNG.
std::vector<std::uint8_t> trimPNG(std::span<const std::uint8_t> b);

}  // namespace app
