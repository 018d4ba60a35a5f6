#include "client/cliptracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/testing.h"

namespace client {
namespace {

// The clipboard in memory: one text or one image, a sequence number that moves
// with every change, and switches to make reads and writes fail.
class FakeClipboard : public Clipboard {
public:
    base::Result<std::string> Get() override {
        ++gets;
        if (failGet) return base::Fail(base::Error("OpenClipboard: akses ditolak"));
        return text;
    }
    std::uint32_t Seq() override { return seq; }
    base::Result<void> Set(std::string_view t) override {
        if (failSet) return base::Fail(base::Error("SetClipboardData: gagal"));
        text = std::string(t);
        ++seq;
        return {};
    }
    // A local copy by the user.
    void copyText(std::string t) {
        text = std::move(t);
        ++seq;
    }

    std::string text;
    std::uint32_t seq = 100;
    bool failGet = false;
    bool failSet = false;
    int gets = 0;
};

class FakeImageClipboard : public FakeClipboard, public ImageClipboard {
public:
    base::Result<std::vector<std::uint8_t>> GetImage() override {
        if (failGetImage > 0) {
            --failGetImage;
            return base::Fail(base::Error("clipboard image: no window"));
        }
        return image;
    }
    base::Result<void> SetImage(std::span<const std::uint8_t> png) override {
        if (failSetImage) return base::Fail(base::Error("SetClipboardData: gagal"));
        image.assign(png.begin(), png.end());
        text.clear();
        ++seq;
        return {};
    }
    void copyImage(std::vector<std::uint8_t> png) {
        image = std::move(png);
        text.clear();
        ++seq;
    }

