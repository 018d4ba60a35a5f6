/*
 * Checks PNG bytes without decoding them. It walks the chunks after the signature, checking each
 * length against the end of the data and each CRC. It reads and bounds the IHDR, notes where the
 * unbroken run of IDAT chunks lies, and derives the exact inflated size the header implies. It
 * then inflates that run once into a single reused 64 KiB buffer, proving the stream complete and
 * exactly that size without allocating the image. The decoders call inflateIDAT again afterwards
 * with their own spans, relying on the layout checkPNG returned for the same bytes.
 */
#include "app/png_check.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/format.h"

namespace app {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Output span for the counting pass; its size changes only how often the callback runs, never the
// result.
constexpr std::size_t kPiece = 64 << 10;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Gives every refusal here the kBadPNG kind and a "png: " prefix.
std::unexpected<base::Error> refuse(std::string why) { return base::Fail(base::Error(kBadPNG, "png: " + why)); }

// Replaces bytes outside printable ASCII with '?', so a chunk type taken from the input cannot put
// control bytes into a message.
std::string chunkName(const std::uint8_t* type) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char(type[i]);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// Only the depth and colour type pairs that PNG permits: palettes stop at 8 bits, and RGB, grey +
// alpha and RGBA take only 8 or 16.
bool validDepth(std::uint8_t colourType, std::uint8_t depth) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// Bytes of one filtered row of `width` pixels, filter byte included.
std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) { return 1 + (width * bitsPerPixel + 7) / 8; }

// Example: a 3x2 8-bit RGB image has 24 bits per pixel, so each row is 1 + (72 + 7) / 8 = 10
// bytes, 20 in all.
std::uint64_t rawSizeOf(const pngLayout& l) {
    const std::uint64_t bpp = std::uint64_t(pngChannels(l.colourType)) * l.depth;
    if (!l.interlaced) return std::uint64_t(l.height) * rowBytes(l.width, bpp);
    // Adam7: seven reduced images; an empty one contributes no rows at all.
    static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        // Pass width rounds up: width 10 in pass 1 (x0 4, dx 8) gives (10 - 4 + 7) / 8 = 1 column.
        const std::uint64_t w = l.width > std::uint32_t(x0[p]) ? (l.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const std::uint64_t h = l.height > std::uint32_t(y0[p]) ? (l.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        if (w != 0 && h != 0) total += h * rowBytes(w, bpp);
    }
    return total;
}

// The faults of a zlib header (RFC 1950) in zlib's own words; null when sound.
// PNG allows no preset dictionary.
const char* zlibHeaderFault(std::uint8_t cmf, std::uint8_t flg) {
    // FCHECK makes CMF*256+FLG a multiple of 31; 0x78 0x01 gives 30721 = 31 * 991.
    if ((cmf * 256u + flg) % 31 != 0) return "incorrect header check";
    if ((cmf & 0x0F) != 8) return "unknown compression method";
    // CINFO above 7 would ask for a window larger than 32 KiB.
    if ((cmf >> 4) > 7) return "invalid window size";
    if (flg & 0x20) return "preset dictionary not allowed";
    return nullptr;
}

// ISA-L's inflate results, in the words zlib uses for the same faults.
const char* isalFault(int rc) {
    switch (rc) {
    case ISAL_INVALID_BLOCK: return "invalid block";
    case ISAL_INVALID_SYMBOL: return "invalid code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
    default: return "invalid deflate data";
    }
}


}  // namespace

int pngChannels(std::uint8_t colourType) {
    switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

base::Result<pngLayout> checkPNG(std::span<const std::uint8_t> png, std::uint32_t maxSide, std::uint64_t maxBytes) {
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        return base::Fail(base::Error(kBadPNG, "png: bukan gambar PNG"));
    }
    pngLayout l;
    bool seenIHDR = false, seenIEND = false, idatDone = false;
    std::size_t pos = 8;
    while (!seenIEND) {
        // Each chunk needs 12 bytes for length, type and CRC; pos never passes the end, as every
        // accepted length fits the remaining data.
        if (png.size() - pos < 12) return refuse("data terpotong sebelum IEND");
        const std::uint64_t len = be32(png.data() + pos);
        const std::uint8_t* type = png.data() + pos + 4;
        const std::string name = chunkName(type);
        // The comparison against the remaining bytes, not pos + len, cannot overflow.
        if (len > 0x7FFFFFFF || len > png.size() - pos - 12) {
            return refuse(base::Format("panjang chunk %s (%d byte) melewati akhir data", name, len));
        }
        // The CRC covers the type and the data, len + 4 bytes.
        const std::uint32_t crc = crc32_gzip_refl(0, type, len + 4);
        if (crc != be32(type + 4 + len)) return refuse(base::Format("CRC chunk %s salah", name));
        const std::uint8_t* data = type + 4;
        const std::size_t next = pos + 12 + std::size_t(len);

        if (!seenIHDR) {
            if (name != "IHDR") return refuse("chunk pertama bukan IHDR");
            if (len != 13) return refuse("panjang IHDR salah");
            l.width = be32(data);
            l.height = be32(data + 4);
            l.depth = data[8];
            l.colourType = data[9];
            if (l.width == 0 || l.height == 0 || l.width > 0x7FFFFFFF || l.height > 0x7FFFFFFF) {
                return base::Fail(base::Error(kBadPNG, "png: ukuran gambar tidak sah"));
            }
            // 64-bit product: 32768 x 32768 x 4 is 4 GiB, which a 32-bit multiply would wrap.
            if (l.width > maxSide || l.height > maxSide || std::uint64_t(l.width) * l.height * 4 > maxBytes) {
                return base::Fail(base::Error(kBadPNG, base::Format("png: gambar %dx%d terlalu besar", l.width, l.height)));
            }
            if (!validDepth(l.colourType, l.depth)) {
                return refuse(base::Format("tipe warna %d dengan %d bit tidak sah", l.colourType, l.depth));
            }
            if (data[10] != 0 || data[11] != 0 || data[12] > 1) return refuse("metode kompresi, filter atau interlace tidak sah");
            l.interlaced = data[12] == 1;
            l.rawSize = rawSizeOf(l);
            seenIHDR = true;
        } else if (name == "IHDR") {
            return refuse("IHDR lebih dari satu");
        } else if (name == "IDAT") {
            if (idatDone) return refuse("chunk IDAT tidak berurutan");
            // Zero can mean "no IDAT yet" because every chunk starts at offset 8 or later.
            if (l.idatBegin == 0) l.idatBegin = pos;
            l.idatEnd = next;
        } else {
            // Any other chunk after an IDAT closes the run; an IDAT after that is refused.
            if (l.idatBegin != 0) idatDone = true;
            // The walk stops at IEND; bytes after it are never read.
            seenIEND = name == "IEND";
        }
        pos = next;
    }
    if (l.idatBegin == 0) return refuse("tidak ada chunk IDAT");

    // Inflate once into a small buffer, counting: the decoders trust the size.
    std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kPiece]);
    if (!piece) return refuse("memori tidak cukup");
    const std::span<std::uint8_t> buffer(piece.get(), kPiece);
    // The callback hands back the same buffer each time, so output is overwritten and only
    // counted.
    auto counted = inflateIDAT(png, l, buffer, [&](std::size_t) { return buffer; });
    if (!counted) return base::Fail(counted.error());
    return l;
}

