/*
 * Exercises the autostart functions against the real Run key of the current user. SetUp creates
 * the key if needed and removes the value, and TearDown removes it again, so each test starts and
 * ends with no value. writeValue and valueExists reach the registry directly, so tests can plant
 * any data and check the outcome without going through the code under test.
 */
#include "app/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/win32.h"
#include "base/winapi.h"

namespace app {
namespace {

// The registry belongs to the test's own Wine prefix, so the real Run key is
// safe to write here.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is created here because RunKey only opens it; without it every call would fail.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        RegDeleteValueW(key_, L"Quorvane");
    }
    void TearDown() override {
        RegDeleteValueW(key_, L"Quorvane");
        RegCloseKey(key_);
    }
    void writeValue(DWORD type, const std::string& text) {
        std::wstring data = wstr(text);
        data.push_back(L'\0');
        ASSERT_EQ(RegSetValueExW(key_, L"Quorvane", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 DWORD(data.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    bool valueExists() { return RegQueryValueExW(key_, L"Quorvane", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; }

    HKEY key_ = nullptr;
};

TEST_F(AutostartTest, OnOffAndOffAgain) {
    const std::string command = autostartCommand();
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command.front(), '"');
    // The command must be the quoted path of an .exe followed by the tray switch.
    EXPECT_TRUE(command.ends_with(".exe\" --tray")) << command;

    EXPECT_FALSE(autostartEnabled());
    ASSERT_TRUE(setAutostart(true));
    EXPECT_TRUE(autostartEnabled());

    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf), type = 0;
    ASSERT_EQ(RegQueryValueExW(key_, L"Quorvane", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(base::Narrow(buf), command);
    // Checks that setAutostart stores the terminating NUL: (characters + 1) × 2 bytes.
    EXPECT_EQ(size, (wstr(command).size() + 1) * sizeof(wchar_t));  // the count includes the NUL

    ASSERT_TRUE(setAutostart(false));
    EXPECT_FALSE(autostartEnabled());
    EXPECT_FALSE(valueExists());
    // Turning off a value that is already gone still reports success.
    EXPECT_TRUE(setAutostart(false));  // already absent
}

TEST_F(AutostartTest, OtherValuesCountAsNotEnabled) {
    const std::string command = autostartCommand();
    std::string otherCase = command;
    // An all-uppercase copy checks that the comparison is case-sensitive.
    for (char& c : otherCase) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct TestCase {
        const char* name;
        DWORD type;
        std::string data;
    };
    // Cutting 7 characters removes " --tray"; the 1100 added spaces push the data past the
    // 1024-unit read buffer.
    const TestCase cases[] = {
        {"another path", REG_SZ, "\"C:\\Alat\\lama.exe\" --tray"},
        {"without --tray", REG_SZ, command.substr(0, command.size() - 7)},
        {"other letter case", REG_SZ, otherCase},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, command},
        {"longer than 1023 characters", REG_SZ, command + std::string(1100, ' ')},
    };
    for (const auto& c : cases) {
        // Each write replaces the previous case's value, so no cleanup is needed in between.
        writeValue(c.type, c.data);
        EXPECT_FALSE(autostartEnabled()) << c.name;
    }
    // Ticking the box overwrites whatever was there.
    ASSERT_TRUE(setAutostart(true));
    EXPECT_TRUE(autostartEnabled());
}

}  // namespace
}  // namespace app
