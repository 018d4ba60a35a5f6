#include "app/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/png_testing.h"

namespace app {
namespace {

using namespace app::testing;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

Image noiseImage(int w, int h, bool opaque, unsigned seed) {
    std::mt19937 rng(seed);
    Image img{w, h, bytes(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < img.rgba.size(); ++i) {
        img.rgba[i] = (opaque && i % 4 == 3) ? 255 : std::uint8_t(rng());
    }
    return img;
}

// Bands of flat rows and of noisy rows, so that adaptive encoding switches
// filter and strategy in both directions.
Image bandedImage(bool opaque) {
    Image img = noiseImage(300, 80, opaque, 5);
    for (int y = 0; y < 80; ++y) {
        if ((y / 16) % 2 == 1) continue;
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = &img.rgba[(std::size_t(y) * 300 + x) * 4];
            p[0] = std::uint8_t(x / 50), p[1] = 200, p[2] = std::uint8_t(y);
            if (!opaque) p[3] = 128;
        }
    }
    return img;
}

// Every chunk's CRC is right and the stream ends with IEND; returns the colour type.
int checkChunks(const bytes& png) {
    EXPECT_EQ(trimPNG(png), png);
    std::size_t pos = 8;
    int colourType = -1;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = be32(&png[pos]);
        const uLong crc = crc32(0, &png[pos + 4], uInt(len + 4));
        EXPECT_EQ(be32(&png[pos + 8 + len]), std::uint32_t(crc)) << "chunk at " << pos;
        if (std::memcmp(&png[pos + 4], "IHDR", 4) == 0) colourType = png[pos + 8 + 9];
        pos += 12 + len;
    }
    EXPECT_EQ(pos, png.size());
    return colourType;
}

TEST(EncodePNG, RoundTripsOpaqueAndTranslucentImages) {
    struct testCase {
        const char* name;
        Image img;
        int colourType;
    };
    const testCase cases[] = {
        {"opaque drops alpha", noiseImage(37, 23, true, 1), 2},
        {"translucent keeps alpha", noiseImage(37, 23, false, 2), 6},
        {"one pixel", Image{1, 1, {1, 2, 3, 4}}, 6},
        {"flat and busy bands, opaque", bandedImage(true), 2},
        {"flat and busy bands, translucent", bandedImage(false), 6},
        // Incompressible 5.6 MB: the data spans several IDAT chunks.
        {"several IDAT chunks", noiseImage(2000, 700, false, 3), 6},
    };
    for (const auto& c : cases) {
        auto png = encodePNG(c.img);
        ASSERT_TRUE(png.has_value()) << c.name;
        EXPECT_EQ(checkChunks(*png), c.colourType) << c.name;
        auto back = decodePNG(*png);
        ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().Message();
        EXPECT_EQ(back->width, c.img.width) << c.name;
        EXPECT_EQ(back->height, c.img.height) << c.name;
        EXPECT_TRUE(back->rgba == c.img.rgba) << c.name;
    }
}

TEST(EncodePNG, EveryRowFilterDecodesTheSame) {
    Image img = noiseImage(19, 11, false, 4);
    // Some flat runs so that the filters actually differ.
    for (std::size_t i = 0; i < img.rgba.size() / 2; ++i) img.rgba[i] = std::uint8_t(i / 40);
    for (std::uint8_t filter : {0, 1, 2, 4, 255}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) {
            auto png = detail::encodePNGWith(img, filter, strategy);
            ASSERT_TRUE(png.has_value());
            checkChunks(*png);
            auto back = decodePNG(*png);
            ASSERT_TRUE(back.has_value()) << int(filter);
            EXPECT_TRUE(back->rgba == img.rgba) << "filter " << int(filter) << " strategy " << strategy;
        }
    }
}

TEST(EncodePNG, RefusesInconsistentImage) {
    EXPECT_FALSE(encodePNG(Image{2, 2, bytes(15)}).has_value());
    EXPECT_FALSE(encodePNG(Image{0, 0, {}}).has_value());
}

