#include "client/image.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/cliptracker.h"
#include "client/runner_fixture.h"
#include "client/testing.h"
#include "protocol/conn.h"
#include "tools/image_peer.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using tools::ImageFault;
using tools::ImagePeer;
using tools::ImagePeerRecord;

constexpr auto kBound = 10s;  // generous bound for waits that normally end at once

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

// Waits until `pred` holds, polling; true when it did within the bound.
template <class F>
bool eventually(F pred, std::chrono::milliseconds bound = kBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

FileLinkTiming fastTiming() {
    FileLinkTiming t;
    t.dial = 2s;
    t.auth = 300ms;
    t.retryFailed = 50ms;
    t.retryBroken = 20ms;
    return t;
}

TEST(FilePortAddr, Cases) {
    struct Case {
        const char* in;
        const char* want;  // nullptr: an error
    };
    const Case cases[] = {
        {"10.0.0.5:24860", "10.0.0.5:24862"},
        {"[::1]:24860", "[::1]:24862"},
        {"mac-studio.local:24860", "mac-studio.local:24862"},
        {"10.0.0.5:65533", "10.0.0.5:65535"},
        {"10.0.0.5:65534", nullptr},
        {"10.0.0.5", nullptr},
        {"10.0.0.5:abc", nullptr},
        {"10.0.0.5:", nullptr},
        {"10.0.0.5:-1", nullptr},
        {"10.0.0.5:99999", nullptr},
    };
    for (const auto& c : cases) {
        auto r = filePortAddr(c.in);
        if (c.want) {
            ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
            EXPECT_EQ(*r, c.want) << c.in;
        } else {
            EXPECT_FALSE(r) << c.in << " gave " << *r;
        }
    }
}

// A running image link against the stand-in server, as the runner sets it up.
class ImageLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        startPeer({});
        makeLink();
    }
    void TearDown() override { stopLink(); }

    void startPeer(tools::ImagePeerOptions opt) {
        opt.keyCheck = [](std::string_view dev, std::string_view key) { return dev == "dev-1" && key == "kunci"; };
        auto p = ImagePeer::Start(std::move(opt));
        ASSERT_TRUE(p) << p.error().Message();
        peer = std::move(*p);
    }

    // The link under test, dialling the stand-in server; `dialer` null: by the port + 2.
    void makeLink(Dialer* dialer = nullptr) {
        redirect = std::make_unique<testing::ImageLinkAt>(peer->Addr());
        link = std::make_unique<ImageLink>(&tracker, dialer != nullptr ? *dialer : *redirect, fastTiming(),
                                           log.Logf());
    }

    void startLink(std::string key = "kunci", std::string server = "127.0.0.1:1") {
        ctx = base::Context::Root().Child();
        linkTask = std::jthread([this, key, server] { link->runFileLink(ctx, server, "dev-1", key); });
    }
    void stopLink() {
        ctx.Cancel();
        if (linkTask.joinable()) linkTask.join();
        link->WaitTasks();
    }

    std::shared_ptr<fileLink> current() { return link->Current(); }
    void waitLinked() {
        ASSERT_TRUE(eventually([&] { return current() != nullptr && peer->Connected(); })) << "no image link";
    }
    bool waitPeer(const std::function<bool(const ImagePeerRecord&)>& pred) { return peer->WaitFor(pred, kBound); }

    testing::MemoryClipboard clip;
    clipTracker tracker{&clip};
    testing::LogLines log;
    std::unique_ptr<ImagePeer> peer;
    std::unique_ptr<testing::ImageLinkAt> redirect;
    std::unique_ptr<ImageLink> link;
    base::Context ctx = base::Context::Root();
    std::jthread linkTask;
};

TEST_F(ImageLinkTest, ImagesBothWaysWithoutEcho) {
    startLink();
    waitLinked();
    EXPECT_TRUE(log.Has("koneksi gambar clipboard tersambung"));
    auto rec = peer->Snapshot();
    ASSERT_EQ(rec.auths.size(), 1u);
    EXPECT_EQ(rec.auths[0].DeviceID, "dev-1");
    EXPECT_EQ(rec.auths[0].PairKey, "kunci");
    EXPECT_EQ(rec.auths[0].Caps, 2u);

    // From the Mac onto the clipboard.
    const auto fromMac = bytes(5000, 3);
    ASSERT_TRUE(peer->SendImage(fromMac));
    ASSERT_TRUE(eventually([&] { return clip.Image() == fromMac; }));
    ASSERT_TRUE(eventually([&] { return log.Has("clipboard: gambar 4 KB dari Mac"); }));

    // The next leave sends nothing back.
    link->checkImageAfterLeave();
    link->WaitTasks();
    EXPECT_TRUE(peer->Snapshot().All<protocol::ImgBegin>().empty());

    // A local copy goes out once.
    const auto local = bytes(3000, 9);
    clip.SetLocalImage(local);
    link->checkImageAfterLeave();
    link->WaitTasks();
    ASSERT_TRUE(waitPeer([&](const ImagePeerRecord& r) { return r.imageCount == 1; }));
    EXPECT_EQ(peer->Snapshot().images.at(0), local);
    EXPECT_TRUE(log.Has("clipboard: gambar 2 KB dikirim ke Mac"));
    link->checkImageAfterLeave();
    link->WaitTasks();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer->Snapshot().All<protocol::ImgBegin>().size(), 1u);
}

