#include "app/png.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/format.h"

namespace app {
namespace {

// Pixels are moved as 32-bit words: byte 0 is the low byte.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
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

// The same for Up against the source row above (which exists).
void packAndFilterUp(const std::uint8_t* src, const std::uint8_t* above, std::uint64_t w, bool opaque,
                     std::uint8_t* out) {
    *out++ = kFilterUp;
    const std::uint64_t step = opaque ? 3 : 4;
    for (std::uint64_t x = 0; x < w; ++x, src += 4, above += 4, out += step) {
        std::uint32_t v, u;
        std::memcpy(&v, src, 4);
        std::memcpy(&u, above, 4);
        const std::uint32_t o = subBytes(v, u);
        std::memcpy(out, &o, 4);
    }
}


// Pack and filter every row into `filtered` (with its filter byte); `packed`
// holds the packed current and previous rows for the generic filters.
struct rowFilter {
    const Image& img;
    bool opaque;
    int channels;
    std::uint64_t rowBytes;
    std::vector<std::uint8_t> packed;  // two rows, for Paeth
    std::uint8_t* prev = nullptr;
    std::uint8_t* cur = nullptr;

    rowFilter(const Image& i, bool o)
        : img(i), opaque(o), channels(o ? 3 : 4), rowBytes(std::uint64_t(i.width) * (o ? 3 : 4)) {}

    void pack(std::uint64_t y, std::uint8_t* dst) const {
        const std::uint8_t* src = img.rgba.data() + y * std::uint64_t(img.width) * 4;
        if (!opaque) {
            std::memcpy(dst, src, rowBytes);
            return;
        }
        for (std::uint64_t x = 0; x < std::uint64_t(img.width); ++x) {
            dst[x * 3] = src[x * 4], dst[x * 3 + 1] = src[x * 4 + 1], dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }

    // Row y with filter `type` (the first row of the image takes Sub for Up
    // and Paeth); `first` marks the first row a strip filters.
    void filter(std::uint8_t type, std::uint64_t y, bool first, std::uint8_t* out) {
        const std::uint64_t w = std::uint64_t(img.width);
        const std::uint8_t* src = img.rgba.data() + y * w * 4;
        if (y == 0 && (type == kFilterUp || type == kFilterPaeth)) type = kFilterSub;
        if (type == kFilterNone || type == kFilterSub) return packAndFilter(type, src, w, opaque, out);
        if (type == kFilterUp) return packAndFilterUp(src, src - w * 4, w, opaque, out);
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
};

// Bytes deflate may write for n bytes of input at most, with room for the
// flushes and strategy switches of one strip: in 64 bits, as the sizes may
// pass 4 GiB where zlib's own bound takes a 32-bit length.
std::uint64_t deflateBound64(std::uint64_t n, std::uint64_t rows) {
    return n + (n >> 12) + (n >> 14) + (n >> 25) + 64 + 16 * (rows / kBandRows + 2);
}

// One strip's IDAT chunk being written: 8 bytes for the length and type, the
// zlib header in the first strip, then the strip's deflate data.
struct stripOut {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t cap = 0;
    uLong adler = 1;  // of the strip's filtered rows
    uLong crc = 0;    // of the chunk's type and data so far
    std::string error;

    // Room for deflate to go on (the last 8 bytes stay for the Adler-32 and CRC).
    bool room(z_stream& z) {
        if (z.avail_out != 0) return true;
        size = std::size_t(z.next_out - data.get());
        if (cap - size <= 8) {
            const std::size_t bigger = cap + cap / 2 + (64 << 10);
            std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[bigger]);
            if (!grown) return false;
            std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            cap = bigger;
        }
        z.next_out = data.get() + size;
        z.avail_out = uInt(std::min<std::size_t>(cap - size - 8, 1u << 30));
        return true;
    }
};

struct encodeJob {
    const Image& img;
    bool opaque;
    std::uint8_t filter;  // kAdaptive, or one filter for every row
    int strategy;         // when not adaptive
};

// Filters and deflates rows [y0, y1) on its own: a fresh deflate state, ended
// by a full flush (byte-aligned, no reference to earlier data) so the strips
// concatenate into one stream, or by the final block for the last strip.
void encodeStrip(const encodeJob& job, std::uint64_t y0, std::uint64_t y1, bool last, stripOut& out) {
    const std::uint64_t w = std::uint64_t(job.img.width);
    rowFilter rows(job.img, job.opaque);
    const bool adaptive = job.filter == kAdaptive;
    int strategy = adaptive ? Z_DEFAULT_STRATEGY : job.strategy;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 9, strategy) != Z_OK) {
        out.error = "png: deflateInit gagal";
        return;
    }
    struct zEnd {
        z_stream* z;
        ~zEnd() { deflateEnd(z); }
    } zGuard{&z};
    out.cap = std::size_t(deflateBound64((rows.rowBytes + 1) * (y1 - y0), y1 - y0)) + 16;
    out.data.reset(new (std::nothrow) std::uint8_t[out.cap]);
    std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[rows.rowBytes + 2]);
    if (!out.data || !filtered) {
        out.error = "png: memori tidak cukup";
        return;
    }
    out.size = 8;
    if (y0 == 0) {
        out.data[8] = 0x78, out.data[9] = 0x01;  // deflate, 32 KiB window, fastest level
        out.size = 10;
    }
    z.next_out = out.data.get() + out.size;
    z.avail_out = uInt(std::min<std::size_t>(out.cap - out.size - 8, 1u << 30));
    auto fail = [&](const char* what, int rc) { out.error = base::Format("png: %s gagal (%d)", what, rc); };

