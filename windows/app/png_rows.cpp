#include "app/png_rows.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

// Pixels are moved as 32-bit words: byte 0 is the low byte.
static_assert(std::endian::native == std::endian::little);

void filterRow(std::uint8_t type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp,
               std::uint8_t* out) {
    out[0] = type;
    ++out;
    switch (type) {
    case kFilterNone:
        std::memcpy(out, cur, n);
        break;
    case kFilterSub:
        for (std::size_t i = 0; i < std::size_t(bpp) && i < n; ++i) out[i] = cur[i];
        for (std::size_t i = bpp; i < n; ++i) out[i] = std::uint8_t(cur[i] - cur[i - bpp]);
        break;
    case kFilterUp:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(cur[i] - prev[i]);
        break;
    default:  // Paeth
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= std::size_t(bpp) ? cur[i - bpp] : 0;
            const int b = prev[i];
            const int c = i >= std::size_t(bpp) ? prev[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            out[i] = std::uint8_t(cur[i] - pred);
        }
        break;
    }
}

// Bitmap bytes blue, green, red, alpha to red, green, blue, alpha, on a
// little-endian word: the outer colour bytes swap.
inline std::uint32_t bgraToRGBA(std::uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}


// Per-byte a - b (mod 256) of four bytes at once.
inline std::uint32_t subBytes(std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t H = 0x80808080u, L = 0x7F7F7F7Fu;
    return ((a | H) - (b & L)) ^ ((a ^ ~b) & H);
}

// One row of RGBA (or BGRA) words straight into the filtered form (filter
// byte first), dropping alpha when the image is opaque. Works a pixel (one
// 32-bit word) at a time; an opaque row writes one byte past its end, so
// `out` needs a byte of slack.
template <bool BGRA>
void packAndFilter(std::uint8_t type, const std::uint8_t* src, std::uint64_t w, bool opaque, std::uint8_t* out) {
    *out++ = type;
    if (!BGRA && type == kFilterNone && !opaque) {
        std::memcpy(out, src, w * 4);
        return;
    }
    const std::uint64_t step = opaque ? 3 : 4;
    std::uint32_t left = 0;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, out += step) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        if (BGRA) v = bgraToRGBA(v);
        const std::uint32_t o = type == kFilterSub ? subBytes(v, left) : v;
        left = v;
        std::memcpy(out, &o, 4);
    }
}

// The same for Up against the source row above (which exists).
template <bool BGRA>
void packAndFilterUp(const std::uint8_t* src, const std::uint8_t* above, std::uint64_t w, bool opaque,
                     std::uint8_t* out) {
    *out++ = kFilterUp;
    const std::uint64_t step = opaque ? 3 : 4;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, above += 4, out += step) {
        std::uint32_t v, u;
        std::memcpy(&v, src, 4);
        std::memcpy(&u, above, 4);
        const std::uint32_t o = BGRA ? subBytes(bgraToRGBA(v), bgraToRGBA(u)) : subBytes(v, u);
        std::memcpy(out, &o, 4);
    }
}

}  // namespace

bool flatRow(const std::uint8_t* src, std::uint64_t w, std::uint32_t kept) {
    std::uint64_t same = 0;
    std::uint32_t left;
    std::memcpy(&left, src, 4);
    left &= kept;
    for (std::uint64_t x = 1; x < w; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        v &= kept;
        same += v == left;
        left = v;
    }
    return same * 2 >= w;
}

fourthBytes scanFourthBytes(const pixelRows& px) {
    std::uint32_t all = 0xFFFFFFFFu, any = 0;
    for (std::uint64_t y = 0; y < px.height; ++y) {
        const std::uint8_t* src = px.row(y);
        for (std::uint64_t x = 0; x < px.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, src + x * 4, 4);
            all &= v;
            any |= v;
        }
        if ((all >> 24) != 0xFF && (any >> 24) != 0) break;  // neither extreme: alpha varies
    }
    return {std::uint8_t(all >> 24), std::uint8_t(any >> 24)};
}

void rowFilter::pack(std::uint64_t y, std::uint8_t* dst) const {
    const std::uint8_t* src = img.row(y);
    if (!opaque && !img.bgra) {
        std::memcpy(dst, src, rowBytes);
        return;
    }
    const int r = img.bgra ? 2 : 0, b = 2 - r;
    for (std::uint64_t x = 0; x < img.width; ++x, src += 4, dst += channels) {
        dst[0] = src[r], dst[1] = src[1], dst[2] = src[b];
        if (!opaque) dst[3] = src[3];
    }
}

void rowFilter::filter(std::uint8_t type, std::uint64_t y, bool first, std::uint8_t* out) {
    const std::uint64_t w = img.width;
    const std::uint8_t* src = img.row(y);
    if (y == 0 && (type == kFilterUp || type == kFilterPaeth)) type = kFilterSub;
    if (type == kFilterNone || type == kFilterSub) {
        return img.bgra ? packAndFilter<true>(type, src, w, opaque, out)
                        : packAndFilter<false>(type, src, w, opaque, out);
    }
    if (type == kFilterUp) {
        return img.bgra ? packAndFilterUp<true>(src, img.row(y - 1), w, opaque, out)
                        : packAndFilterUp<false>(src, img.row(y - 1), w, opaque, out);
    }
    if (packed.empty()) {
        packed.resize(rowBytes * 2);
        prev = packed.data();
        cur = prev + rowBytes;
    }
    if (first) pack(y - 1, prev);
    pack(y, cur);
    filterRow(type, cur, prev, rowBytes, channels, out);
    std::swap(prev, cur);
}

}  // namespace app
