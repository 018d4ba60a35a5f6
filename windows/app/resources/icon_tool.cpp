// quorvane-icon: writes the program file's icon, an .ico holding the window
// icon's drawing (app/icon.cpp) at every size Explorer, the Start menu and the
// taskbar ask for. Runs on the build machine; the icon is never checked in.
//
//   quorvane-icon <out.ico>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/icon.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

void put16(bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put32be(bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

// The classic icon image: a BITMAPINFOHEADER of twice the height, the colour
// rows bottom-up, then the all-clear AND mask in rows of whole 32-bit words.
bytes bmpImage(const app::IconImage& icon) {
    const int n = icon.size;
    bytes b;
    put32(b, 40);
    put32(b, n);
    put32(b, 2 * n);
    put16(b, 1);   // planes
    put16(b, 32);  // bits per pixel
    put32(b, 0);   // BI_RGB
    for (int i = 0; i < 5; ++i) put32(b, 0);
    for (int y = n - 1; y >= 0; --y) {
        const auto* row = icon.bgra.data() + std::size_t(y) * n * 4;
        b.insert(b.end(), row, row + std::size_t(n) * 4);
    }
    b.resize(b.size() + std::size_t((n + 31) / 32) * 4 * n, 0);
    return b;
}

void chunk(bytes& png, const char* type, const bytes& data) {
    put32be(png, std::uint32_t(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32be(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// The large image as PNG, the form Windows expects at 256 px.
bool pngImage(const app::IconImage& icon, bytes& png) {
    const int n = icon.size;
    bytes raw;
    for (int y = 0; y < n; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < n; ++x) {
            const auto* p = icon.bgra.data() + (std::size_t(y) * n + x) * 4;
            raw.insert(raw.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    packed.resize(packedSize);
    png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes header;
    put32be(header, n);
    put32be(header, n);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane-icon <out.ico>\n");
        return 2;
    }
    std::vector<bytes> images;
    for (int size : kSizes) {
        const app::IconImage icon = app::drawIcon(size, app::colorBlue);
        bytes img;
        if (size >= 256) {
            if (!pngImage(icon, img)) {
                std::fprintf(stderr, "quorvane-icon: PNG compression failed\n");
                return 1;
            }
        } else {
            img = bmpImage(icon);
        }
        images.push_back(std::move(img));
    }

    const std::size_t count = images.size();
    bytes ico;
    put16(ico, 0);
    put16(ico, 1);  // an icon
    put16(ico, unsigned(count));
    std::uint32_t offset = std::uint32_t(6 + 16 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const int size = kSizes[i];
        ico.push_back(std::uint8_t(size >= 256 ? 0 : size));  // 0 means 256
        ico.push_back(std::uint8_t(size >= 256 ? 0 : size));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(ico, 1);
        put16(ico, 32);
        put32(ico, std::uint32_t(images[i].size()));
        put32(ico, offset);
        offset += std::uint32_t(images[i].size());
    }
    for (const bytes& img : images) ico.insert(ico.end(), img.begin(), img.end());

    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
