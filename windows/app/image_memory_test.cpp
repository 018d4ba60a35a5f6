// What the image conversions hold in memory. PNG bytes from outside are
// checked before decoding: bombs and broken structure are refused with the
// reason and little memory. A conversion short of memory gives an error
// value. The program's allocations are counted here (zlib's and stb_image's
// included, which the PNG code routes through operator new).
#include "app/png_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../bench/alloc_count.h"
#include "app/dib.h"
#include "app/png.h"
#include "app/png_testing.h"

namespace app {
namespace {

using namespace app::testing;

struct measured {
    base::Result<Image> img;
    std::uint64_t peak = 0;  // bytes held at most during the decode, beyond what was held before
};

measured decodeMeasured(const bytes& png) {
    resetAllocPeak();
    const std::uint64_t before = gAllocBytes.load();
    measured m{decodePNG(png)};
    m.peak = gAllocPeak.load() - before;
    return m;
}

// The IDAT of this one claims 2 GiB and holds 24 bytes: 69 bytes in all.
bytes idatPastTheEnd() {
    bytes png = signature();
    appendChunk(png, "IHDR", ihdr(1, 1, 8, 6));
    putBE32(png, 0x7FFFFFF0);
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    png.resize(69, 0x11);
    return png;
}

TEST(CheckPNG, RefusesBombsHoldingLittleMemory) {
    constexpr std::uint64_t kSmall = 512 << 10;
    bytes shortRaw((1 + 64 * 4) * 32, 0);  // 32 of the 64 rows declared
    bytes wrongAdler = zerosZlib(2048ull * (1 + 2048 * 4));  // every byte there, the sum wrong
    wrongAdler.back() ^= 1;
    const struct {
        const char* name;
        bytes png;
        const char* reason;
    } cases[] = {
        // 1.3 GB of image data behind a 1 x 1 header (1.27 MB of PNG).
        {"1x1 inflating to 1.3 GB", pngAround(ihdr(1, 1, 8, 6), zerosZlib(1'300'000'000)),
         "png: data gambar mengembang melebihi 5 byte yang dinyatakan IHDR"},
        {"69 bytes, IDAT length past the data", idatPastTheEnd(),
         "png: panjang chunk IDAT (2147483632 byte) melewati akhir data"},
        {"image data ending short", pngAround(ihdr(64, 64, 8, 6), zlibOf(shortRaw)),
         "png: data gambar berakhir sebelum 16448 byte yang dinyatakan IHDR (8224 byte)"},
        // Only the sum is wrong: still refused before the 16 MiB bitmap exists.
        {"2048x2048 with a wrong Adler-32", pngAround(ihdr(2048, 2048, 8, 6), wrongAdler),
         "png: data zlib rusak: incorrect data check"},
        // The full 32768 x 4096 sides, one row short: the 512 MiB bitmap is never allocated.
        {"32768x4096 one row short", pngAround(ihdr(32768, 4096, 8, 6), zerosZlib(4095ull * (1 + 32768 * 4))),
         "png: data gambar berakhir sebelum 536875008 byte yang dinyatakan IHDR (536743935 byte)"},
    };
    for (const auto& c : cases) {
        const measured m = decodeMeasured(c.png);
        ASSERT_FALSE(m.img.has_value()) << c.name;
        EXPECT_TRUE(m.img.error().Is(kBadPNG)) << c.name;
        EXPECT_EQ(m.img.error().Message(), c.reason) << c.name;
        EXPECT_LT(m.peak, kSmall) << c.name;
        resetAllocPeak();
        const std::uint64_t before = gAllocBytes.load();
        auto dib = decodePNGToDIB(c.png);
        ASSERT_FALSE(dib.has_value()) << c.name;
        EXPECT_EQ(dib.error().Message(), c.reason) << c.name;
        EXPECT_LT(gAllocPeak.load() - before, kSmall) << c.name;
        std::printf("%-40s %8zu bytes of PNG: refused holding %llu KiB more\n", c.name, c.png.size(),
                    static_cast<unsigned long long>(m.peak >> 10));
    }
}

TEST(CheckPNG, LargestSidesDecodeWithinTheBitmapsSize) {
#ifdef _WIN32
    GTEST_SKIP() << "512 MiB under Wine: measured natively";
#endif
    // 32768 x 4096 RGBA, complete and consistent: 0.5 MB of PNG for a 512 MiB
    // bitmap. Accepted (the sides are within the limits), held once.
    const bytes png = pngAround(ihdr(32768, 4096, 8, 6), zerosZlib(4096ull * (1 + 32768 * 4)));
    const std::uint64_t bitmap = 32768ull * 4096 * 4;
    measured m = decodeMeasured(png);
    ASSERT_TRUE(m.img.has_value()) << m.img.error().Message();
    EXPECT_EQ(m.img->rgba.size(), bitmap);
    EXPECT_LE(m.peak, bitmap + (1 << 20));
    std::printf("32768x4096 from %zu bytes of PNG: peak %llu MiB for a %llu MiB bitmap\n", png.size(),
                static_cast<unsigned long long>(m.peak >> 20), static_cast<unsigned long long>(bitmap >> 20));
}

TEST(CheckPNG, AcceptedImagesPeakNearTheirBitmap) {
    // 512 x 512: a 1 MiB bitmap, from complete zero rows of each layout.
    const struct {
        const char* name;
        std::uint8_t depth, colourType;
        std::uint64_t rowBytes;
        double bound;  // peak over the bitmap
    } cases[] = {
        {"8-bit RGBA", 8, 6, 512 * 4, 1.1},
        {"8-bit RGB", 8, 2, 512 * 3, 1.1},
        {"16-bit RGBA", 16, 6, 512 * 8, 1.1},
        {"8-bit palette", 8, 3, 512, 2.5},
    };
    for (const auto& c : cases) {
        bytes png = signature();
        appendChunk(png, "IHDR", ihdr(512, 512, c.depth, c.colourType));
        if (c.colourType == 3) appendChunk(png, "PLTE", {1, 2, 3});
        const bytes z = zlibOf(bytes(512 * (1 + c.rowBytes), 0));
        appendChunk(png, "IDAT", z);
        appendChunk(png, "IEND", {});
        const measured m = decodeMeasured(png);
        ASSERT_TRUE(m.img.has_value()) << c.name << ": " << m.img.error().Message();
        EXPECT_LE(double(m.peak), c.bound * (1 << 20)) << c.name;
    }
}

TEST(CheckPNG, RefusesBrokenStructure) {
    const bytes good = handMadePNG(1, 1, 16, 6, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(checkPNG(good, kMaxImageSide, kMaxImageBytes).has_value());
    const std::size_t idatAt = 8 + 25;

    bytes badCrc = good;
    badCrc[idatAt + 8] ^= 1;
    bytes noIHDR = signature();
    appendChunk(noIHDR, "tEXt", {'a', 0, 'b'});
    noIHDR.insert(noIHDR.end(), good.begin() + 8, good.end());
    bytes split = good;  // a chunk between two IDAT chunks
    {
        bytes tail(split.begin() + std::ptrdiff_t(idatAt), split.end());
        split.resize(idatAt);
        appendChunk(split, "IDAT", {});
        appendChunk(split, "tEXt", {'a', 0, 'b'});
        split.insert(split.end(), tail.begin(), tail.end());
    }
    bytes noIDAT = signature();
    appendChunk(noIDAT, "IHDR", ihdr(1, 1, 8, 6));
    appendChunk(noIDAT, "IEND", {});
    bytes noIEND(good.begin(), good.end() - 12);
    bytes twoIHDR = signature();
    appendChunk(twoIHDR, "IHDR", ihdr(1, 1, 8, 6));
    twoIHDR.insert(twoIHDR.end(), good.begin() + 8, good.end());
    bytes garbage = pngAround(ihdr(1, 1, 8, 6), {0x12, 0x34, 0, 0});

    const struct {
        const char* name;
        bytes png;
        const char* reason;
    } cases[] = {
        {"not a PNG", bytes(64, 'x'), "png: bukan gambar PNG"},
        {"wrong CRC", badCrc, "png: CRC chunk IDAT salah"},
        {"IHDR not first", noIHDR, "png: chunk pertama bukan IHDR"},
        {"two IHDR", twoIHDR, "png: IHDR lebih dari satu"},
        {"IDAT chunks apart", split, "png: chunk IDAT tidak berurutan"},
        {"no IDAT", noIDAT, "png: tidak ada chunk IDAT"},
        {"no IEND", noIEND, "png: data terpotong sebelum IEND"},
        {"RGB at 4 bits", handMadePNG(1, 1, 4, 2, {0, 0}), "png: tipe warna 2 dengan 4 bit tidak sah"},
        {"unknown interlace", pngAround(ihdr(1, 1, 8, 6, 2), zlibOf({0, 1, 2, 3, 4})),
         "png: metode kompresi, filter atau interlace tidak sah"},
        {"not zlib", garbage, "png: data zlib rusak: incorrect header check"},
        {"unknown row filter", handMadePNG(1, 1, 8, 6, {5, 1, 2, 3, 4}), "png: filter baris 5 tidak sah"},
    };
    for (const auto& c : cases) {
        auto img = decodePNG(c.png);
        ASSERT_FALSE(img.has_value()) << c.name;
        EXPECT_TRUE(img.error().Is(kBadPNG)) << c.name;
        EXPECT_EQ(img.error().Message(), c.reason) << c.name;
    }
}

// Requests above `limit` bytes fail while it lives.
struct memoryLimit {
    explicit memoryLimit(std::uint64_t limit) { gAllocFailAbove.store(limit); }
    ~memoryLimit() { gAllocFailAbove.store(0); }
};

TEST(ImageConversion, NoMemoryIsAnErrorValue) {
    // A 1024 x 1024 24-bit bitmap (3 MiB) needs a 4 MiB image.
    bytes dib(40 + 1024 * 3072, 0x40);
    const bytes header = {40, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 1, 0, 24, 0};
    std::copy(header.begin(), header.end(), dib.begin());
    std::fill(dib.begin() + 16, dib.begin() + 40, 0);
    ASSERT_TRUE(dibToImage(dib).has_value());
    const Image img = *dibToImage(dib);
    const bytes png = *encodePNG(img);

    const memoryLimit limit(1 << 20);
    base::Result<Image> fromDib = base::Fail(base::Error("not run"));
    EXPECT_NO_THROW(fromDib = dibToImage(dib));
    ASSERT_FALSE(fromDib.has_value());
    EXPECT_TRUE(fromDib.error().Is(kImageNoMemory));
    EXPECT_EQ(fromDib.error().Message(), "memori tidak cukup untuk gambar 1024x1024");

    base::Result<Image> fromPNG = base::Fail(base::Error("not run"));
    EXPECT_NO_THROW(fromPNG = decodePNG(png));
    ASSERT_FALSE(fromPNG.has_value());
    EXPECT_EQ(fromPNG.error().Message(), "png: memori tidak cukup");
}

}  // namespace
}  // namespace app
