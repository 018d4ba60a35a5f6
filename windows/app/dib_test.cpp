/*
 * Tests the bitmap conversions on bitmaps assembled byte by byte. makeDib writes a header from a
 * dibShape, adds masks and colour-table bytes, and appends the given pixel bytes unchanged, and
 * pixel() reads one RGBA value back from an Image. The cases cover row order and padding, the
 * alpha rules, each place masks can be stored, mask scaling, and every refusal, including sizes
 * that would wrap in 32 bits. Further tests check that encodeDIBToPNG matches dibToImage followed
 * by encodePNG, that imageToDIB round-trips, and that trimPNG cuts at IEND.
 */
#include "app/dib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/png.h"

namespace app {
namespace {

using bytes = std::vector<std::uint8_t>;

// Little-endian write into a buffer that must already hold at + 4 bytes.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

struct dibShape {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bpp = 32;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    // headerMasks go at offset 40 onward, so the header must be at least 40 + 4 * count bytes
    // long.
    std::vector<std::uint32_t> headerMasks = {};  // written at offset 40.. inside a long header
    std::vector<std::uint32_t> trailingMasks = {};  // written right after the header
};

// Header, masks, colour table (zeros), then the pixel bytes as given.
bytes makeDib(const dibShape& s, const bytes& pixels) {
    // The header starts zeroed, so planes, mask and resolution fields not set here stay 0.
    bytes b(s.headerSize, 0);
    put32(b, 0, s.headerSize);
    put32(b, 4, std::uint32_t(s.width));
    put32(b, 8, std::uint32_t(s.height));
    b[12] = 1;
    b[14] = std::uint8_t(s.bpp);
    b[15] = std::uint8_t(s.bpp >> 8);
    put32(b, 16, s.compression);
    put32(b, 32, s.coloursUsed);
    for (std::size_t i = 0; i < s.headerMasks.size(); ++i) put32(b, 40 + 4 * i, s.headerMasks[i]);
    for (std::uint32_t m : s.trailingMasks) {
        b.resize(b.size() + 4);
        put32(b, b.size() - 4, m);
    }
    // The colour-table bytes are filled with 0xEE so that any read of them instead of the pixels
    // would show up in the results.
    b.resize(b.size() + 4 * std::size_t(s.coloursUsed), 0xEE);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

std::array<std::uint8_t, 4> pixel(const Image& img, int x, int y) {
    // Images are row-major with 4 bytes per pixel: (x, y) is at (y * width + x) * 4.
    const std::uint8_t* p = img.rgba.data() + (std::size_t(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}
using px = std::array<std::uint8_t, 4>;

TEST(DibToImage, TwentyFourBitBottomUpWithRowPadding) {
    // Stored row 0 (the image's bottom row): blue-green-red triples, then 2 padding bytes.
    const bytes pixels = {
        1, 2, 3, 4, 5, 6, 0xAA, 0xAA,        // bottom row
        11, 12, 13, 14, 15, 16, 0xAA, 0xAA,  // top row
    };
    // Each stored row is (2 * 24 + 31) / 32 * 4 = 8 bytes, which matches the 6 colour bytes plus 2
    // padding bytes above.
    auto img = dibToImage(makeDib({.width = 2, .height = 2, .bpp = 24}, pixels));
    ASSERT_TRUE(img.has_value()) << img.error().Message();
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 2);
    // The image's top row comes from the second stored row; its blue, green, red bytes 11, 12, 13
    // become RGB 13, 12, 11.
    EXPECT_EQ(pixel(*img, 0, 0), (px{13, 12, 11, 255}));
    EXPECT_EQ(pixel(*img, 1, 0), (px{16, 15, 14, 255}));
    EXPECT_EQ(pixel(*img, 0, 1), (px{3, 2, 1, 255}));
    EXPECT_EQ(pixel(*img, 1, 1), (px{6, 5, 4, 255}));
}

TEST(DibToImage, ThirtyTwoBitAlphaAllZeroIsOpaqueOtherwiseKept) {
    bytes pixels = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    // All three fourth bytes are 0, so every pixel is forced to alpha 255.
    auto opaque = dibToImage(makeDib({.width = 3, .height = 1}, pixels));
    ASSERT_TRUE(opaque.has_value());
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(*opaque, x, 0)[3], 255) << x;
    EXPECT_EQ(pixel(*opaque, 0, 0), (px{30, 20, 10, 255}));

    // Once the middle pixel has alpha 128, the zero alpha of the other two is kept as it is.
    pixels[7] = 128;
    auto alpha = dibToImage(makeDib({.width = 3, .height = 1}, pixels));
    ASSERT_TRUE(alpha.has_value());
    EXPECT_EQ(pixel(*alpha, 0, 0)[3], 0);
    EXPECT_EQ(pixel(*alpha, 1, 0), (px{60, 50, 40, 128}));
    EXPECT_EQ(pixel(*alpha, 2, 0)[3], 0);
}

TEST(DibToImage, BitfieldMasks) {
    // One pixel whose value is 0x80332211 (bytes 11 22 33 80).
    const bytes one = {0x11, 0x22, 0x33, 0x80};
    struct testCase {
        const char* name;
        dibShape shape;
        px want;
    };
    // The 124- and 52-byte cases read masks from inside the header, the 40-byte cases read them
    // after it, and the last case checks that a nonzero coloursUsed moves the pixels past the
    // table.
    const testCase cases[] = {
        {"v5 header, usual masks", {.headerSize = 124, .compression = 3,
                                    .headerMasks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {0x33, 0x22, 0x11, 0x80}},
        {"v5 header, red and blue swapped", {.headerSize = 124, .compression = 3,
                                             .headerMasks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
         {0x11, 0x22, 0x33, 0x80}},
        {"v4-size 52 header has no alpha mask: opaque", {.headerSize = 52, .compression = 3,
                                                         .headerMasks = {0x00FF0000, 0x0000FF00, 0x000000FF}},
         {0x33, 0x22, 0x11, 255}},
        {"40-byte header, three masks after it", {.compression = 3,
                                                  .trailingMasks = {0x00FF0000, 0x0000FF00, 0x000000FF}},
         {0x33, 0x22, 0x11, 255}},
        {"40-byte header, four masks after it", {.compression = 6,
                                                 .trailingMasks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         {0x33, 0x22, 0x11, 0x80}},
        {"colour table skipped", {.compression = 0, .coloursUsed = 2}, {0x33, 0x22, 0x11, 0x80}},
    };
    for (const auto& c : cases) {
        auto img = dibToImage(makeDib(c.shape, one));
        ASSERT_TRUE(img.has_value()) << c.name;
        EXPECT_EQ(pixel(*img, 0, 0), c.want) << c.name;
    }
}

TEST(DibToImage, FiveSixFiveScaling) {
    // 5-6-5 masks in a 32-bit pixel: red 31 -> 255, red 16 -> 131 (16 * 255 / 31).
    const dibShape shape{.width = 2, .compression = 3, .trailingMasks = {0xF800, 0x07E0, 0x001F}};
    bytes pixels(8, 0);
    put32(pixels, 0, 31u << 11 | 63u << 5 | 31u);
    put32(pixels, 4, 16u << 11 | 32u << 5 | 1u);
    auto img = dibToImage(makeDib(shape, pixels));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(pixel(*img, 0, 0), (px{255, 255, 255, 255}));
    // Green 32 gives 32 * 255 / 63 = 129 and blue 1 gives 255 / 31 = 8; the fourth byte is 0 with
    // no alpha mask, yet the output is 255.
    EXPECT_EQ(pixel(*img, 1, 0), (px{131, 32 * 255 / 63, 8, 255}));
}

TEST(DibToImage, TopDownRows) {
    bytes pixels;
    // Byte 2 is red, so stored row k should show red k + 1.
    for (int row = 0; row < 3; ++row) pixels.insert(pixels.end(), {0, 0, std::uint8_t(row + 1), 255});
    // A negative height means the stored order is the image order, so image row y must have red y
    // + 1.
    auto img = dibToImage(makeDib({.height = -3}, pixels));
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->height, 3);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(pixel(*img, 0, y)[0], y + 1);
}

TEST(DibToImage, RejectsUnsupportedAndShortInput) {
    const bytes fourPixels(16, 0x40);
    struct testCase {
        const char* name;
        bytes data;
    };
    // A 2 x 2 32-bit image needs exactly 16 pixel bytes, so dropping the last byte fails the
    // data-size check.
    bytes shortByOne = makeDib({.width = 2, .height = 2}, fourPixels);
    shortByOne.pop_back();
    bytes tiny = makeDib({}, {1, 2, 3, 4});
    tiny.resize(39);
    bytes hugeColours = makeDib({}, fourPixels);
    put32(hugeColours, 32, 0xFFFFFFFF);  // a colour table far past the data
    bytes smallHeader = makeDib({}, {1, 2, 3, 4});
    // The bytes are present, but a header size of 36 is below the 40-byte minimum.
    put32(smallHeader, 0, 36);
    const testCase cases[] = {
        {"16 bits per pixel", makeDib({.bpp = 16}, fourPixels)},
        {"8 bits per pixel", makeDib({.bpp = 8}, fourPixels)},
        {"BI_RLE8", makeDib({.bpp = 32, .compression = 1}, fourPixels)},
        {"BI_JPEG", makeDib({.bpp = 32, .compression = 4}, fourPixels)},
        {"bitfields at 24 bits", makeDib({.bpp = 24, .compression = 3, .trailingMasks = {1, 2, 4}}, fourPixels)},
        {"bitfields without room for the masks", makeDib({.compression = 6}, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"width 0", makeDib({.width = 0}, fourPixels)},
        {"width above 32768", makeDib({.width = 32769}, fourPixels)},
        {"height 0", makeDib({.height = 0}, fourPixels)},
        {"height below -32768", makeDib({.height = -32769}, fourPixels)},
        {"one byte short", shortByOne},
        {"fewer than 40 bytes", tiny},
        {"header size below 40", smallHeader},
        {"header size past the data", makeDib({.headerSize = 4000}, {})},
        // 32768 x 32768 x 4 bytes would pass 32 bits; the data check must not wrap.
        {"huge claimed size", makeDib({.width = 32768, .height = 32768}, fourPixels)},
        {"huge colour count", hugeColours},
    };
    for (const auto& c : cases) {
        auto img = dibToImage(c.data);
        ASSERT_FALSE(img.has_value()) << c.name;
        EXPECT_TRUE(img.error().Is(kUnsupportedBitmap)) << c.name;
        // The kind's own message is what the caller sees, with nothing added.
        EXPECT_EQ(img.error().Message(), "format gambar Windows tidak didukung") << c.name;
    }
}

// Clipboard bitmaps go to PNG in one step; it must give what the two steps
// give, byte for byte, and refuse what they refuse.
TEST(EncodeDIBToPNG, SameBytesAsDibToImageThenEncodePNG) {
    // Pixel bytes for w x h at 32 bits: screen-like runs and noise, with the
    // fourth byte as `alpha` gives it.
    auto pixels = [](int w, int h, int bpp, auto alpha) {
        // The same rounding parseDIB uses, so 24-bit cases get their row padding: 7 pixels give 24
        // bytes with 3 of padding.
        const int rowSize = (w * bpp + 31) / 32 * 4;
        bytes p(std::size_t(rowSize) * h, 0);
        std::uint32_t noise = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A fixed linear congruential sequence gives the same "noise" bytes on every run.
                noise = noise * 1103515245u + 12345u;
                std::uint8_t* q = &p[std::size_t(y) * rowSize + std::size_t(x) * (bpp / 8)];
                // Alternating 16 x 8 blocks of repeated values and noise resemble screen content:
                // flat areas plus detail.
                const bool flat = (x / 16 + y / 8) % 3 != 0;
                q[0] = flat ? std::uint8_t(x / 16) : std::uint8_t(noise >> 8);
                q[1] = flat ? 200 : std::uint8_t(noise >> 16);
                q[2] = std::uint8_t(y);
                // At 24 bits there is no fourth byte, so alpha is not called.
                if (bpp == 32) q[3] = alpha(x, y, noise);
            }
        return p;
    };
    auto zero = [](int, int, std::uint32_t) { return std::uint8_t(0); };
    auto full = [](int, int, std::uint32_t) { return std::uint8_t(255); };
    auto oneSet = [](int x, int y, std::uint32_t) { return std::uint8_t(x == 3 && y == 2 ? 128 : 0); };
    auto varied = [](int x, int, std::uint32_t) { return std::uint8_t(x * 7); };
    // With a BI_BITFIELDS header and no alpha mask these fourth bytes must be ignored, so the
    // output stays opaque.
    auto garbage = [](int, int, std::uint32_t n) { return std::uint8_t(n >> 24); };
    const std::vector<std::uint32_t> byteMasks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    const std::vector<std::uint32_t> byteMasksAlpha = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    struct {
        const char* name;
        dibShape shape;
        bytes pixels;
    } cases[] = {
        {"BI_RGB, fourth bytes all 0", {.width = 37, .height = 21}, pixels(37, 21, 32, zero)},
        {"BI_RGB, all 255", {.width = 37, .height = 21}, pixels(37, 21, 32, full)},
        {"BI_RGB, one alpha set", {.width = 37, .height = 21}, pixels(37, 21, 32, oneSet)},
        {"BI_RGB, alpha varies, top-down", {.width = 37, .height = -21}, pixels(37, 21, 32, varied)},
        {"V5 BI_BITFIELDS with alpha mask",
         {.headerSize = 124, .width = 33, .height = 9, .compression = 3, .headerMasks = byteMasksAlpha},
         pixels(33, 9, 32, varied)},
        {"BI_BITFIELDS without alpha mask, garbage fourth bytes",
         {.width = 33, .height = 9, .compression = 3, .trailingMasks = byteMasks}, pixels(33, 9, 32, garbage)},
        {"BI_ALPHABITFIELDS after the header, colour table",
         {.width = 5, .height = 4, .compression = 6, .coloursUsed = 2, .trailingMasks = byteMasksAlpha},
         pixels(5, 4, 32, oneSet)},
        {"1 x 1", {.width = 1, .height = 1}, pixels(1, 1, 32, zero)},
        {"large enough for strips", {.width = 1024, .height = -700}, pixels(1024, 700, 32, zero)},
        {"24 bits (through the image)", {.width = 7, .height = 3, .bpp = 24}, pixels(7, 3, 24, zero)},
        {"5-6-5 masks (through the image)",
         {.width = 6, .height = 2, .compression = 3, .trailingMasks = {0xF800, 0x07E0, 0x001F}}, pixels(6, 2, 32, zero)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes dib = makeDib(c.shape, c.pixels);
        auto img = dibToImage(dib);
        ASSERT_TRUE(img.has_value());
        auto twoSteps = encodePNG(*img);
        auto oneStep = encodeDIBToPNG(dib);
        ASSERT_TRUE(twoSteps.has_value());
        ASSERT_TRUE(oneStep.has_value()) << oneStep.error().Message();
        // The one-step encoder must produce exactly the bytes of the two-step path, not just the
        // same pixels.
        EXPECT_EQ(*oneStep, *twoSteps);
        auto back = decodePNG(*oneStep);
        ASSERT_TRUE(back.has_value());
        // Decoding the PNG again must give back the same RGBA as dibToImage.
        EXPECT_EQ(back->rgba, img->rgba);
    }

    bytes shortDib = makeDib({.width = 4, .height = 4}, pixels(4, 4, 32, zero));
    shortDib.pop_back();
    auto refused = encodeDIBToPNG(shortDib);
    ASSERT_FALSE(refused.has_value());
    // The one-step path must refuse a short bitmap with the same error kind dibToImage uses.
    EXPECT_TRUE(refused.error().Is(kUnsupportedBitmap));
}

TEST(ImageToDIB, HeaderAndBottomUpRows) {
    // Pixel i has red i and alpha 255, so the stored row order can be read from the red bytes.
    Image img{3, 2, {}};
    for (int i = 0; i < 6; ++i) img.rgba.insert(img.rgba.end(), {std::uint8_t(i), 0, 0, 255});
    // A half-transparent red pixel at the top-left.
    img.rgba[0] = 255;
    img.rgba[3] = 128;
    const bytes dib = imageToDIB(img);
    // 40 header bytes plus 3 * 2 * 4 = 24 pixel bytes, with no padding at 32 bits.
    ASSERT_EQ(dib.size(), 40u + 24u);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(dib[at]) | dib[at + 1] << 8 | dib[at + 2] << 16 | std::uint32_t(dib[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(u32(4), 3u);
    EXPECT_EQ(u32(8), 2u);
    EXPECT_EQ(dib[12], 1);
    EXPECT_EQ(dib[14], 32);
    EXPECT_EQ(u32(16), 0u);
    // Offset 20 holds the pixel data size, 24 bytes.
    EXPECT_EQ(u32(20), 24u);
    EXPECT_EQ(u32(24), 2835u);
    EXPECT_EQ(u32(28), 2835u);
    EXPECT_EQ(u32(32), 0u);
    // The bottom image row (pixels 3..5) comes first.
    EXPECT_EQ(dib[40 + 2], 3);
    // The top-left pixel is the first of the second stored row: blue, green, red, alpha.
    EXPECT_EQ((bytes{dib.begin() + 52, dib.begin() + 56}), (bytes{0, 0, 255, 128}));

    auto back = dibToImage(dib);
    ASSERT_TRUE(back.has_value());
    // The round trip is exact because one alpha is below 255 but not every alpha is 0; an image
    // with all alpha at zero would come back opaque.
    EXPECT_EQ(back->rgba, img.rgba);
}

bytes chunk(std::string_view type, const bytes& data) {
    bytes c(4, 0);
    // Only the low byte of the length is set, so data must be shorter than 256 bytes.
    c[3] = std::uint8_t(data.size());
    for (char t : type) c.push_back(std::uint8_t(t));
    for (std::uint8_t d : data) c.push_back(d);
    c.insert(c.end(), {0xDE, 0xAD, 0xBE, 0xEF});  // the CRC is not looked at
    return c;
}

TEST(TrimPNG, CutsAtIENDOrGivesNothing) {
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const bytes& c : {chunk("IHDR", bytes(13, 1)), chunk("IDAT", bytes(7, 2)), chunk("IEND", {})}) {
        png.insert(png.end(), c.begin(), c.end());
    }
    bytes trailing = png;
    // Bytes after IEND must be cut off, and an input that ends exactly at IEND comes back
    // unchanged.
    trailing.insert(trailing.end(), 100, 0x5A);
    EXPECT_EQ(trimPNG(trailing), png);
    EXPECT_EQ(trimPNG(png), png);

    bytes cut = png;
    // The layout is 8 + 25 (IHDR) + 19 (IDAT) + 12 (IEND) = 64 bytes. Cutting to 51 ends inside
    // the IDAT chunk, which spans bytes 33 to 51.
    cut.resize(png.size() - 13);  // inside the IDAT chunk
    EXPECT_TRUE(trimPNG(cut).empty());
    // Without the last 12 bytes the loop ends right after IDAT without finding IEND.
    bytes noIend(png.begin(), png.end() - 12);
    EXPECT_TRUE(trimPNG(noIend).empty());
    bytes noSignature = png;
    noSignature[1] = 'p';
    EXPECT_TRUE(trimPNG(noSignature).empty());
    EXPECT_TRUE(trimPNG(bytes(png.begin(), png.begin() + 7)).empty());
    // A length near 2^32 must not wrap the position.
    bytes hugeLen = png;
    // This makes IHDR's length 0xFFFFFFFF, so its end lies far past the data.
    hugeLen[8] = hugeLen[9] = hugeLen[10] = hugeLen[11] = 0xFF;
    EXPECT_TRUE(trimPNG(hugeLen).empty());
}

}  // namespace
}  // namespace app
