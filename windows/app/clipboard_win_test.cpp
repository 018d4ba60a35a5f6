/*
 * Tests the clipboard adapter end to end on a real clipboard. The test thread acts as the window
 * thread: a message-only window's procedure runs onUI's pending operation, and onWorker calls the
 * adapter from another thread while this thread pumps messages, so the hop to the window thread
 * can finish. putRaw, putText and readRaw touch the clipboard directly, planting or inspecting
 * formats without the adapter. The cases cover text conversion and NULs, image round trips, the
 * sequence-number cache, PNG fallback, blocks too large for memory, text taking priority over
 * images, a missing or destroyed window, and onUI's threading.
 */
#include "app/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "app/dib.h"
#include "app/messages.h"
#include "app/png.h"
#include "../bench/alloc_counters.h"

namespace app {
namespace {

using Bytes = std::vector<std::uint8_t>;

LRESULT CALLBACK testWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // onUI requests from worker threads arrive as this message; without this branch those calls
    // would never run their operation.
    if (msg == msgRunOp) {
        runPendingOp();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

Image testImage(int w, int h, bool opaque) {
    // The fixed seed makes every run produce the same pixels; with opaque, every fourth byte
    // (alpha) is 255.
    std::mt19937 rng(42);
    Image img{w, h, Bytes(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = (opaque && i % 4 == 3) ? 255 : std::uint8_t(rng());
    return img;
}

// A hidden message-only window on the test thread stands in for the main
// window; clipboard calls run on worker threads while the test thread pumps.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The class is registered once per process; a second registration under the same name
        // would fail.
        static const ATOM cls = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = testWndProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"QuorvaneClipboardTest";
            return RegisterClassExW(&wc);
        }();
        ASSERT_NE(cls, 0);
        // HWND_MESSAGE makes a message-only window, which receives messages but is never shown.
        hwnd = CreateWindowExW(0, L"QuorvaneClipboardTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(hwnd, nullptr);
        // The adapter opens the clipboard with the main window as owner and sends onUI work to it,
        // so the test window takes that role.
        setMainWindow(hwnd);
    }
    void TearDown() override {
        // The main window is cleared before the handle is destroyed, so no later call targets a
        // dead window.
        setMainWindow(nullptr);
        if (hwnd != nullptr) DestroyWindow(hwnd);
    }

    // Runs f on another thread and pumps this thread's messages until it is done.
    template <class F>
    auto onWorker(F f) -> decltype(f()) {
        // std::optional holds the result because the result type need not be
        // default-constructible.
        std::optional<decltype(f())> out;
        std::atomic<bool> done{false};
        std::jthread worker([&] {
            out.emplace(f());
            done = true;
        });
        while (!done) {
            // Waits at most 5 ms for input, then drains the queue, so onUI requests from the
            // worker are served while it runs.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        worker.join();
        return std::move(*out);
    }

    // Replaces the clipboard contents with these items, bypassing the adapter.
    void putRaw(const std::vector<std::pair<UINT, Bytes>>& items) {
        // Opening with the test window makes it the owner once EmptyClipboard runs.
        ASSERT_TRUE(OpenClipboard(hwnd));
        EmptyClipboard();
        for (const auto& [format, data] : items) {
            auto block = detail::globalFromBytes(data);
            ASSERT_TRUE(block.has_value());
            ASSERT_NE(SetClipboardData(format, block->get()), nullptr);
            // After SetClipboardData succeeds the system owns the block, so the wrapper must not
            // free it.
            block->release();
        }
        CloseClipboard();
    }
    void putText(std::u16string_view units) {
        Bytes b;
        // Each unit is stored low byte first, followed by a two-byte NUL terminator.
        for (char16_t u : units) b.insert(b.end(), {std::uint8_t(u), std::uint8_t(u >> 8)});
        b.insert(b.end(), {0, 0});
        putRaw({{CF_UNICODETEXT, b}});
    }
    Bytes readRaw(UINT format) {
        Bytes out;
        if (!OpenClipboard(hwnd)) return out;
        if (HANDLE h = GetClipboardData(format)) {
            if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h))) {
                // GlobalSize covers the whole block, so callers may see bytes after the data.
                out.assign(p, p + GlobalSize(h));
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        return out;
    }

    winClipboard clip;
    HWND hwnd = nullptr;
};

TEST_F(ClipboardTest, TextRoundTripLineEndsAndNuls) {
    const std::uint32_t before = clip.Seq();
    ASSERT_TRUE(onWorker([&] { return clip.Set("satu\r\ndua ü €"); }).has_value());
    // Any successful write moves the sequence number.
    EXPECT_NE(clip.Seq(), before);
    auto got = onWorker([&] { return clip.Get(); });
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, "satu\r\ndua ü €");

    using namespace std::string_view_literals;
    // The four input bytes are "a", NUL, "b", NUL; the NULs are dropped, so the block starts
    // "a\0b\0\0\0" in UTF-16 units.
    ASSERT_TRUE(onWorker([&] { return clip.Set("a\0b\0"sv); }).has_value());
    const Bytes raw = readRaw(CF_UNICODETEXT);
    ASSERT_GE(raw.size(), 6u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 6), (Bytes{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(onWorker([&] { return clip.Get(); }).value_or("?"), "ab");

    // Text planted with an embedded NUL is read only up to that NUL.
    putText(u"depan\0belakang"sv);
    EXPECT_EQ(onWorker([&] { return clip.Get(); }).value_or("?"), "depan");

    putRaw({{CF_DIB, imageToDIB(testImage(2, 2, true))}});
    // A bitmap-only clipboard has no text, which reads as an empty string and not an error.
    EXPECT_EQ(onWorker([&] { return clip.Get(); }).value_or("?"), "");
}

TEST_F(ClipboardTest, SetImageThenGetImageGivesTheSameBytes) {
    const Image img = testImage(50, 30, false);
    const Bytes png = encodePNG(img).value();
    ASSERT_TRUE(onWorker([&] { return clip.SetImage(png); }).has_value());

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    ASSERT_NE(pngClipboardFormat(), 0u);
    EXPECT_TRUE(IsClipboardFormatAvailable(pngClipboardFormat()));
    // trimPNG is applied because the block can be larger than the PNG written to it.
    EXPECT_EQ(trimPNG(readRaw(pngClipboardFormat())), png);
    auto fromDib = dibToImage(readRaw(CF_DIB));
    ASSERT_TRUE(fromDib.has_value());
    // Random alpha survives the bitmap written beside the PNG, pixel for pixel.
    EXPECT_TRUE(fromDib->rgba == img.rgba);

    auto got = onWorker([&] { return clip.GetImage(); });
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, png);
}

TEST_F(ClipboardTest, BitmapOnlyIsConvertedOnceThenServedFromCache) {
    const Image img = testImage(40, 20, true);
    putRaw({{CF_DIB, imageToDIB(img)}});
    auto first = onWorker([&] { return clip.GetImage(); });
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    auto decoded = decodePNG(*first);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->rgba == img.rgba);

    // Another thread holds the clipboard open: reading would fail after ~200 ms,
    // so a second GetImage that succeeds did not open it.
    std::atomic<bool> held{false}, release{false};
    // held is set in both branches so the wait loop ends even if this thread could not open the
    // clipboard.
    std::jthread holder([&] {
        if (OpenClipboard(nullptr)) {
            held = true;
            while (!release) Sleep(5);
            CloseClipboard();
        }
        held = true;
    });
    while (!held) Sleep(1);
    // The sequence number is unchanged, so a successful second GetImage must have come from the
    // cache, while Get, which always opens the clipboard, runs out of retries.
    auto second = onWorker([&] { return clip.GetImage(); });
    auto text = onWorker([&] { return clip.Get(); });
    release = true;
    holder.join();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    ASSERT_FALSE(text.has_value());
    // The error must start with OpenedClipboard's busy-clipboard prefix.
    EXPECT_EQ(text.error().Message().rfind("clipboard sedang dipakai aplikasi lain: ", 0), 0u) << text.error().Message();
}

TEST_F(ClipboardTest, DamagedPngEntryFallsBackToBitmap) {
    const Image img = testImage(7, 5, false);
    ASSERT_NE(pngClipboardFormat(), 0u);
    // 64 bytes of 'x' are not a PNG, so the reader falls back to the CF_DIB entry.
    putRaw({{pngClipboardFormat(), Bytes(64, 'x')}, {CF_DIB, imageToDIB(img)}});
    auto got = onWorker([&] { return clip.GetImage(); });
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    auto decoded = decodePNG(*got);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->rgba == img.rgba);
}

// A clipboard block this process cannot copy is skipped with a log line, on
// the window thread, instead of unwinding out of the window procedure: a PNG
// entry gives way to the bitmap, a bitmap entry makes GetImage fail.
TEST_F(ClipboardTest, BlockTooLargeForMemoryIsSkipped) {
    const Image img = testImage(6, 4, true);
    // A 48 MiB block whose first bytes are a small valid PNG and whose remainder is zeros.
    const std::size_t huge = 48u << 20;
    Bytes bigPng(huge, 0);
    const Bytes small = encodePNG(img).value();
    std::copy(small.begin(), small.end(), bigPng.begin());
    putRaw({{pngClipboardFormat(), bigPng}, {CF_DIB, imageToDIB(img)}});
    // Frees the test's own copy so only the clipboard holds the 48 MiB.
    bigPng = {};

    testing::internal::CaptureStderr();
    // The 48 MiB copy in readGlobal exceeds the 16 MiB threshold set here, while the small bitmap
    // decode stays below it.
    gAllocFailAbove = 16u << 20;  // the app_test program counts allocations (image_memory_test.cpp)
    auto got = onWorker([&] { return clip.GetImage(); });
    gAllocFailAbove = 0;
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    auto decoded = decodePNG(*got);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->rgba == img.rgba) << "the bitmap entry was used";
    EXPECT_NE(log.find("tidak muat di memori"), std::string::npos) << log;