TEST(EncodePNG, RefusesImagesBeyondTheDecodersLimitsAndSizesIn64Bits) {
    auto wide = encodePNG(Image{32769, 1, bytes(32769 * 4, 255)});
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().Message(), "png: gambar 32769x1 terlalu besar");
    // Raw data of 4 GiB and more must not wrap the output's size (a 32-bit
    // length would give a few bytes for 5 GiB).
    constexpr std::uint64_t fiveGiB = 5ull << 30;
    EXPECT_GE(detail::deflateBound64(fiveGiB), fiveGiB + fiveGiB / 4096);
}

// Desktop-like: flat areas, text-like noise rows and a gradient, so that the
// adaptive choice switches inside strips.
Image screenLike(int w, int h, bool opaque, unsigned seed) {
    std::mt19937 rng(seed);
    Image img{w, h, bytes(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        const bool busy = (y / 7) % 3 == 1;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &img.rgba[(std::size_t(y) * w + x) * 4];
            p[0] = busy ? std::uint8_t(rng()) : std::uint8_t(x / 64);
            p[1] = std::uint8_t(y);
            p[2] = busy && x % 3 == 0 ? 30 : 240;
            p[3] = opaque ? 255 : std::uint8_t(x + y);
        }
    }
    return img;
}

TEST(EncodePNG, EveryStripCountRoundTripsThroughBothDecoders) {
    const struct {
        const char* name;
        Image img;
    } cases[] = {
        {"1x1", noiseImage(1, 1, false, 9)},
        {"1x37", screenLike(1, 37, true, 1)},
        {"37x1", screenLike(37, 1, false, 2)},
        {"333x77 opaque", screenLike(333, 77, true, 3)},
        {"333x77 translucent", screenLike(333, 77, false, 4)},
        {"3840x2160", screenLike(3840, 2160, true, 5)},
    };
    for (const auto& c : cases) {
        for (int strips = 1; strips <= kMaxStrips; ++strips) {
            const std::string name = std::string(c.name) + ", " + std::to_string(strips) + " strips";
            auto png = detail::encodePNGStrips(c.img, strips);
            ASSERT_TRUE(png.has_value()) << name;
            checkChunks(*png);
            auto again = detail::encodePNGStrips(c.img, strips);
            EXPECT_TRUE(again.has_value() && *again == *png) << name << ": not the same bytes twice";
            auto byStb = detail::decodePNGWithStb(*png);
            ASSERT_TRUE(byStb.has_value()) << name << ": " << byStb.error().Message();
            EXPECT_TRUE(byStb->rgba == c.img.rgba) << name << " (stb_image)";
            auto byUs = decodePNG(*png);
            ASSERT_TRUE(byUs.has_value()) << name << ": " << byUs.error().Message();
            EXPECT_TRUE(byUs->rgba == c.img.rgba) << name;
#ifdef QUORVANE_HAVE_LIBPNG
            EXPECT_TRUE(libpngDecode(*png) == c.img.rgba) << name << " (libpng)";
#endif
        }
    }
}

TEST(DecodePNG, OtherColourTypesBecomeRGBA) {
    // 8-bit grey, 2 x 1.
    auto grey = decodePNG(handMadePNG(2, 1, 8, 0, {0, 10, 200}));
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(grey->rgba, (bytes{10, 10, 10, 255, 200, 200, 200, 255}));
    // 16-bit RGBA, 1 x 1: the high bytes remain.
    auto deep = decodePNG(handMadePNG(1, 1, 16, 6, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x00}));
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->rgba, (bytes{0x12, 0x56, 0x9A, 0x80}));
}