base::Result<void> inflateIDAT(std::span<const std::uint8_t> png, const pngLayout& layout, std::span<std::uint8_t> first,
                               const std::function<std::span<std::uint8_t>(std::size_t)>& next) {
    auto tooMuch = [&] {
        return refuse(base::Format("data gambar mengembang melebihi %d byte yang dinyatakan IHDR", layout.rawSize));
    };
    auto broken = [](const char* why) { return refuse(base::Format("data zlib rusak: %s", why)); };

    // The zlib header is read here, so that its faults have names of their
    // own; ISA-L inflates the raw deflate data after it and checks the
    // Adler-32 that follows. 85 KiB of state: from the heap, where it is counted.
    std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
    if (!state) return refuse("memori tidak cukup");
    inflate_state& st = *state;
    isal_inflate_init(&st);
    // ISA-L is given the stream after the zlib header, which is read separately below.
    st.crc_flag = ISAL_ZLIB_NO_HDR_VER;

    std::uint64_t produced = 0;  // in the spans filled before `out`
    std::span<std::uint8_t> out = first;
    st.next_out = out.data();
    st.avail_out = std::uint32_t(out.size());
    std::uint8_t header[2];
    int headerHave = 0;
    bool ended = false;
    // Chunk lengths here are not checked again; they must come from checkPNG on these same bytes.
    for (std::size_t pos = layout.idatBegin; pos < layout.idatEnd && !ended;) {
        const std::uint32_t len = be32(png.data() + pos);
        const std::uint8_t* data = png.data() + pos + 8;
        pos += 12 + std::size_t(len);
        std::uint32_t skip = 0;
        while (headerHave < 2 && skip < len) header[headerHave++] = data[skip++];
        if (headerHave < 2) continue;
        // Only the chunk in which the second header byte arrived has skip set, so the header is
        // checked once.
        if (skip != 0) {
            if (const char* fault = zlibHeaderFault(header[0], header[1])) return broken(fault);
        }
        st.next_in = const_cast<std::uint8_t*>(data + skip);
        st.avail_in = len - skip;
        for (;;) {
            if (st.avail_out == 0) {
                produced += out.size();
                // Overflow is caught per full span, before more space is requested, so an
                // oversized stream costs no more than one span.
                if (produced > layout.rawSize) return tooMuch();
                out = next(out.size());
                // An empty span from the caller is a requested early stop and counts as success.
                if (out.empty()) return {};
                st.next_out = out.data();
                st.avail_out = std::uint32_t(out.size());
            }
            const int rc = isal_inflate(&st);
            if (rc != ISAL_DECOMP_OK) return broken(isalFault(rc));
            if (st.block_state == ISAL_BLOCK_FINISH) {
                ended = true;
                break;
            }
            if (st.avail_out == 0) continue;  // more output may be waiting
            if (st.avail_in == 0) break;      // needs the next chunk's input
            // Output space remains and input is exhausted neither way, so looping again could spin
            // without progress.
            return broken("inflate berhenti tanpa sebab");  // neither side exhausted: never loop on it
        }
    }
    // Bytes written into the last span, which may be only partly full.
    const std::size_t partial = out.size() - st.avail_out;
    produced += partial;
    if (produced > layout.rawSize) return tooMuch();
    if (!ended || produced < layout.rawSize) {
        return refuse(base::Format("data gambar berakhir sebelum %d byte yang dinyatakan IHDR (%d byte)",
                                   layout.rawSize, produced));
    }
    // When the stream ends exactly filling the last span, the callback still gets that span
    // (decodeRows unfilters its final row here); its return is ignored.
    if (partial != 0 && partial == out.size()) next(partial);
    return {};
}

}  // namespace app