TEST_F(ImageLinkTest, OutgoingImageIsCutIn256KiBPiecesUnderOneOddId) {
    startLink();
    waitLinked();
    const auto png = bytes(600000, 1);
    link->sendImage(png);
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.imageCount == 1; }));
    auto rec = peer->Snapshot();
    EXPECT_EQ(rec.images.at(0), png);
    EXPECT_EQ(rec.dataSizes, (std::vector<std::size_t>{262144, 262144, 75712}));
    ASSERT_EQ(rec.received.size(), 5u);
    const auto begin = std::get<protocol::ImgBegin>(rec.received.front());
    const auto end = std::get<protocol::ImgEnd>(rec.received.back());
    EXPECT_EQ(begin.Size, 600000u);
    EXPECT_EQ(begin.Mime, "image/png");
    EXPECT_EQ(begin.ID, end.ID);
    EXPECT_EQ(begin.ID % 2, 1u);
    EXPECT_TRUE(log.Has("clipboard: gambar 585 KB dikirim ke Mac"));

    // Two images sent at once never interleave their frames.
    std::jthread a([&] { link->sendImage(bytes(700000, 2)); });
    std::jthread b([&] { link->sendImage(bytes(700000, 3)); });
    a.join();
    b.join();
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.imageCount == 3; }));
}

TEST_F(ImageLinkTest, MalformedIncomingImagesAreDroppedByTheirRule) {
    startLink();
    waitLinked();
    const auto png = bytes(600, 5);
    struct Case {
        const char* name;
        ImageFault fault;
        const char* logLine;  // nullptr: dropped silently
    };
    const Case cases[] = {
        {"jpeg", ImageFault::WrongMime, "gambar dari Mac dilewati (image/jpeg, 600 byte)"},
        {"size 0", ImageFault::ZeroSize, "gambar dari Mac dilewati (image/png, 0 byte)"},
        {"above 64 MiB", ImageFault::TooLarge, "gambar dari Mac dilewati (image/png, 67108865 byte)"},
        {"more data than announced", ImageFault::ExtraData, "gambar dari Mac rusak (data melebihi ukuran)"},
        {"too few bytes", ImageFault::ShortData, nullptr},
        {"other id at the end", ImageFault::WrongEndId, nullptr},
    };
    const std::uint32_t seq = clip.Seq();
    for (const auto& c : cases) {
        ASSERT_TRUE(peer->SendImage(png, c.fault)) << c.name;
    }
    // A good image afterwards shows the reader kept going and that nothing before reached the clipboard.
    const auto good = bytes(700, 6);
    ASSERT_TRUE(peer->SendImage(good));
    ASSERT_TRUE(eventually([&] { return clip.Image() == good; }));
    EXPECT_EQ(clip.Seq(), seq + 1) << "only the good image was written";
    for (const auto& c : cases) {
        if (c.logLine) {
            EXPECT_TRUE(log.Has(c.logLine)) << c.name;
        }
    }
    // Exactly the three skips, one corruption and the good image's line (logged
    // just after the clipboard write, so it may still be on its way).
    EXPECT_TRUE(eventually([&] { return log.Lines().size() >= 1u + 3u + 1u + 1u; }));
    EXPECT_EQ(log.Lines().size(), 1u + 3u + 1u + 1u);
}

