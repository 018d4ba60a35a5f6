// The program as part of the Windows desktop: one instance, start with
// Windows, the tray menu, and a log that keeps secrets out.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/fixture.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

std::string lastLine(const std::string& text) {
    std::string last;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) last = line;
    return last;
}

TEST(Desktop, SecondStartShowsTheFirstWindowAndExits) {
    Program program;
    ASSERT_TRUE(program.Start({"-tray"}));
    const WindowDump hidden = program.WaitWindow([](const WindowDump&) { return true; });
    ASSERT_TRUE(hidden.found) << program.Output();
    EXPECT_FALSE(hidden.visible) << "-tray starts hidden";

    EXPECT_EQ(program.RunAnother({}), 0);
    EXPECT_TRUE(program.WaitWindow([](const WindowDump& d) { return d.visible; }).visible);
    EXPECT_FALSE(program.WaitExit(0ms)) << "the first instance keeps running";
}

TEST(Desktop, StartWithWindowsCheckBoxWritesAndRemovesTheRunValue) {
    DeleteRunValue();
    struct removeAtEnd {
        ~removeAtEnd() { DeleteRunValue(); }
    } cleanup;  // the prefix outlives the test
    Program program;
    ASSERT_TRUE(program.Start({}));
    ASSERT_EQ(program.WaitWindow([](const WindowDump& d) { return d.visible; }).Find(app::idAutostart)->check, 0);

    ASSERT_TRUE(program.Click(app::idAutostart));
    EXPECT_EQ(program.WaitWindow([](const WindowDump& d) { return d.Find(app::idAutostart)->check == 1; })
                  .Find(app::idAutostart)
                  ->check,
              1);
    EXPECT_EQ(RunValue(), "\"" + WindowsPath(ToolPaths().exe) + "\" --tray");

    ASSERT_TRUE(program.Click(app::idAutostart));
    EXPECT_EQ(program.WaitWindow([](const WindowDump& d) { return d.Find(app::idAutostart)->check == 0; })
                  .Find(app::idAutostart)
                  ->check,
              0);
    EXPECT_EQ(RunValue(), std::nullopt);
}

class Tray : public Connected {
protected:
    // Pixels of the tray icon within a small distance of `c` (R, G, B).
    static int iconPixels(int r, int g, int b) {
        const auto tray = WindowOrigin("Wine System Tray");
        if (!tray) return -1;
        const std::string rgb = CaptureRGB(tray->x, tray->y, 20, 20);
        int n = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            const int dr = static_cast<unsigned char>(rgb[i]) - r, dg = static_cast<unsigned char>(rgb[i + 1]) - g,
                      db = static_cast<unsigned char>(rgb[i + 2]) - b;
            n += dr * dr + dg * dg + db * db <= 12 * 12 ? 1 : 0;
        }
        return n;
    }
    static bool iconShows(int r, int g, int b) {
        return Eventually([&] { return iconPixels(r, g, b) >= 30; }, 10s);
    }
};

TEST_F(Tray, IconColourFollowsTheState) {
    EXPECT_TRUE(iconShows(30, 111, 217)) << "blue while connected";
    EXPECT_LT(iconPixels(22, 163, 74), 30) << "not green yet";
    ASSERT_TRUE(Send(protocol::Enter{30000}));
    EXPECT_TRUE(iconShows(22, 163, 74)) << "green while the Mac drives";
    ASSERT_TRUE(Send(protocol::Release{}));
    EXPECT_TRUE(iconShows(30, 111, 217)) << "blue again after Release";
    mac.peer->ForgetKeys();
    mac.peer->CloseConn();
    EXPECT_TRUE(iconShows(217, 119, 6)) << "amber when a PIN is needed";
}

TEST_F(Tray, KeluarInTheTrayMenuEndsTheProgramAndTheLogHoldsNoSecrets) {
    // Without a desktop shell Wine shows tray icons in a window of its own.
    const auto tray = WindowOrigin("Wine System Tray");
    ASSERT_TRUE(tray);
    ASSERT_TRUE(ClickAt({tray->x + 8, tray->y + 8}, 3));
    // The menu opens with the keyboard in it: Up reaches the last item, "Keluar".
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(PressKey("Up"));
    ASSERT_TRUE(PressKey("Return"));

    ASSERT_EQ(program.WaitExit(10s), 0) << program.Log();
    const std::string log = program.Log();
    EXPECT_TRUE(lastLine(log).ends_with(" Quorvane berhenti")) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
