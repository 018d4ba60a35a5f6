// Bitmap to PNG for 3840 x 2160 32-bit clipboard bitmaps: our encodeDIBToPNG
// (and the dibToImage + encodePNG it stands for) beside libpng at its fastest
// settings, with the PNG size as a counter. libpng (benchmark-only) writes the
// same RGB data straight from the BGRX rows of the bitmap. And the other way,
// an incoming PNG to a clipboard bitmap: our decodePNGToDIB (and decodePNG +
// imageToDIB) beside libpng reading straight into the bitmap's rows. The
// ratios of the pairs are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/dib.h"
#include "app/png.h"
#include "app/png_check.h"
#include "app/png_testing.h"
#include "ratio_report.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// Every bitmap here has this fixed size, and libpngWrite uses these constants for its header and
// row pointers instead of reading them from the bitmap.
constexpr int kW = 3840, kH = 2160;

// A BI_RGB 32-bit bitmap, bottom-up, fourth byte 0 as screen captures have it.
bytes makeDib(const bytes& bgrTopDown) {
    // The 40-byte header plus 4 bytes a pixel: 40 + 3840 * 2160 * 4 = 33,177,640 bytes.
    // Zero-filling leaves every fourth pixel byte 0, and leaves the header fields not written
    // below at 0, including compression, which is BI_RGB.
    bytes dib(40 + std::size_t(kW) * kH * 4, 0);
    // Stores v little-endian at byte offset `at`, as the bitmap header fields are laid out.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = std::uint8_t(v >> (8 * i));
    };
    // BITMAPINFOHEADER fields: header size 40, width, a positive height (which marks the rows as
    // bottom-up), one plane at offset 12 and 32 bits per pixel at offset 14.
    put32(0, 40);
    put32(4, kW);
    put32(8, kH);
    dib[12] = 1;
    dib[14] = 32;
    for (int y = 0; y < kH; ++y) {
        // Top-down row y goes to bottom-up row kH - 1 - y: y = 0 lands at offset 40 + 2159 *
        // 15360, the last row in memory.
        std::uint8_t* row = dib.data() + 40 + std::size_t(kH - 1 - y) * kW * 4;
        // Copies the three B, G, R bytes of each pixel and leaves its fourth byte at 0.
        for (int x = 0; x < kW; ++x) std::memcpy(row + x * 4, &bgrTopDown[(std::size_t(y) * kW + x) * 3], 3);
    }
    return dib;
}