    std::vector<std::uint8_t> image;
    std::atomic<int> failGetImage = 0;
    bool failSetImage = false;
};

struct LogRecorder {
    std::vector<std::string> lines;
    base::Logf logf() {
        return base::Logf([this](std::string_view m) { lines.emplace_back(m); });
    }
};

std::vector<std::uint8_t> pngOf(std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); }

TEST(ClipTrackerText, LineEndForms) {
    struct Case {
        const char* name;
        std::string in;
        std::string wire;
        std::string local;
    };
    const Case cases[] = {
        {"lf", "a\nb", "a\nb", "a\r\nb"},
        {"crlf", "a\r\nb", "a\nb", "a\r\nb"},
        {"lone cr stays", "a\rb", "a\rb", "a\rb"},
        {"cr before crlf", "a\r\r\nb", "a\r\nb", "a\r\r\nb"},
        {"trailing", "x\n", "x\n", "x\r\n"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clipTracker::toWire(c.in), c.wire) << c.name;
        EXPECT_EQ(clipTracker::toLocal(c.in), c.local) << c.name;
    }
}

TEST(ClipTrackerText, ReceivedGoesToClipboardWithCrlfAndIsNotEchoed) {
    FakeClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    t.received("baris satu\nbaris dua", log.logf());
    EXPECT_EQ(cb.text, "baris satu\r\nbaris dua");
    // No local change: the clipboard is not even read.
    EXPECT_FALSE(t.changed(log.logf()));
    EXPECT_EQ(cb.gets, 0);
    // Another program rewrites the same text: the sequence moves, nothing is sent.
    cb.copyText("baris satu\r\nbaris dua");
    EXPECT_FALSE(t.changed(log.logf()));
    EXPECT_TRUE(log.lines.empty());
}

TEST(ClipTrackerText, LocalTextIsSentOnceInLfForm) {
    FakeClipboard cb;
    cb.text = "di clipboard sejak awal";
    clipTracker t(&cb);
    LogRecorder log;
    // Text present at start-up is not sent until the clipboard changes.
    EXPECT_FALSE(t.changed(log.logf()));

    cb.copyText("satu\r\ndua");
    EXPECT_EQ(t.changed(log.logf()), std::optional<std::string>("satu\ndua"));
    EXPECT_FALSE(t.changed(log.logf()));
    cb.copyText("satu\r\ndua");  // copied again, same text
    EXPECT_FALSE(t.changed(log.logf()));
    cb.copyText("");  // empty text is never sent
    EXPECT_FALSE(t.changed(log.logf()));
    cb.copyText("satu\ndua");  // the empty copy did not replace the last text
    EXPECT_FALSE(t.changed(log.logf())) << "equal to the last text exchanged";
}

TEST(ClipTrackerText, WithoutClipboardNothingHappens) {
    clipTracker t(nullptr);
    LogRecorder log;
    t.received("x", log.logf());
    EXPECT_FALSE(t.changed(log.logf()));
    t.initImage(base::Context::Root(), std::chrono::milliseconds(0));
    t.receivedImage(pngOf(10, 1), log.logf());
    EXPECT_FALSE(t.changedImage(log.logf()));
    EXPECT_EQ(t.Images(), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

TEST(ClipTrackerText, SizeLimitOneMiB) {
    FakeClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.copyText(std::string(1048576, 'a'));
    auto sent = t.changed(log.logf());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 1048576u);

    cb.copyText(std::string(1048577, 'b'));
    EXPECT_FALSE(t.changed(log.logf()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "clipboard: 1048577 byte melebihi batas 1 MiB, tidak dikirim");
    // Not tried again at later leaves while the clipboard stays the same.
    const int gets = cb.gets;
    EXPECT_FALSE(t.changed(log.logf()));
    EXPECT_EQ(cb.gets, gets);
    EXPECT_EQ(log.lines.size(), 1u);

    // Limit counts the "\n" form: 1048576 bytes locally with CRLF ends shrink below it.
    std::string crlf;
    while (crlf.size() + 2 <= 1048577) crlf += "\r\n";
    crlf.resize(1048577, 'x');
    cb.copyText(crlf);
    EXPECT_TRUE(t.changed(log.logf()));
}

TEST(ClipTrackerText, FailedReadIsLoggedAndRetried) {
    FakeClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.copyText("halo");
    cb.failGet = true;
    EXPECT_FALSE(t.changed(log.logf()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "clipboard: gagal membaca: OpenClipboard: akses ditolak");
    cb.failGet = false;
    EXPECT_EQ(t.changed(log.logf()), std::optional<std::string>("halo"));
}

TEST(ClipTrackerText, FailedWriteRecordsNothing) {
    FakeClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.copyText("lokal");
    cb.failSet = true;
    t.received("dari mac", log.logf());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "clipboard: gagal menulis: SetClipboardData: gagal");
    // The local change is still pending and is sent.
    EXPECT_EQ(t.changed(log.logf()), std::optional<std::string>("lokal"));
}

TEST(ClipTrackerText, TextOnlyClipboardSkipsImages) {
    FakeClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    EXPECT_EQ(t.Images(), nullptr);
    t.initImage(base::Context::Root(), std::chrono::milliseconds(0));
    t.receivedImage(pngOf(10, 1), log.logf());
    EXPECT_FALSE(t.changedImage(log.logf()));
    t.received("a", log.logf());
    EXPECT_EQ(cb.text, "a");
    EXPECT_TRUE(log.lines.empty());
}

TEST(ClipTrackerImage, SameImageSentOnceAndReceivedNotEchoed) {
    FakeImageClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    ASSERT_NE(t.Images(), nullptr);

    cb.copyImage(pngOf(3000, 7));
    auto sent = t.changedImage(log.logf());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, pngOf(3000, 7));
    cb.copyImage(pngOf(3000, 7));  // copied again
    EXPECT_FALSE(t.changedImage(log.logf()));

    // From the Mac: written, logged, and not sent back; the text check stays quiet too.
    t.receivedImage(pngOf(5000, 9), log.logf());
    EXPECT_EQ(cb.image, pngOf(5000, 9));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "clipboard: gambar 4 KB dari Mac");
    EXPECT_FALSE(t.changedImage(log.logf()));
    EXPECT_FALSE(t.changed(log.logf()));
    EXPECT_EQ(cb.gets, 0);

    // Nothing on the clipboard: nothing to send.
    cb.copyImage({});
    EXPECT_FALSE(t.changedImage(log.logf()));
}

TEST(ClipTrackerImage, TextExchangeLetsEarlierImageThroughAndBack) {
    FakeImageClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.copyText("teks");
    EXPECT_TRUE(t.changed(log.logf()));
    cb.copyImage(pngOf(100, 1));
    EXPECT_TRUE(t.changedImage(log.logf()));
    // The same text copied anew goes out again: the image exchange cleared it.
    cb.copyText("teks");
    EXPECT_EQ(t.changed(log.logf()), std::optional<std::string>("teks"));
    // And the image sent before goes out again after that text exchange.
    cb.copyImage(pngOf(100, 1));
    EXPECT_TRUE(t.changedImage(log.logf()));
    // A received text clears the image record as well.
    t.received("dari mac", log.logf());
    cb.copyImage(pngOf(100, 1));
    EXPECT_TRUE(t.changedImage(log.logf()));
}

TEST(ClipTrackerImage, SizeLimit64MiB) {
    FakeImageClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.copyImage(pngOf(67108864, 1));
    auto sent = t.changedImage(log.logf());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 67108864u);

