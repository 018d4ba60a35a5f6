#include "app/ui_thread.h"

#include <atomic>
#include <mutex>

#include "app/messages.h"

namespace app {
namespace {

std::atomic<HWND> uiHwnd{nullptr};
// One onUI caller at a time hands its operation over in pendingOp.
std::mutex uiOpMu;
std::atomic<const std::function<void()>*> pendingOp{nullptr};

}  // namespace

void setMainWindow(HWND hwnd) { uiHwnd.store(hwnd); }
HWND mainWindow() { return uiHwnd.load(); }

base::Result<void> onUI(const std::function<void()>& op) {
    const HWND hwnd = uiHwnd.load();
    if (hwnd == nullptr) return base::Fail(kWindowNotReady);
    // On the window thread itself run at once: waiting for uiOpMu here could
    // deadlock against a caller that holds it and waits for this very thread.
    if (::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) {
        op();
        return {};
    }
    std::lock_guard lock(uiOpMu);
    pendingOp.store(&op);
    ::SendMessageW(hwnd, msgRunOp, 0, 0);
    // Whoever takes the operation out of the slot decides: still here means not run.
    if (pendingOp.exchange(nullptr) != nullptr) return base::Fail(kWindowNotReady);
    return {};
}

void runPendingOp() {
    if (const auto* op = pendingOp.exchange(nullptr)) (*op)();
}

}  // namespace app
