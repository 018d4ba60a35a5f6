// PNG building blocks for the tests: chunks, hand-made PNGs from raw
// scanlines, and zlib streams of any length of zero bytes built in little
// memory (for images that inflate far beyond their size).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace app::testing {

using bytes = std::vector<std::uint8_t>;

inline void putBE32(bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

inline void appendChunk(bytes& out, const char* type, const bytes& data) {
    putBE32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBE32(out, std::uint32_t(crc32(0, out.data() + start, uInt(data.size() + 4))));
}

inline bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colourType,
                  std::uint8_t interlace = 0) {
    bytes d;
    putBE32(d, w);
    putBE32(d, h);
    d.insert(d.end(), {depth, colourType, 0, 0, interlace});
    return d;
}

inline bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A PNG around a zlib stream, cut into IDAT chunks of at most `chunk` bytes.
inline bytes pngAround(const bytes& header, const bytes& zlibData, std::size_t chunk = 1 << 20) {
    bytes png = signature();
    appendChunk(png, "IHDR", header);
    for (std::size_t at = 0; at < zlibData.size(); at += chunk) {
        const std::size_t n = std::min(chunk, zlibData.size() - at);
        appendChunk(png, "IDAT", bytes(zlibData.begin() + std::ptrdiff_t(at), zlibData.begin() + std::ptrdiff_t(at + n)));
    }
    appendChunk(png, "IEND", {});
    return png;
}

inline bytes zlibOf(const bytes& raw) {
    uLongf len = compressBound(uLong(raw.size()));
    bytes z(len);
    compress(z.data(), &len, raw.data(), uLong(raw.size()));
    z.resize(len);
    return z;
}

// A PNG from raw scanlines (each with its filter byte), built independently of encodePNG.
inline bytes handMadePNG(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colourType, const bytes& raw) {
    return pngAround(ihdr(w, h, depth, colourType), zlibOf(raw));
}

// Raw deflate of `n` zero bytes, fully flushed so that it stands alone; the
// last piece is final when `last`.
inline bytes deflateZeros(std::size_t n, bool last) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE);
    const bytes zeros(n);
    bytes out(deflateBound(&z, uLong(n)) + 64);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A zlib stream that inflates to `n` zero bytes, made of one compressed MiB
// repeated: building it costs its compressed size only (about n / 1000).
inline bytes zerosZlib(std::uint64_t n) {
    constexpr std::size_t piece = 1 << 20;
    const bytes mib = deflateZeros(piece, false);
    bytes out = {0x78, 0xDA};
    uLong adler = adler32(0, nullptr, 0);
    const uLong mibAdler = adler32(adler, bytes(piece).data(), uInt(piece));
    for (std::uint64_t done = 0; done + piece < n; done += piece) {
        out.insert(out.end(), mib.begin(), mib.end());
        adler = adler32_combine(adler, mibAdler, piece);
    }
    const std::size_t rest = std::size_t(n - (n - 1) / piece * piece);
    const bytes tail = deflateZeros(rest, true);
    out.insert(out.end(), tail.begin(), tail.end());
    adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), bytes(rest).data(), uInt(rest)), z_off_t(rest));
    putBE32(out, std::uint32_t(adler));
    return out;
}

}  // namespace app::testing

#ifdef QUORVANE_HAVE_LIBPNG
#include <png.h>

#include <cstring>

namespace app::testing {

// PNG bytes in memory as libpng's input (png_set_read_fn with `read`).
struct libpngSource {
    const bytes* b;
    std::size_t at = 0;
    static void read(png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<libpngSource*>(png_get_io_ptr(p));
        if (s->b->size() - s->at < n) png_error(p, "short");
        std::memcpy(out, s->b->data() + s->at, n);
        s->at += n;
    }
};

// libpng's reading of a PNG as 8-bit RGBA (16-bit samples keep their high
// byte, as the program's decoder does); empty on any failure.
inline bytes libpngDecode(const bytes& png, std::uint32_t* w = nullptr, std::uint32_t* h = nullptr) {
    libpngSource src{&png};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    bytes out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return {};
    }
    png_set_read_fn(p, &src, libpngSource::read);
    png_read_info(p, info);
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_gray_to_rgb(p);
    png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    const std::uint32_t width = png_get_image_width(p, info), height = png_get_image_height(p, info);
    out.resize(std::size_t(width) * height * 4);
    rows.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = out.data() + std::size_t(y) * width * 4;
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    if (w) *w = width;
    if (h) *h = height;
    return out;
}

}  // namespace app::testing
#endif
