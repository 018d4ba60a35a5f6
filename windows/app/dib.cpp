/*
 * Reads clipboard device-independent bitmaps into top-to-bottom RGBA images, writes RGBA images
 * back as 32-bit bottom-up bitmaps, and cuts PNG bytes just after their IEND chunk. parseDIB
 * checks the header and returns a dibLayout that points into the caller's bytes, so the input span
 * must outlive any use of that layout; dibToImage converts from it. Standard BGRA masks at 32 bits
 * take a byte-moving path, while other mask layouts go through per-channel extraction, and both
 * make the image fully opaque when no pixel carries alpha. imageToDIB gets its header from
 * putDIBHeader.
 */
#include "app/dib.h"

#include <bit>
#include <cstring>
#include <new>

#include "base/format.h"

namespace app {
namespace {

// Pixels are moved as 32-bit words: byte 0 is the low byte.
static_assert(std::endian::native == std::endian::little);

// The readers and writers work byte by byte, so they accept unaligned positions anywhere inside
// the clipboard data.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
// Big-endian, for PNG chunk lengths.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Compression codes from header offset 16; any other value is refused.
constexpr std::uint32_t kBiRGB = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

// One channel of a bit-field pixel, scaled to 8 bits.
struct channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // shift is the position of the mask's lowest set bit and bits is the field width; a zero mask
    // leaves both at 0, and the channel then reads as 0.
    explicit channel(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    std::uint8_t operator()(std::uint32_t v) const {
        if (mask == 0) return 0;
        std::uint32_t c = (v & mask) >> shift;
        // Fields narrower than 8 bits are stretched so that their maximum maps to 255: a 5-bit
        // value of 16 gives 16 * 255 / 31 = 131. Wider fields keep their top 8 bits, so a 10-bit
        // field is shifted right by 2.
        if (bits < 8) return std::uint8_t(c * 255u / ((1u << bits) - 1u));
        return std::uint8_t(c >> (bits - 8));
    }
};

}  // namespace

base::Result<dibLayout> parseDIB(std::span<const std::uint8_t> b) {
    auto reject = [] { return base::Fail(kUnsupportedBitmap); };
    // 40 bytes is the shortest header accepted, and every fixed-offset read below lies within it.
    if (b.size() < 40) return reject();
    const std::uint8_t* p = b.data();
    const std::uint64_t headerSize = le32(p);
    const std::int32_t width = std::int32_t(le32(p + 4));
    const std::int32_t height = std::int32_t(le32(p + 8));
    const std::uint16_t bpp = le16(p + 14);
    const std::uint32_t compression = le32(p + 16);
    const std::uint64_t coloursUsed = le32(p + 32);
    // The pixel offset starts at the size the header gives for itself, so longer V4 and V5 headers
    // are skipped whole.
    if (headerSize < 40 || b.size() < headerSize) return reject();
    if (width <= 0 || width > 32768) return reject();
    // The sign of the height selects the row order. Both dimensions are capped at 32768, so the
    // later int conversions fit.
    if (height == 0 || height > 32768 || height < -32768) return reject();
    if (bpp != 24 && bpp != 32) return reject();

    dibLayout l;
    l.red = 0x00FF0000, l.green = 0x0000FF00, l.blue = 0x000000FF, l.alpha = 0;
    std::uint64_t offset = headerSize;
    l.bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    if (l.bitfields) {
        if (bpp != 32) return reject();
        // Headers of 52 bytes or more hold the masks inside them, and alpha is read only from 56
        // bytes up. A 40-byte header is followed by 3 masks, or 4 for BI_ALPHABITFIELDS, and the
        // pixels start after those masks.
        if (headerSize >= 52) {
            l.red = le32(p + 40);
            l.green = le32(p + 44);
            l.blue = le32(p + 48);
            l.alpha = headerSize >= 56 ? le32(p + 52) : 0;
        } else {
            const std::uint64_t count = compression == kBiAlphaBitfields ? 4 : 3;
            if (b.size() < offset + count * 4) return reject();
            l.red = le32(p + offset);
            l.green = le32(p + offset + 4);
            l.blue = le32(p + offset + 8);
            l.alpha = count == 4 ? le32(p + offset + 12) : 0;
            offset += count * 4;
        }
    } else if (compression != kBiRGB) {
        return reject();
    }
    // The colour table is skipped at any depth: a coloursUsed of 2 moves the pixels 8 bytes
    // further.
    offset += coloursUsed * 4;

    // All sizes in 64 bits: width and height are bounded, but a 32-bit product
    // of them with the row size could wrap.
    l.width = std::uint64_t(width);
    l.height = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    l.topDown = height < 0;
    l.bitsPerPixel = bpp;
    // Rows are rounded up to 4 bytes: a width of 2 at 24 bits gives (48 + 31) / 32 * 4 = 8, which
    // is 6 pixel bytes and 2 of padding.
    l.rowSize = (l.width * bpp + 31) / 32 * 4;
    // The last stored row must end inside b, so row() never reads past the input.
    if (std::uint64_t(b.size()) < offset + l.height * l.rowSize) return reject();
    l.pixels = p + offset;
    return l;
}

base::Result<Image> dibToImage(std::span<const std::uint8_t> b) {
    auto parsed = parseDIB(b);
    if (!parsed) return base::Fail(parsed.error());
    const dibLayout& l = *parsed;
    const std::uint64_t w = l.width, h = l.height;

    Image img;
    img.width = int(w);
    img.height = int(h);
    // A 32768 x 32768 image needs 4 GiB; bad_alloc is turned into kImageNoMemory, so no exception
    // leaves this function.
    try {
        img.rgba.resize(w * h * 4);
    } catch (const std::bad_alloc&) {
        return base::Fail(base::Error(kImageNoMemory, base::Format("memori tidak cukup untuk gambar %dx%d", w, h)));
    }
    std::uint8_t* out = img.rgba.data();

    // 24-bit pixels are stored blue, green, red, and their output is always opaque.
    if (l.bitsPerPixel == 24) {
        for (std::uint64_t r = 0; r < h; ++r) {
            const std::uint8_t* src = l.row(r);
            std::uint8_t* dst = out + r * w * 4;
            for (std::uint64_t x = 0; x < w; ++x, src += 3, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        }
        return img;
    }

    bool anyAlpha = false;
    if (l.plainBGRA() && l.fourthByteIsAlpha()) {
        // The common layout (BGRA bytes, alpha in the top byte): plain byte moves.
        std::uint32_t alphaOr = 0;
        for (std::uint64_t r = 0; r < h; ++r) {
            const std::uint8_t* src = l.row(r);
            std::uint8_t* dst = out + r * w * 4;
            for (std::uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
                // BGRA to RGBA on a little-endian word: swap the outer colour bytes.
                std::uint32_t v;
                std::memcpy(&v, src, 4);
                // For example, the bytes 10 20 30 0 become 30 20 10 0.
                const std::uint32_t o = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                std::memcpy(dst, &o, 4);
                // The top byte of alphaOr is nonzero only if at least one pixel has a nonzero
                // alpha byte.
                alphaOr |= v;
            }
        }
        anyAlpha = (alphaOr >> 24) != 0;
    } else {
        // At 32 bits, BI_RGB always receives the standard masks from parseDIB, so only bitfield
        // layouts with other masks or another alpha mask arrive here.
        const channel cr(l.red), cg(l.green), cb(l.blue), ca(l.alpha);
        const bool fixedOpaque = !l.fourthByteIsAlpha();
        for (std::uint64_t r = 0; r < h; ++r) {
            const std::uint8_t* src = l.row(r);
            std::uint8_t* dst = out + r * w * 4;
            for (std::uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
                const std::uint32_t v = le32(src);
                dst[0] = cr(v);
                dst[1] = cg(v);
                dst[2] = cb(v);
                dst[3] = l.alpha != 0 ? ca(v) : fixedOpaque ? 255 : std::uint8_t(v >> 24);
                anyAlpha |= dst[3] != 0;
            }
        }
    }
    // If every alpha value is zero, the image is treated as having no alpha and made opaque
    // instead of fully transparent.
    if (!anyAlpha) {
        for (std::uint64_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    }
    return img;
}

// The positive height marks the rows as bottom-up, 2835 is pixels per metre on each axis, and the
// colour counts at 32 and 36 are 0 because no table follows.
void putDIBHeader(std::uint8_t* p, std::uint32_t w, std::uint32_t h) {
    put32(p, 40);
    put32(p + 4, w);
    put32(p + 8, h);
    put16(p + 12, 1);
    put16(p + 14, 32);
    put32(p + 16, kBiRGB);
    put32(p + 20, std::uint32_t(std::uint64_t(w) * h * 4));
    put32(p + 24, 2835);
    put32(p + 28, 2835);
    put32(p + 32, 0);
    put32(p + 36, 0);
}

std::vector<std::uint8_t> imageToDIB(const Image& img) {
    const std::uint64_t w = std::uint64_t(img.width), h = std::uint64_t(img.height);
    const std::uint64_t n = w * h * 4;
    // Rows need no padding at 32 bits, so the data is exactly w * h * 4 bytes.
    std::vector<std::uint8_t> out(kDIBHeader + n);
    std::uint8_t* p = out.data();
    putDIBHeader(p, std::uint32_t(w), std::uint32_t(h));
    for (std::uint64_t i = 0; i < h; ++i) {
        const std::uint8_t* src = img.rgba.data() + i * w * 4;
        // Image row i goes to stored row h - 1 - i, so the image's top row is stored last.
        std::uint8_t* dst = p + 40 + (h - 1 - i) * w * 4;
        for (std::uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
            // RGBA to BGRA on a little-endian word: swap the outer colour bytes.
            std::uint32_t v;
            std::memcpy(&v, src, 4);
            const std::uint32_t o = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(dst, &o, 4);
        }
    }
    return out;
}

std::vector<std::uint8_t> trimPNG(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0) return {};
    std::uint64_t pos = 8;
    // A chunk holds a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so it
    // spans len + 12 bytes. The 64-bit positions keep a length near 2^32 from wrapping.
    while (pos + 12 <= b.size()) {
        const std::uint64_t len = be32(b.data() + pos);
        const std::uint64_t next = pos + len + 12;
        if (next > b.size()) return {};
        if (std::memcmp(b.data() + pos + 4, "IEND", 4) == 0) {
            // The copy ends with IEND's CRC, and any bytes after it are dropped.
            return {b.begin(), b.begin() + std::ptrdiff_t(next)};
        }
        pos = next;
    }
    // Running out of whole chunks before IEND counts as not a whole PNG.
    return {};
}

}  // namespace app
