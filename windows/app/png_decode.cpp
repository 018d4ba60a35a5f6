// PNG decoding to 8-bit RGBA. The bytes are checked first (png_check.h), so
// neither path below ever sees more image data than the header declares. The
// common layouts (8-bit grey, grey + alpha, RGB and RGBA, not interlaced) are
// unfiltered here row by row straight into the image; the rest goes to stb_image.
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

// Undoes one row's filter in place; `prev` is the unfiltered row above (zeros
// for the first row). `bpp` is the bytes per pixel, 1 to 4.
bool unfilter(std::uint8_t type, std::uint8_t* x, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = bpp; i < n; ++i) x[i] = std::uint8_t(x[i] + x[i - bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i) x[i] = std::uint8_t(x[i] + prev[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < bpp; ++i) x[i] = std::uint8_t(x[i] + (prev[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i) x[i] = std::uint8_t(x[i] + ((x[i - bpp] + prev[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < bpp; ++i) x[i] = std::uint8_t(x[i] + prev[i]);
        for (std::size_t i = bpp; i < n; ++i) {
            const int a = x[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            x[i] = std::uint8_t(x[i] + pred);
        }
        return true;
    default:
        return false;
    }
}

void toRGBA(const std::uint8_t* src, std::size_t w, int channels, std::uint8_t* dst) {
    switch (channels) {
    case 4:
        std::memcpy(dst, src, w * 4);
        break;
    case 3:
        for (std::size_t x = 0; x < w; ++x, src += 3, dst += 4) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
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

// 8-bit, not interlaced, no palette: one pass of inflate, unfilter and
// widening into the image, which is the only large allocation.
base::Result<Image> decodeRows(std::span<const std::uint8_t> png, const pngLayout& l) {
    const std::size_t w = l.width, h = l.height;
    const std::size_t bpp = std::size_t(pngChannels(l.colourType));
    const std::size_t n = w * bpp;
    Image img;
    img.width = int(w);
    img.height = int(h);
    try {
        img.rgba.resize(w * h * 4);
    } catch (const std::bad_alloc&) {
        return refuse("memori tidak cukup");
    }
    // Two rows (current with its filter byte, and the one above) plus room to
    // read a pixel before the first.
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[2 * (n + 1)]);
    if (!rows) return refuse("memori tidak cukup");
    std::uint8_t* cur = rows.get();
    std::uint8_t* prev = cur + n + 1;
    std::memset(prev, 0, n + 1);

    std::size_t filled = 0, y = 0;
    std::string failure;
    auto ran = inflateIDAT(png, l, [&](std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), n + 1 - filled);
            std::memcpy(cur + filled, piece.data(), take);
            filled += take;
            piece = piece.subspan(take);
            if (filled < n + 1) return true;
            if (!unfilter(cur[0], cur + 1, prev + 1, n, bpp)) {
                failure = base::Format("filter baris %d tidak sah", cur[0]);
                return false;
            }
            toRGBA(cur + 1, w, int(bpp), img.rgba.data() + y * w * 4);
            std::swap(cur, prev);
            filled = 0;
            ++y;
        }
        return true;
    });
    if (!ran) return base::Fail(ran.error());
    if (!failure.empty()) return refuse(failure);
    return img;
}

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
    if (!layout->interlaced && layout->depth == 8 && layout->colourType != 3) return decodeRows(png, *layout);
    return decodeWithStb(png, *layout);
}

namespace detail {
base::Result<Image> decodePNGWithStb(std::span<const std::uint8_t> png) {
    auto layout = checkPNG(png, kMaxImageSide, kMaxImageBytes);
    if (!layout) return base::Fail(layout.error());
    return decodeWithStb(png, *layout);
}
}  // namespace detail

}  // namespace app