    // With only an oversized bitmap there is nothing to fall back to, so GetImage fails with the
    // too-large error.
    putRaw({{CF_DIB, Bytes(huge, 0)}});
    testing::internal::CaptureStderr();
    gAllocFailAbove = 16u << 20;  // the app_test program counts allocations (image_memory_test.cpp)
    got = onWorker([&] { return clip.GetImage(); });
    gAllocFailAbove = 0;
    log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "data clipboard terlalu besar untuk memori");
    EXPECT_NE(log.find("tidak muat di memori"), std::string::npos) << log;
}

TEST_F(ClipboardTest, TextBesideAnImageMeansNoImage) {
    Bytes text = {'h', 0, 'i', 0, 0, 0};
    putRaw({{CF_UNICODETEXT, text}, {CF_DIB, imageToDIB(testImage(3, 3, true))}});
    auto got = onWorker([&] { return clip.GetImage(); });
    ASSERT_TRUE(got.has_value());
    // An empty result, not an error, tells the caller there is no image.
    EXPECT_TRUE(got->empty());
}

TEST_F(ClipboardTest, EverythingButSeqNeedsTheWindow) {
    // A fresh sequence number keeps GetImage from answering out of the cache, so it has to reach
    // onUI.
    putRaw({{CF_DIB, imageToDIB(testImage(3, 3, true))}});  // a new sequence number, not cached
    setMainWindow(nullptr);
    const Bytes png = encodePNG(testImage(2, 2, true)).value();
    auto get = onWorker([&] { return clip.Get(); });
    auto set = onWorker([&] { return clip.Set("x"); });
    auto getImage = onWorker([&] { return clip.GetImage(); });
    auto setImage = onWorker([&] { return clip.SetImage(png); });
    ASSERT_FALSE(get.has_value());
    EXPECT_TRUE(get.error().Is(kWindowNotReady));
    EXPECT_EQ(get.error().Message(), "jendela belum siap");
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().Is(kWindowNotReady));
    ASSERT_FALSE(getImage.has_value());
    EXPECT_TRUE(getImage.error().Is(kWindowNotReady));
    ASSERT_FALSE(setImage.has_value());
    EXPECT_TRUE(setImage.error().Is(kWindowNotReady));
    // Seq works without a window because it does not go through onUI.
    EXPECT_NE(clip.Seq(), 0u);
}

