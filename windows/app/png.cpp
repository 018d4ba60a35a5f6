#include "app/png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "app/png_rows.h"
#include "base/format.h"

namespace app {
namespace {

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
    putBE32(chunk + 8 + len, crc32_gzip_refl(0, chunk + 4, len + 4));
}

// zlib's memory level: 7 (a 16K-entry hash table and symbol buffer) deflated
// 4K screenshots about a quarter faster than 9 and photos a fifth faster, as
// the tables stay in cache, at sizes within half a per cent.
constexpr int kMemLevel = 7;

// Rows in a band that shares one filter and zlib strategy in adaptive mode.
constexpr std::uint64_t kBandRows = 16;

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
    std::uint32_t adler = 1;  // of the strip's filtered rows
    std::uint32_t crc = 0;    // of the chunk's type and data so far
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
    const pixelRows& img;
    bool opaque;
    std::uint8_t filter;  // kAdaptive, or one filter for every row
    int strategy;         // when not adaptive
};

// Filters and deflates rows [y0, y1) on its own: a fresh deflate state, ended
// by a full flush (byte-aligned, no reference to earlier data) so the strips
// concatenate into one stream, or by the final block for the last strip.
void encodeStrip(const encodeJob& job, std::uint64_t y0, std::uint64_t y1, bool last, stripOut& out) {
    const std::uint64_t w = job.img.width;
    const std::uint32_t kept = job.opaque ? 0x00FFFFFFu : 0xFFFFFFFFu;
    rowFilter rows(job.img, job.opaque);
    const bool adaptive = job.filter == kAdaptive;
    int strategy = adaptive ? Z_DEFAULT_STRATEGY : job.strategy;
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, kMemLevel, strategy) != Z_OK) {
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
            const bool flat = flatRow(job.img.row(y), w, kept);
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
        out.adler = isal_adler32(out.adler, filtered.get(), rows.rowBytes + 1);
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
    out.crc = crc32_gzip_refl(0, out.data.get() + 4, out.size - 4);
}

// The decoder's limits: every size below then stays far from 2^31 per chunk.
base::Result<void> withinLimits(std::uint64_t w, std::uint64_t h) {
    if (w > kMaxImageSide || h > kMaxImageSide || w * h * 4 > kMaxImageBytes) {
        return base::Fail(base::Error(base::Format("png: gambar %dx%d terlalu besar", w, h)));
    }
    return {};
}

// Strips (threads) for w x h pixels: the machine's cores up to kMaxStrips,
// and at most one per MiB of pixels, as a thread costs more than a small image.
int stripsFor(std::uint64_t w, std::uint64_t h) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t mib = (w * h * 4) >> 20;
    return int(std::clamp<std::uint64_t>(std::min<std::uint64_t>(cores, mib), 1, kMaxStrips));
}

base::Result<std::vector<std::uint8_t>> encodeRows(const pixelRows& px, bool opaque, std::uint8_t filter, int strategy,
                                                   int strips) {
    const std::uint64_t w = px.width, h = px.height;
    const encodeJob job{px, opaque, filter, strategy};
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
            s.crc = crc32_gzip_refl(s.crc, s.data.get() + s.size, 4);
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

// An RGBA image; opaque when every alpha is 255.
base::Result<std::vector<std::uint8_t>> encode(const Image& img, std::uint8_t filter, int strategy, int strips) {
    const std::uint64_t w = std::uint64_t(img.width), h = std::uint64_t(img.height);
    if (img.width <= 0 || img.height <= 0 || img.rgba.size() != w * h * 4) {
        return base::Fail(base::Error("png: ukuran gambar tidak sah"));
    }
    if (auto ok = withinLimits(w, h); !ok) return base::Fail(ok.error());
    const pixelRows px{img.rgba.data(), std::ptrdiff_t(w * 4), w, h, false};
    return encodeRows(px, scanFourthBytes(px).all == 0xFF, filter, strategy, strips);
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

base::Result<std::vector<std::uint8_t>> encodePNG(const Image& img) {
    return encode(img, kAdaptive, Z_DEFAULT_STRATEGY, stripsFor(std::uint64_t(img.width), std::uint64_t(img.height)));
}

base::Result<std::vector<std::uint8_t>> encodeDIBToPNG(std::span<const std::uint8_t> dib) {
    auto parsed = parseDIB(dib);
    if (!parsed) return base::Fail(parsed.error());
    const dibLayout& l = *parsed;
    if (!l.plainBGRA()) {
        auto img = dibToImage(dib);
        if (!img) return base::Fail(img.error());
        return encodePNG(*img);
    }
    if (auto ok = withinLimits(l.width, l.height); !ok) return base::Fail(ok.error());
    const std::ptrdiff_t stride = std::ptrdiff_t(l.rowSize);
    const pixelRows px{l.row(0), l.topDown ? stride : -stride, l.width, l.height, true};
    // As dibToImage has it: alpha from the fourth bytes unless they are all 0
    // (then opaque), or no alpha at all when the masks leave it out.
    bool opaque = true;
    if (l.fourthByteIsAlpha()) {
        const fourthBytes alpha = scanFourthBytes(px);
        opaque = alpha.any == 0 || alpha.all == 0xFF;
    }
    return encodeRows(px, opaque, kAdaptive, Z_DEFAULT_STRATEGY, stripsFor(l.width, l.height));
}

}  // namespace app