TEST_F(ImageLinkTest, NewImgBeginReplacesImageInProgress) {
    startLink();
    waitLinked();
    const auto first = bytes(1000, 1);
    const auto second = bytes(800, 2);
    ASSERT_TRUE(peer->Send(protocol::ImgBegin{11, first.size(), "image/png"}));
    ASSERT_TRUE(peer->Send(protocol::ImgData{std::vector<std::uint8_t>(first.begin(), first.begin() + 500)}));
    ASSERT_TRUE(peer->SendImage(second, ImageFault::None, 13));
    // The end of the abandoned one does nothing.
    ASSERT_TRUE(peer->Send(protocol::ImgEnd{11}));
    ASSERT_TRUE(peer->SendImage(bytes(10, 3), ImageFault::None, 15));
    ASSERT_TRUE(eventually([&] { return clip.Image() == bytes(10, 3); }));
    // The line for the last image follows its clipboard write.
    EXPECT_TRUE(eventually([&] { return log.Lines().size() >= 1u + 2u; }));
    EXPECT_TRUE(log.Has("clipboard: gambar 0 KB dari Mac"));
    EXPECT_EQ(log.Lines().size(), 1u + 2u);  // connected, then two images written
}

TEST_F(ImageLinkTest, FileOfferIsDeclined) {
    startLink();
    waitLinked();
    ASSERT_TRUE(peer->OfferFile(9));
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return !r.cancels.empty(); }));
    const auto cancel = peer->Snapshot().cancels.at(0);
    EXPECT_EQ(cancel.ID, 9u);
    EXPECT_EQ(cancel.Reason, "perangkat ini hanya menerima teks dan gambar");
}

TEST_F(ImageLinkTest, RefusedAuthIsLoggedOnceAndRetried) {
    startLink("kunci-salah");
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.rejected >= 3; }));
    EXPECT_EQ(current(), nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "koneksi gambar ke Mac belum bisa (ditolak: REJECT alasan=\"pairing\"); gambar clipboard tidak "
              "dikirim. Perbarui Quorvane di Mac bila versi lama.");
}

TEST_F(ImageLinkTest, DialFailures) {
    // Refused by the key check.
    auto r = dialFileLink(base::Context::Root(), *redirect, "127.0.0.1:1", "dev-1", "x", fastTiming());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().rfind("ditolak: ", 0), 0u) << r.error().Message();

    // No answer within the auth wait.
    peer->SetSilent(true);
    r = dialFileLink(base::Context::Root(), *redirect, "127.0.0.1:1", "dev-1", "kunci", fastTiming());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(base::kTimeout)) << r.error().Message();

    // Cancelled while waiting for the answer: ends at once instead of after the wait.
    auto c = base::Context::Root().Child();
    FileLinkTiming slow = fastTiming();
    slow.auth = 60s;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        c.Cancel();
    });
    r = dialFileLink(c, *redirect, "127.0.0.1:1", "dev-1", "kunci", slow);
    EXPECT_FALSE(r);

    // An address without a port never reaches the network.
    r = dialFileLink(base::Context::Root(), NetDialer::Default(), "10.0.0.5", "dev-1", "kunci", fastTiming());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "address 10.0.0.5: missing port in address");
}

TEST_F(ImageLinkTest, BadServerAddressIsLoggedOnce) {
    makeLink(&NetDialer::Default());
    startLink("kunci", "10.0.0.5");
    std::this_thread::sleep_for(300ms);  // several 50 ms retries
    stopLink();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "koneksi gambar ke Mac belum bisa (address 10.0.0.5: missing port in address); gambar clipboard tidak "
              "dikirim. Perbarui Quorvane di Mac bila versi lama.");
}

TEST_F(ImageLinkTest, BrokenLinkIsRebuiltAndCancellationStopsIt) {
    startLink();
    waitLinked();
    auto first = current();
    peer->CloseConn();
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.authOK == 2; }));
    ASSERT_TRUE(eventually([&] { return current() != nullptr && current() != first; }));
    // The broken link was not logged as a failure.
    for (const auto& l : log.Lines()) EXPECT_EQ(l, "koneksi gambar clipboard tersambung");

    // Images flow on the new link.
    link->sendImage(bytes(100, 1));
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.imageCount == 1; }));

    stopLink();
    EXPECT_EQ(current(), nullptr);
    ASSERT_TRUE(waitPeer([](const ImagePeerRecord& r) { return r.closed == 2; }));
}

TEST_F(ImageLinkTest, OldTaskLeavesNewerLinkAlone) {
    startLink();
    waitLinked();
    // Another task (a newer control connection) installed its link meanwhile.
    auto newer = std::make_shared<fileLink>(nullptr);
    link->SetCurrent(newer);
    stopLink();
    EXPECT_EQ(current(), newer);
    link->SetCurrent(nullptr);
}

