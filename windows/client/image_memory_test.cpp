// What the image link holds for an incoming image. Every allocation of this
// test program is counted (bench/alloc_count.h replaces operator new).
#include <gtest/gtest.h>

#include <thread>

#include "../bench/alloc_count.h"
#include "client/cliptracker.h"
#include "client/image.h"
#include "client/testing.h"
#include "tools/image_peer.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// A peer that announces the largest image and sends a little of it makes the
// reader hold about what arrived, not what was announced.
TEST(ImageLinkMemory, AnnouncedImageIsNotReservedBeforeItsData) {
    auto peer = tools::ImagePeer::Start({});
    ASSERT_TRUE(peer) << peer.error().Message();
    testing::MemoryClipboard clip;
    clipTracker tracker{&clip};
    testing::LogLines log;
    testing::ImageLinkAt dialer((*peer)->Addr());
    FileLinkTiming timing;
    timing.retryBroken = 20ms;
    ImageLink link(&tracker, dialer, timing, log.Logf());
    base::Context ctx = base::Context::Root().Child();
    std::jthread task([&] { link.runFileLink(ctx, "127.0.0.1:1", "dev-1", "kunci"); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(link.Current() && (*peer)->Connected()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(link.Current()) << "no image link";

    resetAllocPeak();
    const std::uint64_t before = gAllocBytes.load();
    ASSERT_TRUE((*peer)->Send(protocol::ImgBegin{7, protocol::kMaxLinkImageBytes, "image/png"}));
    ASSERT_TRUE((*peer)->Send(protocol::ImgData{std::vector<std::uint8_t>(1000, 5)}));
    // The answer to a file offer shows that the reader has taken both frames.
    ASSERT_TRUE((*peer)->OfferFile(9));
    ASSERT_TRUE((*peer)->WaitFor([](const tools::ImagePeerRecord& r) { return !r.cancels.empty(); }, 10s));
    EXPECT_LT(gAllocPeak.load() - before, 1u << 20) << "held for 1000 bytes of a 64 MiB image";

    ctx.Cancel();
}

}  // namespace
}  // namespace client