// Desktop-like: flat backgrounds, windows with title bars, lines of text-like
// glyphs, a gradient, and a small photo.
const bytes& screenshotDib() {
    // Built on first call and kept for the whole run; every caller evaluates screenshotDib()
    // before its timing loop, so generating the image is never timed.
    static const bytes dib = [] {
        bytes px(std::size_t(kW) * kH * 3);
        // Clips the rectangle to the image, so windows that run past the right or bottom edge are
        // cut off.
        auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
            for (int y = std::max(0, y0); y < std::min(kH, y1); ++y)
                for (int x = std::max(0, x0); x < std::min(kW, x1); ++x) {
                    std::uint8_t* p = &px[(std::size_t(y) * kW + x) * 3];
                    p[0] = b, p[1] = g, p[2] = r;
                }
        };
        // A fixed seed gives the same image on every run, so png_bytes and the times can be
        // compared across runs.
        std::mt19937 rng(7);
        for (int y = 0; y < kH; ++y)  // desktop gradient
            for (int x = 0; x < kW; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * kW + x) * 3];
                // Blue rises from 120 to 219 down the screen, green from 60 to 99 across it, and
                // red stays at 40.
                p[0] = std::uint8_t(120 + y * 100 / kH), p[1] = std::uint8_t(60 + x * 40 / kW), p[2] = 40;
            }
        for (int w = 0; w < 6; ++w) {
            // Up to six windows: the left edge is below 2400, the top below 1200, the width 900 to
            // 1599 and the height 600 to 1099.
            const int x0 = int(rng() % 2400), y0 = int(rng() % 1200), ww = 900 + int(rng() % 700), hh = 600 + int(rng() % 500);
            // A near-white window body, then a dark title bar over its top 34 rows.
            fill(x0, y0, x0 + ww, y0 + hh, 250, 250, 250);
            fill(x0, y0, x0 + ww, y0 + 34, 60, 45, 30);
            // Text lines every 22 rows, starting 50 rows below the window top.
            for (int line = y0 + 50; line < y0 + hh - 20; line += 22) {
                int x = x0 + 16;
                while (x < x0 + ww - 40) {
                    // Each word has 3 to 10 glyphs with a 9-pixel advance, and a further 9 pixels
                    // of space follow it.
                    const int word = 3 + int(rng() % 8);
                    for (int c = 0; c < word; ++c, x += 9) {
                        const unsigned glyph = rng();
                        // Each glyph is a 7 x 14 cell lit from the bits of one random number, with
                        // every third diagonal left blank, giving stroke-like patterns.
                        for (int gy = 0; gy < 14; ++gy)
                            for (int gx = 0; gx < 7; ++gx)
                                if ((glyph >> ((gy * 7 + gx) % 31)) & 1 && (gy + gx) % 3 != 0) {
                                    std::uint8_t* p = &px[(std::size_t(line + gy) * kW + x + gx) * 3];
                                    // The first column of a glyph is drawn at 120 and the other
                                    // columns at 30.
                                    p[0] = p[1] = p[2] = std::uint8_t(30 + (gx == 0 ? 90 : 0));
                                }
                    }
                    x += 9;
                }
            }
        }
        std::normal_distribution<double> noise(0, 6);
        for (int y = 1500; y < 2000; ++y)  // a photo inside a page
            for (int x = 200; x < 900; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * kW + x) * 3];
                // Each channel is a sine/cosine pattern with Gaussian noise (standard deviation
                // 6), clamped to 0..255 before the cast so that it cannot wrap.
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(std::clamp(128 + 80 * std::sin(x * 0.01 + c) * std::cos(y * 0.013) + noise(rng), 0.0, 255.0));
            }
        // The top-down BGR pixels become the bottom-up 32-bit bitmap that every encode benchmark
        // takes.
        return makeDib(px);
    }();
    return dib;
}

// Photo-like: smooth shapes with sensor noise everywhere.
const bytes& photoDib() {
    static const bytes dib = [] {
        bytes px(std::size_t(kW) * kH * 3);
        // Own seed and weaker noise (standard deviation 4) than the screenshot, but applied to
        // every pixel, so that no area compresses as flat colour.
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * kW + x) * 3];
                const double base = 110 + 60 * std::sin(x * 0.003) * std::cos(y * 0.004) + 30 * std::sin((x + y) * 0.02);
                // The channels sit at base - 25, base and base + 25, each with its own noise.
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::clamp(base + c * 25 - 25 + noise(rng), 0.0, 255.0));
            }
        return makeDib(px);
    }();
    return dib;
}

// What the clipboard does with a bitmap: encodeDIBToPNG.
void ours(benchmark::State& state, const bytes& dib) {
    // Keeps the size of the last encode only, since every iteration encodes the same input.
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = app::encodeDIBToPNG(dib);
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    // The reporter is built with "png_bytes" in main, so this counter feeds the size side of the
    // ratios.
    state.counters["png_bytes"] = double(size);
    // Throughput counts the bitmap's bytes, header included, not the PNG's.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(dib.size()));
}

// The two steps it stands for: dibToImage, then encodePNG.
void oursViaImage(benchmark::State& state, const bytes& dib) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto img = app::dibToImage(dib);
        auto png = app::encodePNG(*img);
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = double(size);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(dib.size()));
}

// Filter and strategy choices, on the converted image (conversion excluded).
void oursWith(benchmark::State& state, const bytes& dib) {
    // Converts once before the loop, so only the encode with the chosen filter and strategy is
    // timed; bytes processed are not set here.
    const auto img = *app::dibToImage(dib);
    const auto filter = std::uint8_t(state.range(0));
    const int strategy = int(state.range(1));
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = app::detail::encodePNGWith(img, filter, strategy);
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = double(size);
}

// Collects libpng's output in memory; flush has nothing to do, because write appends straight to
// `out`.
struct pngSink {
    bytes out;
    static void write(png_structp p, png_bytep data, png_size_t n) {
        auto* s = static_cast<pngSink*>(png_get_io_ptr(p));
        s->out.insert(s->out.end(), data, data + n);
    }
    static void flush(png_structp) {}
};

