// Clipboard images from outside: bytes that start with the PNG signature take
// the PNG path (cut to IEND, decode), anything else is read as a CF_DIB item.
// An image that decodes must survive both conversions the program makes:
// image -> DIB -> image, and image -> PNG -> image; a DIB encoded in one step
// gives the PNG of its two steps.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/dib.h"
#include "app/png.h"
#include "fuzz.h"

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool sameImage(const app::Image& a, const app::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// A DIB without any alpha reads as opaque.
app::Image viaDIB(const app::Image& img) {
    app::Image expected = img;
    bool anyAlpha = false;
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) anyAlpha |= img.rgba[i] != 0;
    if (!anyAlpha) {
        for (std::size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
    }
    return expected;
}

// Round trips of large images only cost time: the conversions do the same per
// row whatever the height.
constexpr std::size_t kRoundTripPixels = 1 << 16;

void roundTrips(const app::Image& img) {
    FUZZ_EXPECT(img.width > 0 && img.height > 0);
    FUZZ_EXPECT(img.rgba.size() == std::size_t(img.width) * std::size_t(img.height) * 4);
    if (img.rgba.size() / 4 > kRoundTripPixels) return;

    auto fromDIB = app::dibToImage(app::imageToDIB(img));
    FUZZ_EXPECT(fromDIB.has_value());
    FUZZ_EXPECT(sameImage(*fromDIB, viaDIB(img)));

    auto png = app::encodePNG(img);
    FUZZ_EXPECT(png.has_value());
    FUZZ_EXPECT(app::trimPNG(*png) == *png);
    auto fromPNG = app::decodePNG(*png);
    FUZZ_EXPECT(fromPNG.has_value());
    FUZZ_EXPECT(sameImage(*fromPNG, img));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::bytes(data, size);
    if (size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0) {
        const auto trimmed = app::trimPNG(input);
        FUZZ_EXPECT(trimmed.size() <= size);
        FUZZ_EXPECT(std::equal(trimmed.begin(), trimmed.end(), input.begin()));
        auto img = app::decodePNG(trimmed.empty() ? input : std::span<const std::uint8_t>(trimmed));
        if (img) roundTrips(*img);
        return 0;
    }
    auto img = app::dibToImage(input);
    // The one-step bitmap encoder gives what the two steps give, or refuses likewise.
    if (!img || img->rgba.size() / 4 <= kRoundTripPixels) {
        auto direct = app::encodeDIBToPNG(input);
        FUZZ_EXPECT(direct.has_value() == img.has_value());
        if (img) FUZZ_EXPECT(*direct == *app::encodePNG(*img));
    }
    if (img) roundTrips(*img);
    return 0;
}
