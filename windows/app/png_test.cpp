#include "app/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace app {
namespace {

using bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void appendChunk(bytes& out, const char* type, const bytes& data) {
    const std::uint32_t n = std::uint32_t(data.size());
    out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, uInt(data.size() + 4));
    out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
}

// A PNG from raw scanlines (each with its filter byte), built independently of encodePNG.
bytes handMadePNG(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colourType, const bytes& raw) {
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes ihdr = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                  std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
                  depth, colourType, 0, 0, 0};
    appendChunk(png, "IHDR", ihdr);
    uLongf len = compressBound(uLong(raw.size()));
    bytes z(len);
    compress(z.data(), &len, raw.data(), uLong(raw.size()));
    z.resize(len);
    appendChunk(png, "IDAT", z);
    appendChunk(png, "IEND", {});
    return png;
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

}  // namespace
}  // namespace app
