#include "app/png.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/format.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 32768
#define STBI_ASSERT(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace app {
namespace {

// Pixels are moved as 32-bit words: byte 0 is the low byte.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// IDAT data is cut into chunks of this size; a single chunk may not pass 2^31 - 1.
constexpr std::size_t kIdatChunk = 1 << 20;

void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
std::uint32_t getBE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Writes the CRC of a chunk whose length field starts at `chunk` and whose
// data is `len` bytes long, after the data.
void sealChunk(std::uint8_t* chunk, std::uint32_t len) {
    putBE32(chunk, len);
    uLong crc = crc32(0, chunk + 4, uInt(len + 4));
    putBE32(chunk + 8 + len, std::uint32_t(crc));
}

// The row filters of PNG filter method 0 (only the ones worth trying here).
enum : std::uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterPaeth = 4, kAdaptive = 255 };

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

// Rows in a band that shares one filter and zlib strategy in adaptive mode.
constexpr std::uint64_t kBandRows = 16;

// At least half of the row's pixels repeat their left neighbour.
bool flatRow(const std::uint8_t* src, std::uint64_t w) {
    std::uint64_t same = 0;
    std::uint32_t left;
    std::memcpy(&left, src, 4);
    for (std::uint64_t x = 1; x < w; ++x) {
        std::uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        same += v == left;
        left = v;
    }
    return same * 2 >= w;
}

// Per-byte a - b (mod 256) of four bytes at once.
inline std::uint32_t subBytes(std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t H = 0x80808080u, L = 0x7F7F7F7Fu;
    return ((a | H) - (b & L)) ^ ((a ^ ~b) & H);
}

// One row from RGBA straight into the filtered form (filter byte first),
// dropping alpha when the image is opaque. Works a pixel (one 32-bit word) at
// a time; an opaque row writes one byte past its end, so `out` needs a byte
// of slack.
void packAndFilter(std::uint8_t type, const std::uint8_t* src, std::uint64_t w, bool opaque, std::uint8_t* out) {
    *out++ = type;
    if (type == kFilterNone && !opaque) {
        std::memcpy(out, src, w * 4);
        return;
    }
    const std::uint64_t step = opaque ? 3 : 4;
    std::uint32_t left = 0;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, out += step) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        const std::uint32_t o = type == kFilterSub ? subBytes(v, left) : v;
        left = v;
        std::memcpy(out, &o, 4);
    }
}

}  // namespace