    std::uint8_t type = adaptive ? std::uint8_t(kFilterNone) : job.filter;
    for (std::uint64_t y = y0; y < y1; ++y) {
        if (adaptive && (y == y0 || y % kBandRows == 0)) {
            // Flat content (runs of equal pixels, as on screenshots) goes
            // unfiltered to zlib's normal matcher, which is fastest there; busy
            // content (photos) goes Sub-filtered to run-length matching, both
            // faster and smaller on noisy rows. Decided per band of rows.
            const bool flat = flatRow(job.img.rgba.data() + y * w * 4, w);
            type = flat ? kFilterNone : kFilterSub;
            const int want = flat ? Z_DEFAULT_STRATEGY : Z_RLE;
            while (want != strategy) {
                if (!out.room(z)) return fail("memori", 0);
                const int rc = deflateParams(&z, Z_BEST_SPEED, want);
                if (rc == Z_OK) strategy = want;
                else if (rc != Z_BUF_ERROR || z.avail_out != 0) return fail("deflateParams", rc);
            }
        }
        rows.filter(type, y, y == y0, filtered.get());
        out.adler = adler32(out.adler, filtered.get(), uInt(rows.rowBytes + 1));
        z.next_in = filtered.get();
        z.avail_in = uInt(rows.rowBytes + 1);
        while (z.avail_in != 0) {
            if (!out.room(z)) return fail("memori", 0);
            const int rc = deflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("deflate", rc);
        }
    }
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        if (!out.room(z)) return fail("memori", 0);
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("deflate", rc);
        if (!last && z.avail_out != 0) break;
    }
    out.size = std::size_t(z.next_out - out.data.get());
    std::memcpy(out.data.get() + 4, "IDAT", 4);
    out.crc = crc32_z(0, out.data.get() + 4, out.size - 4);
}

// Scans for any pixel that is not fully opaque.
bool opaqueImage(const Image& img) {
    for (std::size_t i = 0; i < img.rgba.size(); i += 4096) {
        // Pixels ANDed together a run at a time: the top byte is their alpha.
        const std::size_t end = std::min(img.rgba.size(), i + 4096);
        std::uint32_t all = 0xFFFFFFFFu;
        for (std::size_t j = i; j < end; j += 4) {
            std::uint32_t v;
            std::memcpy(&v, &img.rgba[j], 4);
            all &= v;
        }
        if ((all >> 24) != 0xFF) return false;
    }
    return true;
}