    cb.copyImage(pngOf(67108865, 2));
    EXPECT_FALSE(t.changedImage(log.logf()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "clipboard: gambar 64 MB melebihi batas 64 MB, tidak dikirim");
    // An oversized image changes nothing and is checked again next time.
    EXPECT_FALSE(t.changedImage(log.logf()));
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(ClipTrackerImage, FailuresAreLogged) {
    FakeImageClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    cb.failGetImage = 1;
    EXPECT_FALSE(t.changedImage(log.logf()));
    cb.failSetImage = true;
    t.receivedImage(pngOf(10, 3), log.logf());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "clipboard: gagal membaca gambar: clipboard image: no window");
    EXPECT_EQ(log.lines[1], "clipboard: gagal menulis gambar: SetClipboardData: gagal");
    // The failed write recorded nothing: the same image copied locally is sent.
    cb.copyImage(pngOf(10, 3));
    EXPECT_TRUE(t.changedImage(log.logf()));
}

TEST(ClipTrackerImage, InitImageFingerprintsStartupImage) {
    FakeImageClipboard cb;
    cb.image = pngOf(200, 4);
    cb.failGetImage = 3;  // the window does not exist yet
    clipTracker t(&cb);
    t.initImage(base::Context::Root(), std::chrono::milliseconds(1));
    EXPECT_EQ(cb.failGetImage.load(), 0);
    LogRecorder log;
    EXPECT_FALSE(t.changedImage(log.logf()));
    cb.copyImage(pngOf(200, 5));
    EXPECT_TRUE(t.changedImage(log.logf()));
}

TEST(ClipTrackerImage, InitImageGivesWayToEarlierExchange) {
    FakeImageClipboard cb;
    clipTracker t(&cb);
    LogRecorder log;
    t.receivedImage(pngOf(50, 1), log.logf());
    cb.image = pngOf(50, 2);  // changed behind the tracker's back
    t.initImage(base::Context::Root(), std::chrono::milliseconds(0));
    EXPECT_EQ(t.changedImage(log.logf()), std::optional<std::vector<std::uint8_t>>(pngOf(50, 2)));
}

TEST(ClipTrackerImage, InitImageGivesUpAfterTwentyFailures) {
    FakeImageClipboard cb;
    cb.image = pngOf(20, 1);
    cb.failGetImage = 20;
    clipTracker t(&cb);
    t.initImage(base::Context::Root(), std::chrono::milliseconds(0));
    EXPECT_EQ(cb.failGetImage.load(), 0);
    LogRecorder log;
    EXPECT_TRUE(t.changedImage(log.logf())) << "no fingerprint was stored";
}

TEST(ClipTrackerImage, InitImageEndsWhenStopped) {
    FakeImageClipboard cb;
    cb.failGetImage = 20;  // the window never comes: the program is closing
    clipTracker t(&cb);
    base::Context stop = base::Context::Root();
    auto done = std::async(std::launch::async, [&] { t.initImage(stop, std::chrono::hours(1)); });
    while (cb.failGetImage.load() == 20) std::this_thread::yield();  // the first try failed
    stop.Cancel();
    // Far within the hour of a retry pause that ignored the stop.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A received image is decoded by the host inside SetImage, which may take long;
// a text from the control connection meanwhile must not wait for it, and
// neither is echoed afterwards.
TEST(ClipTrackerImage, TextIsNotHeldUpByImageDecode) {
    class SlowImageClipboard : public testing::MemoryClipboard {
    public:
        base::Result<void> SetImage(std::span<const std::uint8_t> png) override {
            std::unique_lock l(m);
            entered = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
            l.unlock();
            return MemoryClipboard::SetImage(png);
        }
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, release = false;
    } cb;
    clipTracker t(&cb);
    testing::LogLines log;
    const auto png = pngOf(64, 3);

    std::thread image([&] { t.receivedImage(png, log.Logf()); });
    {
        std::unique_lock l(cb.m);
        ASSERT_TRUE(cb.cv.wait_for(l, std::chrono::seconds(10), [&] { return cb.entered; }));
    }
    auto text = std::async(std::launch::async, [&] { t.received("dari Mac", log.Logf()); });
    const bool textDone = text.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard l(cb.m);
        cb.release = true;
    }
    cb.cv.notify_all();
    image.join();
    text.wait();

    EXPECT_TRUE(textDone) << "the text waited for the image decode";
    EXPECT_EQ(cb.Image(), png);
    EXPECT_FALSE(t.changed(log.Logf()));
    EXPECT_FALSE(t.changedImage(log.Logf()));
}

}  // namespace
}  // namespace client