// libpng writing the bitmap's BGRX rows as RGB: at `level` with `filters`,
// or (-1, 0) at its default level and filters. Empty on failure.
bytes libpngWrite(const bytes& dib, int level, int filters) {
    pngSink sink;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // On an error libpng jumps back here with a nonzero value; the structs are freed and the empty
    // result tells libpng() to skip.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &sink, pngSink::write, pngSink::flush);
    // Level -1 and filters 0 leave libpng's own defaults in place, which is how incomingPNG asks
    // for them.
    if (level >= 0) png_set_compression_level(p, level);
    if (filters != 0) png_set_filter(p, PNG_FILTER_TYPE_BASE, filters);
    // 8-bit RGB output, three bytes per pixel.
    png_set_IHDR(p, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    std::vector<png_bytep> rows(kH);
    // Row 0 of the PNG is the top, so it points at the last row of the bottom-up bitmap, past the
    // 40-byte header; const_cast is needed because libpng's row type is not const.
    for (int y = 0; y < kH; ++y) rows[y] = const_cast<png_bytep>(dib.data() + 40 + std::size_t(kH - 1 - y) * kW * 4);
    png_set_rows(p, info, rows.data());
    // BGR reverses each pixel to RGB and STRIP_FILLER_AFTER drops the fourth byte, so the 4-byte
    // BGRX rows are written as 3-byte RGB with no copy of the bitmap.
    png_write_png(p, info, PNG_TRANSFORM_BGR | PNG_TRANSFORM_STRIP_FILLER_AFTER, nullptr);
    png_destroy_write_struct(&p, &info);
    return std::move(sink.out);
}

// libpng at compression level 1 with the given row filters.
void libpng(benchmark::State& state, const bytes& dib) {
    // The row-filter mask comes from the registered Arg, PNG_FILTER_NONE or PNG_FILTER_SUB, and
    // the level is fixed at Z_BEST_SPEED.
    const int filters = int(state.range(0));
    std::size_t size = 0;
    for (auto _ : state) {
        const bytes png = libpngWrite(dib, Z_BEST_SPEED, filters);
        if (png.empty()) {
            state.SkipWithError("libpng failed");
            return;
        }
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = double(size);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(dib.size()));
}

// The bitmap conversion alone.
void BM_DibToImage_Screenshot(benchmark::State& state) {
    const bytes& dib = screenshotDib();
    for (auto _ : state) {
        auto img = app::dibToImage(dib);
        benchmark::DoNotOptimize(img->rgba.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(dib.size()));
}
BENCHMARK(BM_DibToImage_Screenshot)->Unit(benchmark::kMillisecond);

void BM_Ours_Screenshot(benchmark::State& s) { ours(s, screenshotDib()); }
void BM_Ours_Photo(benchmark::State& s) { ours(s, photoDib()); }
void BM_OursViaImage_Screenshot(benchmark::State& s) { oursViaImage(s, screenshotDib()); }
void BM_OursViaImage_Photo(benchmark::State& s) { oursViaImage(s, photoDib()); }
void BM_LibPNG_Screenshot(benchmark::State& s) { libpng(s, screenshotDib()); }
void BM_LibPNG_Photo(benchmark::State& s) { libpng(s, photoDib()); }
void BM_Filter_Screenshot(benchmark::State& s) { oursWith(s, screenshotDib()); }
void BM_Filter_Photo(benchmark::State& s) { oursWith(s, photoDib()); }

// Five filter values times two zlib strategies: ten runs per image, with arguments named so the
// results read filter:F/strategy:S.
void filterArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"filter", "strategy"});
    for (int f : {0, 1, 2, 4, 255})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE}) b->Args({f, strategy});
}