TEST_F(ImageLinkTest, SendFailuresAreLogged) {
    link->sendImage(bytes(10, 1));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"gambar clipboard tidak terkirim: koneksi gambar ke Mac belum ada"});

    // A link whose connection is gone: the first send fails, the rest is not sent.
    auto s = base::TcpStream::Dial(base::Context::Root(), peer->Addr(), 2s);
    ASSERT_TRUE(s);
    auto conn = protocol::NewConn(std::move(*s));
    conn->Close();
    link->SetCurrent(std::make_shared<fileLink>(conn));
    link->sendImage(bytes(600000, 1));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("kirim gambar gagal: ", 0), 0u) << lines[1];
}

// The whole path: the runner starts the link after Welcome with the stored key;
// text and images go both ways across leaves without echoes.
class RunnerImageTest : public testing::RunnerTest {
protected:
    // Both outlive the runner, which TearDown stops and destroys: its
    // background tasks read the clipboard until then.
    std::unique_ptr<testing::ImageLinkAt> imageDialer;
    testing::MemoryClipboard clip;
};

TEST_F(RunnerImageTest, TextAndImagesBothWaysWithoutEcho) {
    auto peer = testing::StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("kunci");
    tools::ImagePeerOptions io;
    io.keyCheck = peer->KeyCheck();
    auto img = ImagePeer::Start(std::move(io));
    ASSERT_TRUE(img);
    auto& imagePeer = **img;

    const Config c = MakeConfig(peer->Addr(), "kunci");
    Options o = MakeOptions(c);
    o.Clipboard = &clip;
    timing_.image = fastTiming();
    imageDialer = std::make_unique<testing::ImageLinkAt>(imagePeer.Addr());
    dialer_ = imageDialer.get();
    Start(std::move(o));
    WaitState(StateConnected);
    ASSERT_TRUE(imagePeer.WaitFor([](const ImagePeerRecord& r) { return r.authOK == 1; }, kBound));
    EXPECT_EQ(imagePeer.Snapshot().auths.at(0).DeviceID, c.DeviceID);
    ASSERT_TRUE(eventually([&] { return logs_.Has("koneksi gambar clipboard tersambung"); }));

    auto leaveOnce = [&](int n) {
        ASSERT_TRUE(peer->Send(protocol::Enter{30000}));
        ASSERT_TRUE(peer->Send(protocol::Move{-50, 0}));  // onto the edge
        ASSERT_TRUE(peer->Send(protocol::Move{-50, 0}));  // and over it
        ASSERT_TRUE(WaitPeer(*peer, [n](const tools::PeerRecord& r) { return r.Count<protocol::Leave>() == n; }));
        // The image check runs on a task of its own: whatever it sends is out once it ended.
        ASSERT_TRUE(runner_->WaitImageChecks(static_cast<std::size_t>(n), kBound));
    };

    // From the Mac: text with "\r\n" on this side, then an image.
    ASSERT_TRUE(peer->Send(protocol::ClipboardMsg{"satu\ndua"}));
    ASSERT_TRUE(eventually([&] { return clip.Text() == "satu\r\ndua"; }));
    const auto fromMac = bytes(4096, 1);
    ASSERT_TRUE(imagePeer.SendImage(fromMac));
    ASSERT_TRUE(eventually([&] { return clip.Image() == fromMac; }));
    leaveOnce(1);
    EXPECT_EQ(peer->Snapshot().Count<protocol::ClipboardMsg>(), 0);
    EXPECT_TRUE(imagePeer.Snapshot().All<protocol::ImgBegin>().empty());

    // From this PC: a text leaves in "\n" form, then an image; each once.
    clip.SetLocalText("tiga\r\nempat");
    leaveOnce(2);
    auto sentText = peer->Snapshot().All<protocol::ClipboardMsg>();
    ASSERT_EQ(sentText.size(), 1u);
    EXPECT_EQ(sentText[0].Text, "tiga\nempat");
    const auto local = bytes(300000, 2);
    clip.SetLocalImage(local);
    leaveOnce(3);
    ASSERT_TRUE(imagePeer.WaitFor([](const ImagePeerRecord& r) { return r.imageCount == 1; }, kBound));
    EXPECT_EQ(imagePeer.Snapshot().images.at(0), local);
    leaveOnce(4);
    EXPECT_EQ(peer->Snapshot().Count<protocol::ClipboardMsg>(), 1);
    EXPECT_EQ(imagePeer.Snapshot().All<protocol::ImgBegin>().size(), 1u);
    EXPECT_TRUE(Stop());
}

TEST(SleepCtx, EndsOnCancel) {
    auto c = base::Context::Root().Child();
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        c.Cancel();
    });
    EXPECT_TRUE(sleepCtx(c, 60s));
    EXPECT_FALSE(sleepCtx(base::Context::Root(), 1ms));
}

}  // namespace
}  // namespace client