base::Result<std::vector<std::uint8_t>> encode(const Image& img, std::uint8_t filter, int strategy, int strips) {
    const std::uint64_t w = std::uint64_t(img.width), h = std::uint64_t(img.height);
    if (img.width <= 0 || img.height <= 0 || img.rgba.size() != w * h * 4) {
        return base::Fail(base::Error("png: ukuran gambar tidak sah"));
    }
    // The decoder's limits: every size below then stays far from 2^31 per chunk.
    if (w > kMaxImageSide || h > kMaxImageSide || w * h * 4 > kMaxImageBytes) {
        return base::Fail(base::Error(base::Format("png: gambar %dx%d terlalu besar", w, h)));
    }
    const encodeJob job{img, opaqueImage(img), filter, strategy};
    const std::uint64_t count = std::clamp<std::uint64_t>(std::uint64_t(strips), 1, std::min<std::uint64_t>(h, kMaxStrips));
    stripOut outs[kMaxStrips];
    auto rowOf = [&](std::uint64_t i) { return h * i / count; };
    {
        // Joined on every way out of this block. Plain threads, not jthread:
        // the fuzz build's C++ library (libc++ 16) has no jthread.
        struct Joined {
            std::vector<std::thread> threads;
            ~Joined() {
                for (std::thread& t : threads) t.join();
            }
        } workers;
        workers.threads.reserve(count);
        for (std::uint64_t i = 0; i + 1 < count; ++i) {
            try {
                workers.threads.emplace_back([&, i] { encodeStrip(job, rowOf(i), rowOf(i + 1), false, outs[i]); });
            } catch (const std::exception&) {
                encodeStrip(job, rowOf(i), rowOf(i + 1), false, outs[i]);  // no thread to be had: here, then
            }
        }
        encodeStrip(job, rowOf(count - 1), h, true, outs[count - 1]);
    }
    std::uint64_t total = 8 + 25 + 12 + 4;
    uLong adler = 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!outs[i].error.empty()) return base::Fail(base::Error(outs[i].error));
        total += outs[i].size + 4;
        const std::uint64_t len = (rowOf(i + 1) - rowOf(i)) * ((job.opaque ? 3 : 4) * w + 1);
        adler = i == 0 ? outs[i].adler : adler32_combine(adler, outs[i].adler, z_off_t(len));
    }

    std::vector<std::uint8_t> png;
    try {
        png.resize(total);
    } catch (const std::bad_alloc&) {
        return base::Fail(base::Error("png: memori tidak cukup"));
    }
    std::uint8_t* out = png.data();
    std::memcpy(out, kSignature, 8);
    std::uint8_t* ihdr = out + 8;
    std::memcpy(ihdr + 4, "IHDR", 4);
    putBE32(ihdr + 8, std::uint32_t(w));
    putBE32(ihdr + 12, std::uint32_t(h));
    ihdr[16] = 8;                          // bit depth
    ihdr[17] = job.opaque ? 2 : 6;         // truecolour, with alpha unless opaque
    ihdr[18] = ihdr[19] = ihdr[20] = 0;    // deflate, filter method 0, no interlace
    sealChunk(ihdr, 13);
    std::size_t pos = 8 + 25;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each strip is one IDAT chunk; the last carries the stream's Adler-32.
        stripOut& s = outs[i];
        if (i + 1 == count) {
            putBE32(s.data.get() + s.size, std::uint32_t(adler));
            s.crc = crc32(s.crc, s.data.get() + s.size, 4);
            s.size += 4;
        }
        putBE32(s.data.get(), std::uint32_t(s.size - 8));
        std::memcpy(out + pos, s.data.get(), s.size);
        putBE32(out + pos + s.size, std::uint32_t(s.crc));
        pos += s.size + 4;
        s.data.reset();
    }
    std::memcpy(out + pos + 4, "IEND", 4);
    sealChunk(out + pos, 0);
    return png;
}

// Strips (threads) for an image: the machine's cores up to kMaxStrips, and
// at most one per MiB of pixels, as a thread costs more than a small image.
int stripsFor(const Image& img) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t mib = img.rgba.size() >> 20;
    return int(std::clamp<std::uint64_t>(std::min<std::uint64_t>(cores, mib), 1, kMaxStrips));
}

}  // namespace

namespace detail {

base::Result<std::vector<std::uint8_t>> encodePNGWith(const Image& img, std::uint8_t filter, int strategy) {
    return encode(img, filter, strategy, 1);
}

base::Result<std::vector<std::uint8_t>> encodePNGStrips(const Image& img, int strips) {
    return encode(img, kAdaptive, Z_DEFAULT_STRATEGY, strips);
}

std::uint64_t deflateBound64(std::uint64_t n) { return app::deflateBound64(n, 0); }

}  // namespace detail

base::Result<std::vector<std::uint8_t>> encodePNG(const Image& img) { return encode(img, kAdaptive, Z_DEFAULT_STRATEGY, stripsFor(img)); }

}  // namespace app
