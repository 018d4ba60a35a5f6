// The window at 96 and 144 DPI: every control inside the client area, none
// overlapping another, and a screenshot of each kept under the build tree.
#include <gtest/gtest.h>

#include "e2e/program.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

const char* const kDesktopKey = "HKCU\\Control Panel\\Desktop";

// Sets the display DPI that Wine gives to programs started from now on, and
// puts the old setting back at the end.
class SystemDpi {
public:
    explicit SystemDpi(int dpi) {
        const CommandResult q = Run({ToolPaths().wine, "reg", "query", kDesktopKey, "/v", "LogPixels"});
        had_ = q.exit == 0 ? q.output : std::string();
        set(dpi);
    }
    ~SystemDpi() {
        // "LogPixels    REG_DWORD    0x90": the old value, or none at all.
        const std::size_t at = had_.find("0x");
        if (at == std::string::npos) {
            Run({ToolPaths().wine, "reg", "delete", kDesktopKey, "/v", "LogPixels", "/f"});
        } else {
            set(std::stoi(had_.substr(at), nullptr, 16));
        }
    }

private:
    static void set(int dpi) {
        Run({ToolPaths().wine, "reg", "add", kDesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
             std::to_string(dpi), "/f"});
    }
    std::string had_;
};

bool overlap(const Control& a, const Control& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

class Layout : public ::testing::TestWithParam<int> {};

TEST_P(Layout, ControlsFitTheClientAreaWithoutOverlapAndAScreenshotIsKept) {
    const int dpi = GetParam();
    SystemDpi system(dpi);
    Program program;
    ASSERT_TRUE(program.Start({}));
    const WindowDump d = program.WaitWindow([](const WindowDump& w) { return w.visible && w.controls.size() == 16; });
    ASSERT_TRUE(d.visible) << program.Output();
    // 440 x 416 at 96 DPI, scaled: the program follows the display's DPI.
    EXPECT_EQ(d.clientW, 440 * dpi / 96);
    EXPECT_EQ(d.clientH, 416 * dpi / 96);

    for (const Control& c : d.controls) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(c.visible);
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
        EXPECT_LE(c.x + c.w, d.clientW);
        EXPECT_LE(c.y + c.h, d.clientH);
        EXPECT_GT(c.w, 0);
        EXPECT_GT(c.h, 0);
    }
    for (std::size_t i = 0; i < d.controls.size(); ++i)
        for (std::size_t j = i + 1; j < d.controls.size(); ++j)
            EXPECT_FALSE(overlap(d.controls[i], d.controls[j]))
                << "controls " << d.controls[i].id << " and " << d.controls[j].id << " overlap";

    std::filesystem::create_directories(ToolPaths().artifacts);
    const auto shot = ToolPaths().artifacts / ("window-" + std::to_string(dpi) + "dpi.png");
    std::this_thread::sleep_for(500ms);  // let the first paint finish
    EXPECT_TRUE(Screenshot(shot, d.clientX, d.clientY, d.clientW, d.clientH));
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Dpi, Layout, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace e2e
