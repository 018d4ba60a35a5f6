// Checks of PNG bytes from outside (the Mac, the clipboard) before any decoder
// sees them: the chunk structure, the header, and that the image data inflates
// to exactly the size the header declares. Nothing here allocates more than a
// few hundred KiB, whatever the input.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace app {

// Every refusal of checkPNG and decodePNG carries this kind; the message says why.
inline constexpr base::ErrorKind kBadPNG{"png: gambar tidak sah"};

struct pngLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;       // bits per sample
    std::uint8_t colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    bool interlaced = false;      // Adam7
    std::uint64_t rawSize = 0;    // inflated image data: rows x (1 + row bytes), per pass when interlaced
    // The run of IDAT chunks: [idatBegin, idatEnd) as offsets of whole chunks.
    std::size_t idatBegin = 0;
    std::size_t idatEnd = 0;
};

// Samples per pixel of a colour type; 0 for an invalid one.
int pngChannels(std::uint8_t colourType);

// The structure and size checks. `maxSide` and `maxBytes` bound the decoded
// RGBA image (8 bits per channel).
base::Result<pngLayout> checkPNG(std::span<const std::uint8_t> png, std::uint32_t maxSide, std::uint64_t maxBytes);

// Inflates the IDAT run of a checked PNG into `first`, then into whatever
// span `next` returns, called with each span once it is full (and with the
// last one when the stream ends with it full); an empty span stops early.
// Fails when the data is not a zlib stream (its Adler-32 included), inflates
// beyond `layout.rawSize`, or ends short of it. ISA-L inflates: two to four
// times as fast as zlib, which matters as every image is inflated twice.
base::Result<void> inflateIDAT(std::span<const std::uint8_t> png, const pngLayout& layout, std::span<std::uint8_t> first,
                               const std::function<std::span<std::uint8_t>(std::size_t)>& next);

}  // namespace app
