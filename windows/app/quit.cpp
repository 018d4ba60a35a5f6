#include "app/quit.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "app/handle.h"
#include "app/ui.h"

namespace app {
namespace {

// The instance mutex exists while a copy runs, from its first step until its
// process ends (after its window is gone).
bool instanceRunning(const std::wstring& mutexName) {
    OwnedHandle m(::OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str()));
    if (m) return true;
    // A copy running at a higher integrity level denies the open but runs.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

bool quitRunningInstance(std::wstring_view mutexName, std::wstring_view windowClass,
                         std::chrono::milliseconds wait) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    const std::wstring name(mutexName), cls(windowClass);
    OwnedHandle process;
    bool asked = false;
    while (instanceRunning(name)) {
        // A copy still starting has no window yet: look again until it has one.
        if (!asked) {
            if (HWND w = ::FindWindowW(cls.c_str(), nullptr)) {
                DWORD pid = 0;
                ::GetWindowThreadProcessId(w, &pid);
                process.reset(::OpenProcess(SYNCHRONIZE, FALSE, pid));
                asked = ::PostMessageW(w, msgQuit, 0, 0) != 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return false;
        if (process) {
            // Gone means its process ended, not merely its window.
            return ::WaitForSingleObject(process.get(), static_cast<DWORD>(left.count())) == WAIT_OBJECT_0;
        }
        ::Sleep(static_cast<DWORD>(std::min<long long>(left.count(), 50)));
    }
    return true;
}

}  // namespace app