namespace detail {

base::Result<std::vector<std::uint8_t>> encodePNGWith(const Image& img, std::uint8_t filter, int strategy) {
    const std::uint64_t w = std::uint64_t(img.width), h = std::uint64_t(img.height);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || img.rgba.size() != w * h * 4) {
        return base::Fail(base::Error("png: ukuran gambar tidak sah"));
    }
    bool opaque = true;
    for (std::size_t i = 0; i < img.rgba.size() && opaque; i += 4096) {
        // Pixels ANDed together a run at a time: the top byte is their alpha.
        const std::size_t end = std::min(img.rgba.size(), i + 4096);
        std::uint32_t all = 0xFFFFFFFFu;
        for (std::size_t j = i; j < end; j += 4) {
            std::uint32_t v;
            std::memcpy(&v, &img.rgba[j], 4);
            all &= v;
        }
        opaque = (all >> 24) == 0xFF;
    }
    const int channels = opaque ? 3 : 4;
    const std::size_t rowBytes = std::size_t(w) * channels;

    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 9, strategy) != Z_OK) {
        return base::Fail(base::Error("png: deflateInit gagal"));
    }
    struct zEnd {
        z_stream* z;
        ~zEnd() { deflateEnd(z); }
    } zGuard{&z};

    const std::uint64_t rawSize = (rowBytes + 1) * h;
    const std::uint64_t bound = deflateBound(&z, uLong(rawSize)) + 64;
    const std::uint64_t total = 8 + 25 + bound + 12 * (bound / kIdatChunk + 2) + 12;
    std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[total]);
    if (!buf) return base::Fail(base::Error("png: memori tidak cukup"));
    std::uint8_t* out = buf.get();

    std::memcpy(out, kSignature, 8);
    std::uint8_t* ihdr = out + 8;
    std::memcpy(ihdr + 4, "IHDR", 4);
    putBE32(ihdr + 8, std::uint32_t(w));
    putBE32(ihdr + 12, std::uint32_t(h));
    ihdr[16] = 8;                      // bit depth
    ihdr[17] = opaque ? 2 : 6;         // truecolour, with alpha unless opaque
    ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, filter method 0, no interlace
    sealChunk(ihdr, 13);
    std::size_t pos = 8 + 25;

    // The IDAT chunk being filled starts at `chunk`; deflate writes after its header.
    std::uint8_t* chunk = out + pos;
    auto openChunk = [&] {
        chunk = out + pos;
        std::memcpy(chunk + 4, "IDAT", 4);
        z.next_out = chunk + 8;
        z.avail_out = uInt(std::min<std::uint64_t>(kIdatChunk, total - pos - 8 - 4 - 12));
    };
    auto closeChunk = [&] {
        const std::uint32_t len = std::uint32_t(z.next_out - (chunk + 8));
        sealChunk(chunk, len);
        pos += 12 + len;
    };
    openChunk();

    // Adaptive: flat content (runs of equal pixels, as on screenshots) goes
    // unfiltered to zlib's normal matcher, which is fastest there; busy content
    // (photos) goes Sub-filtered to run-length matching, which is both faster
    // and smaller on noisy rows. Decided per band of rows.
    const bool adaptive = filter == kAdaptive;
    int currentStrategy = strategy;
    std::vector<std::uint8_t> rows(rowBytes * 2 + rowBytes + 1 + 4);
    std::uint8_t* prev = rows.data();
    std::uint8_t* cur = prev + rowBytes;
    std::uint8_t* filtered = cur + rowBytes;
    std::uint8_t rowFilter = adaptive ? std::uint8_t(kFilterNone) : filter;
    for (std::uint64_t y = 0; y <= h; ++y) {
        const bool last = y == h;
        if (!last) {
            const std::uint8_t* src = img.rgba.data() + y * w * 4;
            if (adaptive && y % kBandRows == 0) {
                const bool flat = flatRow(src, w);
                rowFilter = flat ? kFilterNone : kFilterSub;
                const int want = flat ? Z_DEFAULT_STRATEGY : Z_RLE;
                while (want != currentStrategy) {
                    if (z.avail_out == 0) {
                        closeChunk();
                        openChunk();
                    }
                    const int rc = deflateParams(&z, Z_BEST_SPEED, want);
                    if (rc == Z_OK) currentStrategy = want;
                    else if (rc != Z_BUF_ERROR) return base::Fail(base::Error(base::Format("png: deflateParams gagal (%d)", rc)));
                    else if (z.avail_out != 0) return base::Fail(base::Error("png: deflateParams gagal"));
                }
            }
            if (rowFilter == kFilterNone || rowFilter == kFilterSub) {
                packAndFilter(rowFilter, src, w, opaque, filtered);
            } else {
                if (opaque) {
                    for (std::uint64_t x = 0; x < w; ++x) {
                        cur[x * 3] = src[x * 4];
                        cur[x * 3 + 1] = src[x * 4 + 1];
                        cur[x * 3 + 2] = src[x * 4 + 2];
                    }
                } else {
                    std::memcpy(cur, src, rowBytes);
                }
                filterRow(y == 0 ? std::uint8_t(kFilterSub) : rowFilter, cur, prev, rowBytes, channels, filtered);
                std::swap(prev, cur);
            }
            z.next_in = filtered;
            z.avail_in = uInt(rowBytes + 1);
        }
        for (;;) {
            if (z.avail_out == 0) {
                closeChunk();
                openChunk();
            }
            const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Fail(base::Error(base::Format("png: deflate gagal (%d)", rc)));
            if (!last && z.avail_in == 0) break;
        }
    }
    closeChunk();

    std::uint8_t* iend = out + pos;
    std::memcpy(iend + 4, "IEND", 4);
    sealChunk(iend, 0);
    pos += 12;
    return std::vector<std::uint8_t>(out, out + pos);
}

}  // namespace detail

base::Result<std::vector<std::uint8_t>> encodePNG(const Image& img) {
    return detail::encodePNGWith(img, kAdaptive, Z_DEFAULT_STRATEGY);
}

base::Result<Image> decodePNG(std::span<const std::uint8_t> png) {
    // The size comes from IHDR before the decoder allocates anything for it.
    if (png.size() < 8 + 8 + 13 || std::memcmp(png.data(), kSignature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
        return base::Fail(base::Error("png: bukan gambar PNG"));
    }
    const std::uint32_t w = getBE32(png.data() + 16), h = getBE32(png.data() + 20);
    if (w == 0 || h == 0) return base::Fail(base::Error("png: ukuran gambar tidak sah"));
    if (w > kMaxImageSide || h > kMaxImageSide || std::uint64_t(w) * h * 4 > kMaxImageBytes) {
        return base::Fail(base::Error(base::Format("png: gambar %dx%d terlalu besar", w, h)));
    }
    if (png.size() > 0x7FFFFFFF) return base::Fail(base::Error("png: data terlalu besar"));

    int width = 0, height = 0, comp = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &comp, 4);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return base::Fail(base::Error(base::Format("png: %s", why ? why : "gagal didekode")));
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> owner(pixels, stbi_image_free);
    if (std::uint32_t(width) != w || std::uint32_t(height) != h) {
        return base::Fail(base::Error("png: ukuran gambar tidak sah"));
    }
    Image img;
    img.width = width;
    img.height = height;
    img.rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    return img;
}

}  // namespace app