TEST(DecodePNG, RefusesBadAndOversizedInput) {
    const bytes tinyRaw = {0, 1, 2, 3};
    struct testCase {
        const char* name;
        bytes png;
        const char* want;
    };
    bytes damaged = handMadePNG(1, 1, 8, 2, tinyRaw);
    damaged.resize(damaged.size() - 20);
    const testCase cases[] = {
        {"not a PNG", bytes(64, 'x'), "png: bukan gambar PNG"},
        {"empty", {}, "png: bukan gambar PNG"},
        {"zero width", handMadePNG(0, 1, 8, 2, tinyRaw), "png: ukuran gambar tidak sah"},
        {"side above 32768", handMadePNG(32769, 1, 8, 2, tinyRaw), "png: gambar 32769x1 terlalu besar"},
        // 20000 x 20000 RGBA is 1.5 GiB: refused from IHDR before decoding.
        {"above 512 MiB", handMadePNG(20000, 20000, 8, 2, tinyRaw), "png: gambar 20000x20000 terlalu besar"},
        {"cut short", damaged, nullptr},
    };
    for (const auto& c : cases) {
        auto img = decodePNG(c.png);
        ASSERT_FALSE(img.has_value()) << c.name;
        if (c.want) {
            EXPECT_EQ(img.error().Message(), c.want) << c.name;
        }
    }
    // Exactly 512 MiB passes the size gate (and then fails on the missing data).
    auto atLimit = decodePNG(handMadePNG(16384, 8192, 8, 2, tinyRaw));
    ASSERT_FALSE(atLimit.has_value());
    EXPECT_EQ(atLimit.error().Message().find("terlalu besar"), std::string::npos);
}

#ifdef QUORVANE_HAVE_LIBPNG
// A PNG of any layout written by libpng with all its row filters, random samples.
bytes libpngEncode(std::uint32_t w, std::uint32_t h, int depth, int colourType, bool interlace, unsigned seed) {
    std::mt19937 rng(seed);
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const std::size_t rowBytes = (std::size_t(w) * channels * depth + 7) / 8;
    bytes pixels(rowBytes * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(rng() % 7 == 0 ? rng() : i / 5);
    bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep d, png_size_t n) {
            auto* o = static_cast<bytes*>(png_get_io_ptr(s));
            o->insert(o->end(), d, d + n);
        },
        [](png_structp) {});
    png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(p, info, w, h, depth, colourType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    std::vector<png_color> palette(std::size_t(1) << depth);
    bytes alphas(palette.size());
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (auto& c : palette) c = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
        for (auto& a : alphas) a = std::uint8_t(rng());
        png_set_PLTE(p, info, palette.data(), int(palette.size()));
        png_set_tRNS(p, info, alphas.data(), int(alphas.size() / 2), nullptr);
    }
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_set_rows(p, info, rows.data());
    png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

TEST(DecodePNG, AgreesWithLibpngOnEveryLayout) {
    const struct {
        int colourType;
        std::vector<int> depths;
    } layouts[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 5}, {33, 17}, {1, 9}, {9, 1}};
    unsigned seed = 1;
    for (const auto& l : layouts)
        for (int depth : l.depths)
            for (bool interlace : {false, true})
                for (auto [w, h] : sizes) {
                    const std::string name = "type " + std::to_string(l.colourType) + ", " + std::to_string(depth) +
                                             " bit, " + (interlace ? "Adam7 " : "") + std::to_string(w) + "x" +
                                             std::to_string(h);
                    const bytes png = libpngEncode(w, h, depth, l.colourType, interlace, seed++);
                    ASSERT_FALSE(png.empty()) << name;
                    auto ours = decodePNG(png);
                    ASSERT_TRUE(ours.has_value()) << name << ": " << ours.error().Message();
                    EXPECT_TRUE(ours->rgba == libpngDecode(png)) << name;
                    auto dib = decodePNGToDIB(png);
                    ASSERT_TRUE(dib.has_value()) << name;
                    EXPECT_TRUE(*dib == imageToDIB(*ours)) << name << " (straight to a bitmap)";
                }
}
#endif

}  // namespace
}  // namespace app
