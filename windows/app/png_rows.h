// Pixel rows turned into PNG's filtered rows (filter method 0), for the
// encoder: packed to RGB or RGBA, filter byte first, ready for deflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace app {

// The pixels to encode: 32-bit words, RGBA bytes or (a bitmap's) BGRA bytes,
// rows a fixed stride apart (negative for a bottom-up bitmap).
struct pixelRows {
    const std::uint8_t* top = nullptr;  // row 0
    std::ptrdiff_t stride = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool bgra = false;

    const std::uint8_t* row(std::uint64_t y) const { return top + std::ptrdiff_t(y) * stride; }
};

// The row filters of PNG filter method 0 that the encoder uses; kAdaptive
// picks None or Sub per band of rows.
enum pngFilter : std::uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterPaeth = 4, kAdaptive = 255 };

// At least half of the row's pixels repeat their left neighbour, comparing
// the bits of `kept` (the colours alone when the image is written opaque).
bool flatRow(const std::uint8_t* src, std::uint64_t w, std::uint32_t kept);

// The fourth bytes of every pixel, ANDed and ORed together.
struct fourthBytes {
    std::uint8_t all = 0xFF;  // AND
    std::uint8_t any = 0;     // OR
};
fourthBytes scanFourthBytes(const pixelRows& px);

// Pack and filter every row into `filtered` (with its filter byte); `packed`
// holds the packed current and previous rows for the generic filters.
struct rowFilter {
    const pixelRows& img;
    bool opaque;
    int channels;
    std::uint64_t rowBytes;
    std::vector<std::uint8_t> packed;  // two rows, for Paeth
    std::uint8_t* prev = nullptr;
    std::uint8_t* cur = nullptr;

    rowFilter(const pixelRows& i, bool o) : img(i), opaque(o), channels(o ? 3 : 4), rowBytes(i.width * (o ? 3 : 4)) {}

    // Packs row y without filtering (for the generic filters).
    void pack(std::uint64_t y, std::uint8_t* dst) const;
    // Row y with filter `type` (the first row of the image takes Sub for Up
    // and Paeth) into `out`, which holds rowBytes + 2 bytes; `first` marks the
    // first row a strip filters.
    void filter(std::uint8_t type, std::uint64_t y, bool first, std::uint8_t* out);
};

}  // namespace app