// The encoder with a chosen number of strips (threads), conversion excluded.
void oursStrips(benchmark::State& state, const bytes& dib) {
    const auto img = *app::dibToImage(dib);
    std::size_t size = 0;
    for (auto _ : state) {
        // The strip count is the benchmark argument, 1 to app::kMaxStrips as registered below.
        auto png = app::detail::encodePNGStrips(img, int(state.range(0)));
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = double(size);
}
void BM_OursStrips_Screenshot(benchmark::State& s) { oursStrips(s, screenshotDib()); }
void BM_OursStrips_Photo(benchmark::State& s) { oursStrips(s, photoDib()); }

// An incoming PNG as a Mac would send it: libpng's default level and filters.
bytes incomingPNG(const bytes& dib) { return libpngWrite(dib, -1, 0); }
const bytes& incomingScreenshot() {
    // Encoded once on first use; if libpng failed, the PNG is empty and the decode benchmarks stop
    // with the decoder's error.
    static const bytes png = incomingPNG(screenshotDib());
    return png;
}
const bytes& incomingPhoto() {
    static const bytes png = incomingPNG(photoDib());
    return png;
}

void oursToDib(benchmark::State& state, const bytes& png) {
    for (auto _ : state) {
        // Two steps through an intermediate RGBA image, against decodePNGToDIB's single step.
        auto img = app::decodePNG(png);
        if (!img) {
            state.SkipWithError(img.error().Message().c_str());
            return;
        }
        auto dib = app::imageToDIB(*img);
        benchmark::DoNotOptimize(dib.data());
    }
    state.counters["png_bytes"] = double(png.size());
}

// libpng reading RGB(A) as BGRA straight into the bottom-up rows of a CF_DIB.
void libpngToDib(benchmark::State& state, const bytes& png) {
    for (auto _ : state) {
        // A new source and new libpng structs each iteration, so every decode starts from the
        // first byte of the PNG.
        app::testing::libpngSource src{&png};
        png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(p);
        bytes dib;
        std::vector<png_bytep> rows;
        // dib and rows are declared before setjmp, so a jump back on an error lands after their
        // construction.
        if (setjmp(png_jmpbuf(p))) {
            png_destroy_read_struct(&p, &info, nullptr);
            state.SkipWithError("libpng failed");
            return;
        }
        png_set_read_fn(p, &src, app::testing::libpngSource::read);
        png_read_info(p, info);
        // Together these steps give 8-bit BGRA rows for any PNG: palette and small gray depths are
        // expanded, 16-bit samples cut to 8, gray copied to RGB, the order swapped to BGR and an
        // opaque 0xFF alpha added when none exists.
        png_set_expand(p);
        png_set_strip_16(p);
        png_set_gray_to_rgb(p);
        png_set_bgr(p);
        png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
        // Applies the transforms to info, so the rows of 4 bytes per pixel match the buffers sized
        // below.
        png_read_update_info(p, info);
        const std::uint32_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
        // Only the pixels are decoded; the 40 header bytes stay zero, so this baseline leaves out
        // writing the header.
        dib.resize(40 + std::size_t(w) * h * 4);
        rows.resize(h);
        // Bottom-up as in makeDib: PNG row 0 goes to the last row of the bitmap.
        for (std::uint32_t y = 0; y < h; ++y) rows[y] = dib.data() + 40 + std::size_t(h - 1 - y) * w * 4;
        png_read_image(p, rows.data());
        png_read_end(p, nullptr);
        png_destroy_read_struct(&p, &info, nullptr);
        benchmark::DoNotOptimize(dib.data());
    }
    state.counters["png_bytes"] = double(png.size());
}
// The same with decodePNGToDIB, which skips the RGBA image.
void oursStraightToDib(benchmark::State& state, const bytes& png) {
    for (auto _ : state) {
        auto dib = app::decodePNGToDIB(png);
        if (!dib) {
            state.SkipWithError(dib.error().Message().c_str());
            return;
        }
        benchmark::DoNotOptimize(dib->data());
    }
    state.counters["png_bytes"] = double(png.size());
}
// The checks alone (chunks, CRCs, and the counted inflate), which every
// incoming PNG passes before the decode proper.
void checkOnly(benchmark::State& state, const bytes& png) {
    for (auto _ : state) {
        // Uses the same side and byte limits as incoming images; rawSize is read only so the call
        // is not optimised away.
        auto layout = app::checkPNG(png, app::kMaxImageSide, app::kMaxImageBytes);
        if (!layout) {
            state.SkipWithError(layout.error().Message().c_str());
            return;
        }
        benchmark::DoNotOptimize(layout->rawSize);
    }
    state.counters["png_bytes"] = double(png.size());
}
void BM_CheckPNG_Screenshot(benchmark::State& s) { checkOnly(s, incomingScreenshot()); }
void BM_CheckPNG_Photo(benchmark::State& s) { checkOnly(s, incomingPhoto()); }
void BM_PngToDib_OursStraight_Screenshot(benchmark::State& s) { oursStraightToDib(s, incomingScreenshot()); }
void BM_PngToDib_OursStraight_Photo(benchmark::State& s) { oursStraightToDib(s, incomingPhoto()); }
void BM_PngToDib_Ours_Screenshot(benchmark::State& s) { oursToDib(s, incomingScreenshot()); }
void BM_PngToDib_LibPNG_Screenshot(benchmark::State& s) { libpngToDib(s, incomingScreenshot()); }
void BM_PngToDib_Ours_Photo(benchmark::State& s) { oursToDib(s, incomingPhoto()); }
void BM_PngToDib_LibPNG_Photo(benchmark::State& s) { libpngToDib(s, incomingPhoto()); }

BENCHMARK(BM_Ours_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibPNG_Screenshot)->Arg(PNG_FILTER_NONE)->Arg(PNG_FILTER_SUB)->ArgName("filters")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursViaImage_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursViaImage_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibPNG_Photo)->Arg(PNG_FILTER_NONE)->Arg(PNG_FILTER_SUB)->ArgName("filters")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_Screenshot)->Apply(filterArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_Photo)->Apply(filterArgs)->Unit(benchmark::kMillisecond);
// The strips run on threads: their CPU time is the whole process's.
BENCHMARK(BM_OursStrips_Screenshot)->DenseRange(1, app::kMaxStrips)->ArgName("strips")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
// Threads here too, so CPU time is the process's and real time is what is reported.
BENCHMARK(BM_OursStrips_Photo)->DenseRange(1, app::kMaxStrips)->ArgName("strips")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_Ours_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_LibPNG_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_Ours_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_LibPNG_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_OursStraight_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToDib_OursStraight_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPNG_Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPNG_Photo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Given "png_bytes", the reporter can set the PNG sizes beside the times of each pair.
    ratioReporter reporter("png_bytes");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSame run, ours / libpng:\n");
    // These names match the registrations: the screenshot compares against libpng without filters,
    // the photo against SUB.
    const std::string libpngNone = "BM_LibPNG_Screenshot/filters:" + std::to_string(PNG_FILTER_NONE);
    const std::string libpngSub = "BM_LibPNG_Photo/filters:" + std::to_string(PNG_FILTER_SUB);
    reporter.ratio("screenshot bitmap -> PNG vs level 1 NONE", "BM_Ours_Screenshot", libpngNone,
                   "time <= 0.7x, size <= 1.05x");
    reporter.ratio("photo bitmap -> PNG vs level 1 SUB", "BM_Ours_Photo", libpngSub, "time <= 0.4x");
    reporter.ratio("  the same via dibToImage + encodePNG", "BM_OursViaImage_Screenshot", libpngNone, "-");
    reporter.ratio("  photo via dibToImage + encodePNG", "BM_OursViaImage_Photo", libpngSub, "-");
    reporter.ratio("incoming screenshot PNG -> bitmap", "BM_PngToDib_OursStraight_Screenshot",
                   "BM_PngToDib_LibPNG_Screenshot", "time <= 1.0x");
    reporter.ratio("incoming photo PNG -> bitmap", "BM_PngToDib_OursStraight_Photo", "BM_PngToDib_LibPNG_Photo",
                   "time <= 1.0x");
    // Sets the checks against the whole libpng decode, to show what share of the decode they take.
    reporter.ratio("  of which the checks (counted inflate)", "BM_CheckPNG_Screenshot", "BM_PngToDib_LibPNG_Screenshot",
                   "-");
    reporter.ratio("  photo: of which the checks", "BM_CheckPNG_Photo", "BM_PngToDib_LibPNG_Photo", "-");
    reporter.ratio("  screenshot via decodePNG + imageToDIB", "BM_PngToDib_Ours_Screenshot",
                   "BM_PngToDib_LibPNG_Screenshot", "-");
    reporter.ratio("  photo via decodePNG + imageToDIB", "BM_PngToDib_Ours_Photo", "BM_PngToDib_LibPNG_Photo", "-");
    benchmark::Shutdown();
    return 0;
}
