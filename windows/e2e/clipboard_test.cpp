// Clipboard text and images between the X clipboard (the PC's, as Wine shares
// it) and the stand-in Mac, both ways and without echoes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/png.h"
#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

// A 64 x 48 gradient with a half-transparent square, drawn by ImageMagick.
std::string testPNG() {
    // The PNG is written into a temporary folder and read back into memory; if convert fails, the
    // result is an empty string, which every caller rejects with ASSERT_FALSE(png.empty()).
    TempDir dir("quorvane-png");
    const auto file = dir.Path() / "test.png";
    const CommandResult r = Run({"convert", "-size", "64x48", "gradient:orange-navy", "-alpha", "set", "-fill",
                                 "rgba(0,200,0,0.5)", "-draw", "rectangle 10,10 30,30", "PNG32:" + file.string()});
    return r.exit == 0 ? ReadFile(file) : std::string();
}

// A PNG that does not decode gives a default app::Image rather than an error, so callers compare
// images without checking for failure.
app::Image decode(std::string_view png) {
    auto img = app::decodePNG({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    return img ? *img : app::Image{};
}

std::string bytes(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Compares decoded RGBA rather than file bytes, so two different encodings of the same picture
// match. Requiring a positive width means two inputs that both fail to decode never count as
// equal.
bool samePixels(std::string_view a, std::string_view b) {
    const app::Image x = decode(a), y = decode(b);
    return x.width > 0 && x.width == y.width && x.height == y.height && x.rgba == y.rgba;
}

class Clipboard : public Connected {
protected:
    // Enter and push out over the left edge (the second move leaves).
    void visitAndLeave() {
        // The Leave count is taken first so the wait below counts only this visit's Leave,
        // whatever earlier visits in the test sent.
        const int leaves = mac.peer->Snapshot().Count<protocol::Leave>();
        ASSERT_TRUE(Send(protocol::Enter{30000}));
        // Enter puts the pointer 2 px inside the left edge: this move stops on the edge at x = 0,
        // and the next one pushes outwards.
        ASSERT_TRUE(Send(protocol::Move{-10, 0}));
        ASSERT_TRUE(Send(protocol::Move{-10, 0}));
        ASSERT_TRUE(mac.peer->WaitFor(
            [leaves](const tools::PeerRecord& r) { return r.Count<protocol::Leave>() == leaves + 1; }, 10s));
    }
};

TEST_F(Clipboard, TextGoesToTheMacBeforeLeaveWithUnixLineEnds) {
    ASSERT_TRUE(SetClipboard("UTF8_STRING", "eins\nzwei – drei"));
    visitAndLeave();
    // The snapshot keeps messages in the order they were received, so the positions of the
    // Clipboard and Leave messages show which came first.
    const auto rec = mac.peer->Snapshot();
    const auto clip = std::find_if(rec.received.begin(), rec.received.end(),
                                   [](const auto& m) { return std::holds_alternative<protocol::ClipboardMsg>(m); });
    ASSERT_NE(clip, rec.received.end()) << program.Log();
    EXPECT_EQ(std::get<protocol::ClipboardMsg>(*clip).Text, "eins\nzwei – drei");
    const auto leave = std::find_if(rec.received.begin(), rec.received.end(),
                                    [](const auto& m) { return std::holds_alternative<protocol::Leave>(m); });
    EXPECT_LT(clip - rec.received.begin(), leave - rec.received.begin()) << "Clipboard must precede Leave";

    // Unchanged: the next leave sends no text.
    visitAndLeave();
    // The count stays at 1 across both visits: the text is sent only when the clipboard has
    // changed since the last leave.
    EXPECT_EQ(mac.peer->Snapshot().Count<protocol::ClipboardMsg>(), 1);
}

TEST_F(Clipboard, TextFromTheMacLandsOnTheXClipboardAndIsNotEchoed) {
    ASSERT_TRUE(Send(protocol::ClipboardMsg{"halo\ndunia"}));
    EXPECT_TRUE(Eventually([] { return ClipboardText() == "halo\ndunia"; }, 10s))
        << ClipboardText().value_or("(none)") << "\n" << program.Log();
    // The clipboard now holds the Mac's own text, so this leave must not send it back: the Mac
    // expects no ClipboardMsg at all.
    visitAndLeave();
    EXPECT_EQ(mac.peer->Snapshot().Count<protocol::ClipboardMsg>(), 0);
}

TEST_F(Clipboard, ImageFromTheMacLandsOnTheXClipboardAndIsNotSentBack) {
    const std::string png = testPNG();
    ASSERT_FALSE(png.empty());
    // Images travel over a separate image connection, which has to pass authentication before it
    // can carry one.
    ASSERT_TRUE(mac.image->WaitFor([](const tools::ImagePeerRecord& r) { return r.authOK > 0; }, 20s));
    ASSERT_TRUE(mac.image->SendImage({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));

    // Polls the clipboard's offered formats until image/png appears; the targets are printed if it
    // never does.
    ASSERT_TRUE(Eventually(
        [] {
            const auto t = ClipboardTargets();
            return std::find(t.begin(), t.end(), "image/png") != t.end();
        },
        10s))
        << ::testing::PrintToString(ClipboardTargets()) << "\n" << program.Log();
    EXPECT_TRUE(samePixels(ClipboardData("image/png").value_or(""), png));

    // The image on the clipboard came from the Mac: a leave does not return it.
    visitAndLeave();
    std::this_thread::sleep_for(2s);  // the image check runs shortly after a leave
    EXPECT_EQ(mac.image->Snapshot().imageCount, 0) << program.Log();
}

TEST_F(Clipboard, ImageCopiedOnThePcReachesTheMacAfterLeave) {
    const std::string png = testPNG();
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(mac.image->WaitFor([](const tools::ImagePeerRecord& r) { return r.authOK > 0; }, 20s));
    ASSERT_TRUE(SetClipboard("image/png", png));
    visitAndLeave();
    // Exactly one image has to arrive, and its pixels are then compared with the source PNG.
    ASSERT_TRUE(mac.image->WaitFor([](const tools::ImagePeerRecord& r) { return r.imageCount == 1; }, 10s))
        << program.Log();
    EXPECT_TRUE(samePixels(bytes(mac.image->Snapshot().images[0]), png));
}

}  // namespace
}  // namespace e2e
