// PNG decoding to 8-bit RGBA. The bytes are checked first (png_check.h), so
// neither path below ever sees more image data than the header declares. The
// common layouts (8- and 16-bit grey, grey + alpha, RGB and RGBA, not
// interlaced) are unfiltered here row by row straight into the image; the rest
// (palettes, grey below 8 bits, interlaced images) goes to stb_image.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/png.h"
#include "app/png_check.h"
#include "base/format.h"

namespace app {
namespace {

// stb_image allocates through the C++ allocator (see stbAlloc below).
void* stbMalloc(std::size_t n);
void* stbRealloc(void* p, std::size_t oldSize, std::size_t newSize);
void stbFree(void* p);

}  // namespace
}  // namespace app

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 32768
#define STBI_ASSERT(x) ((void)0)
#define STBI_MALLOC(n) app::stbMalloc(n)
#define STBI_REALLOC_SIZED(p, oldSize, newSize) app::stbRealloc(p, oldSize, newSize)
#define STBI_FREE(p) app::stbFree(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace app {
namespace {

void* stbMalloc(std::size_t n) { return ::operator new(n, std::nothrow); }
void* stbRealloc(void* p, std::size_t oldSize, std::size_t newSize) {
    void* q = ::operator new(newSize, std::nothrow);
    if (q == nullptr) return nullptr;
    if (p != nullptr) {
        std::memcpy(q, p, oldSize < newSize ? oldSize : newSize);
        ::operator delete(p);
    }
    return q;
}
void stbFree(void* p) { ::operator delete(p); }

std::unexpected<base::Error> refuse(std::string why) { return base::Fail(base::Error(kBadPNG, "png: " + why)); }

// Undoes one row's filter from `in` into `out`; `prev` is the unfiltered row
// above (zeros for the first row). BPP is the bytes per pixel.
template <std::size_t BPP>
bool unfilter(std::uint8_t type, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
    switch (type) {
    case 0:
        std::memcpy(out, in, n);
        return true;
    case 1:
        for (std::size_t i = 0; i < BPP; ++i) out[i] = in[i];
        for (std::size_t i = BPP; i < n; ++i) out[i] = std::uint8_t(in[i] + out[i - BPP]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < BPP; ++i) out[i] = std::uint8_t(in[i] + (prev[i] >> 1));
        for (std::size_t i = BPP; i < n; ++i) out[i] = std::uint8_t(in[i] + ((out[i - BPP] + prev[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < BPP; ++i) out[i] = std::uint8_t(in[i] + prev[i]);
        for (std::size_t i = BPP; i < n; ++i) {
            const int a = out[i - BPP], b = prev[i], c = prev[i - BPP];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            out[i] = std::uint8_t(in[i] + pred);
        }
        return true;
    default:
        return false;
    }
}

bool unfilterAny(std::size_t bpp, std::uint8_t type, const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t n) {
    switch (bpp) {
    case 8: return unfilter<8>(type, in, prev, out, n);
    case 6: return unfilter<6>(type, in, prev, out, n);
    case 4: return unfilter<4>(type, in, prev, out, n);
    case 3: return unfilter<3>(type, in, prev, out, n);
    case 2: return unfilter<2>(type, in, prev, out, n);
    default: return unfilter<1>(type, in, prev, out, n);
    }
}

// Samples of `step` bytes (2 for 16-bit: the high byte first, which is kept);
// `bgr` swaps red and blue, for bitmaps.
void toRGBA(const std::uint8_t* src, std::size_t w, std::size_t channels, std::size_t step, bool bgr, std::uint8_t* dst) {
    const std::size_t r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    if (step == 2) {
        for (std::size_t x = 0; x < w; ++x, src += channels * 2, dst += 4) {
            if (channels >= 3) {
                dst[r] = src[0], dst[1] = src[2], dst[b] = src[4];
            } else {
                dst[0] = dst[1] = dst[2] = src[0];
            }
            dst[3] = channels == 4 ? src[6] : channels == 2 ? src[2] : 255;
        }
        return;
    }
    switch (channels) {
    case 4:
        for (std::size_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[r] = src[0], dst[1] = src[1], dst[b] = src[2], dst[3] = src[3];
        }
        break;
    case 3:
        for (std::size_t x = 0; x < w; ++x, src += 3, dst += 4) {
            dst[r] = src[0], dst[1] = src[1], dst[b] = src[2], dst[3] = 255;
        }
        break;
    case 2:
        for (std::size_t x = 0; x < w; ++x, src += 2, dst += 4) dst[0] = dst[1] = dst[2] = src[0], dst[3] = src[1];
        break;
    default:
        for (std::size_t x = 0; x < w; ++x, ++src, dst += 4) dst[0] = dst[1] = dst[2] = src[0], dst[3] = 255;
        break;
    }
}

// 8 or 16 bits, not interlaced, no palette: one pass of inflate and unfilter
// into `out`, the only large allocation: RGBA rows top-down, or for a bitmap
// (`dib`) BGRA rows bottom-up after its header. 8-bit RGBA rows are unfiltered
// straight into an image; the other cases through a packed row.
base::Result<void> decodeRows(std::span<const std::uint8_t> png, const pngLayout& l, std::uint8_t* out, bool dib) {
    const std::size_t w = l.width, h = l.height;
    const std::size_t channels = std::size_t(pngChannels(l.colourType));
    const std::size_t step = l.depth / 8;
    const std::size_t bpp = channels * step;
    const std::size_t n = w * bpp;
    // The filtered row as inflated (filter byte first), a row of zeros above
    // the first, and for packed layouts the unfiltered current and previous rows.
    const bool packed = dib || channels != 4 || step != 1;
    std::unique_ptr<std::uint8_t[]> buffers(new (std::nothrow) std::uint8_t[(n + 1) + n * (packed ? 3 : 1) + 64]);
    if (!buffers) return refuse("memori tidak cukup");
    std::uint8_t* filtered = buffers.get();
    std::uint8_t* zeros = filtered + n + 1;
    std::memset(zeros, 0, n);
    std::uint8_t* cur = zeros + n;
    std::uint8_t* prev = packed ? cur + n : nullptr;
    std::uint8_t* spill = packed ? prev + n : cur;  // 64 bytes that take nothing in a checked stream

    std::size_t y = 0;
    std::string failure;
    auto ran = inflateIDAT(png, l, {filtered, n + 1}, [&](std::size_t) -> std::span<std::uint8_t> {
        std::uint8_t* row = dib ? out + kDIBHeader + (h - 1 - y) * w * 4 : out + y * w * 4;
        const std::uint8_t* above = y == 0 ? zeros : packed ? prev : row - w * 4;
        std::uint8_t* into = packed ? cur : row;
        if (!unfilterAny(bpp, filtered[0], filtered + 1, above, into, n)) {
            failure = base::Format("filter baris %d tidak sah", filtered[0]);
            return {};
        }
        if (packed) {
            toRGBA(cur, w, channels, step, dib, row);
            std::swap(cur, prev);
        }
        if (++y == h) return {spill, 64};
        return {filtered, n + 1};
    });
    if (!ran) return base::Fail(ran.error());
    if (!failure.empty()) return refuse(failure);
    return {};
}

base::Result<Image> decodeRowsToImage(std::span<const std::uint8_t> png, const pngLayout& l) {
    Image img;
    img.width = int(l.width);
    img.height = int(l.height);
    try {
        img.rgba.resize(std::size_t(l.width) * l.height * 4);
    } catch (const std::bad_alloc&) {
        return refuse("memori tidak cukup");
    }
    if (auto ran = decodeRows(png, l, img.rgba.data(), false); !ran) return base::Fail(ran.error());
    return img;
}

bool ownPath(const pngLayout& l) { return !l.interlaced && l.depth >= 8 && l.colourType != 3; }

base::Result<Image> decodeWithStb(std::span<const std::uint8_t> png, const pngLayout& l) {
    if (png.size() > 0x7FFFFFFF) return refuse("data terlalu besar");
    int width = 0, height = 0, comp = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &comp, 4);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return refuse(why ? why : "gagal didekode");
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> owner(pixels, stbi_image_free);
    if (std::uint32_t(width) != l.width || std::uint32_t(height) != l.height) {
        return base::Fail(base::Error(kBadPNG, "png: ukuran gambar tidak sah"));
    }
    Image img;
    img.width = width;
    img.height = height;
    try {
        img.rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        return refuse("memori tidak cukup");
    }
    return img;
}

}  // namespace

base::Result<Image> decodePNG(std::span<const std::uint8_t> png) {
    auto layout = checkPNG(png, kMaxImageSide, kMaxImageBytes);
    if (!layout) return base::Fail(layout.error());
    if (ownPath(*layout)) return decodeRowsToImage(png, *layout);
    return decodeWithStb(png, *layout);
}

base::Result<std::vector<std::uint8_t>> decodePNGToDIB(std::span<const std::uint8_t> png) {
    auto layout = checkPNG(png, kMaxImageSide, kMaxImageBytes);
    if (!layout) return base::Fail(layout.error());
    if (!ownPath(*layout)) {
        auto img = decodeWithStb(png, *layout);
        if (!img) return base::Fail(img.error());
        try {
            return imageToDIB(*img);
        } catch (const std::bad_alloc&) {
            return refuse("memori tidak cukup");
        }
    }
    std::vector<std::uint8_t> dib;
    try {
        dib.resize(kDIBHeader + std::size_t(layout->width) * layout->height * 4);
    } catch (const std::bad_alloc&) {
        return refuse("memori tidak cukup");
    }
    putDIBHeader(dib.data(), layout->width, layout->height);
    if (auto ran = decodeRows(png, *layout, dib.data(), true); !ran) return base::Fail(ran.error());
    return dib;
}

namespace detail {
base::Result<Image> decodePNGWithStb(std::span<const std::uint8_t> png) {
    auto layout = checkPNG(png, kMaxImageSide, kMaxImageBytes);
    if (!layout) return base::Fail(layout.error());
    return decodeWithStb(png, *layout);
}
}  // namespace detail

}  // namespace app