TEST_F(ClipboardTest, SetImageRefusesABadPngAndWritesNothing) {
    putText(u"tetap");
    const std::uint32_t seq = clip.Seq();
    // The bad PNG is rejected before any clipboard access, and the unchanged sequence number shows
    // nothing was written.
    auto r = onWorker([&] { return clip.SetImage(Bytes(100, 'x')); });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(clip.Seq(), seq);
}

TEST_F(ClipboardTest, OnUIRunsOnTheWindowThreadOnce) {
    // This thread created the window, so its id is the window thread's id.
    const DWORD windowThread = GetCurrentThreadId();
    // From the window thread itself: at once.
    int direct = 0;
    // Called on the window thread, onUI runs the operation at once without posting a message.
    ASSERT_TRUE(onUI([&] { ++direct; }).has_value());
    EXPECT_EQ(direct, 1);

    // Two threads at once: each operation runs exactly once, on the window thread.
    std::atomic<int> runs{0}, elsewhere{0};
    std::atomic<int> finished{0};
    auto call = [&] {
        for (int i = 0; i < 50; ++i) {
            auto r = onUI([&] {
                ++runs;
                if (GetCurrentThreadId() != windowThread) ++elsewhere;
            });
            EXPECT_TRUE(r.has_value());
        }
        ++finished;
    };
    {
        // Two threads of 50 calls each must yield exactly 100 runs; this thread pumps until both
        // are finished.
        std::jthread a(call), b(call);
        while (finished < 2) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
    }
    EXPECT_EQ(runs, 100);
    EXPECT_EQ(elsewhere, 0);

    // A window that is gone: the operation is not run.
    DestroyWindow(hwnd);
    const HWND gone = std::exchange(hwnd, nullptr);
    // The main window now names a destroyed window, so onUI must fail with kWindowNotReady without
    // running the operation.
    setMainWindow(gone);
    bool ran = false;
    auto r = onWorker([&] { return onUI([&] { ran = true; }); });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kWindowNotReady));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace app
