/*
 * Keeps the current user's Run entry for this program in step with an on/off setting.
 * autostartEnabled reads the value and compares it with the command built from the running
 * executable's path, and setAutostart writes or deletes that same value. Each call opens the Run
 * key through its own RunKey, which closes it on return, so no handle is shared between calls.
 * Because "enabled" means an exact match, an entry that points at another copy or location of the
 * program counts as off until it is written again.
 */
#include "app/autostart.h"

#include <windows.h>

#include <vector>

#include "app/win32.h"
#include "base/winapi.h"

namespace app {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Quorvane";

// The Run key, opened (never created) for query and set; closed on every way out.
class RunKey {
public:
    RunKey() {
        // Opening fails when the key is absent or access is refused; key_ is then reset so the
        // object tests false and the destructor closes nothing.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~RunKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The full path of this program file; empty when it cannot be had.
std::wstring programPath() {
    // Starts at MAX_PATH (260) units and doubles while the result fills the buffer: 260, 520, … up
    // to 33280, after which a still-full result gives up with an empty path.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the path was cut short, so only a smaller count
        // is taken as complete.
        if (n < buf.size()) return std::wstring(buf.data(), n);
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string autostartCommand() {
    const std::wstring path = programPath();
    if (path.empty()) return {};
    // The path is quoted so a path with spaces stays one argument on the command line.
    std::string command = "\"";
    command += base::Narrow(path);
    command += "\" --tray";
    return command;
}

bool autostartEnabled() {
    RunKey key;
    if (!key) return false;
    // 1024 units is 2048 bytes; longer data makes the query fail, which is reported as off.
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), kValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    const std::string stored =
        base::Narrow(std::wstring_view(buffer, std::min<std::size_t>(size / sizeof(wchar_t), 1024)));
    const std::string expected = autostartCommand();
    // With no program path the expected text is empty and nothing matches, so the setting reads as
    // off.
    return !expected.empty() && stored == expected;
}

bool setAutostart(bool on) {
    RunKey key;
    if (!key) return false;
    if (!on) {
        const LSTATUS rc = RegDeleteValueW(key.get(), kValueName);
        // Deleting an absent value counts as success, so turning off twice returns true both
        // times.
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    const std::string command = autostartCommand();
    if (command.empty()) return false;
    std::wstring data = wstr(command);
    // The terminator is stored as part of the data: a 20-character command is written as 42 bytes.
    data.push_back(L'\0');
    return RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          DWORD(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace app
