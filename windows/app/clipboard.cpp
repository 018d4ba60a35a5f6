#include "app/clipboard.h"

#include <atomic>
#include <mutex>
#include <cstring>

#include "app/win32.h"
#include "base/text.h"

namespace app {
namespace {

std::atomic<HWND> uiHwnd{nullptr};
// One onUI caller at a time hands its operation over in pendingOp.
std::mutex uiOpMu;
std::atomic<const std::function<void()>*> pendingOp{nullptr};

base::Result<std::string> clipGet() {
    auto open = detail::clipboardOpen::open();
    if (!open) return base::Fail(open.error());
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return base::Fail(lastError("GetClipboardData: "));
    const auto* units = static_cast<const char16_t*>(GlobalLock(data));
    if (units == nullptr) return base::Fail(lastError("GlobalLock: "));
    struct unlock {
        HANDLE h;
        ~unlock() { GlobalUnlock(h); }
    } unlockGuard{data};
    const SIZE_T size = GlobalSize(data);
    if (size <= 1) return std::string();
    std::u16string_view text(units, size / 2);
    if (const auto nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
    return base::Utf16ToUtf8(text);
}

base::Result<void> clipSet(std::string_view text) {
    std::wstring units = wstr(text);  // NULs dropped
    units.push_back(L'\0');
    const SIZE_T bytes = units.size() * sizeof(wchar_t);
    detail::ownedGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (block.get() == nullptr) return base::Fail(lastError("GlobalAlloc: "));
    void* p = GlobalLock(block.get());
    if (p == nullptr) return base::Fail(lastError("GlobalLock: "));
    std::memcpy(p, units.data(), bytes);
    GlobalUnlock(block.get());

    auto open = detail::clipboardOpen::open();
    if (!open) return base::Fail(open.error());
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr) return base::Fail(lastError("SetClipboardData: "));
    block.release();  // the system owns it now
    return {};
}

}  // namespace

void setMainWindow(HWND hwnd) { uiHwnd.store(hwnd); }
HWND mainWindow() { return uiHwnd.load(); }

base::Result<void> onUI(const std::function<void()>& op) {
    const HWND hwnd = uiHwnd.load();
    if (hwnd == nullptr) return base::Fail(kWindowNotReady);
    // On the window thread itself run at once: waiting for uiOpMu here could
    // deadlock against a caller that holds it and waits for this very thread.
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
        op();
        return {};
    }
    std::lock_guard lock(uiOpMu);
    pendingOp.store(&op);
    SendMessageW(hwnd, kMsgRunPendingOp, 0, 0);
    // Whoever takes the operation out of the slot decides: still here means not run.
    if (pendingOp.exchange(nullptr) != nullptr) return base::Fail(kWindowNotReady);
    return {};
}

void runPendingOp() {
    if (const auto* op = pendingOp.exchange(nullptr)) (*op)();
}

UINT pngClipboardFormat() {
    static const UINT id = RegisterClipboardFormatW(L"PNG");
    return id;
}

namespace detail {

base::Result<clipboardOpen> clipboardOpen::open() {
    DWORD lastCode = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(uiHwnd.load())) return clipboardOpen();
        lastCode = GetLastError();
        Sleep(10);
    }
    SetLastError(lastCode);
    return base::Fail(lastError("clipboard sedang dipakai aplikasi lain: "));
}

clipboardOpen::~clipboardOpen() {
    if (open_) CloseClipboard();
}

base::Result<ownedGlobal> globalFromBytes(std::span<const std::uint8_t> bytes) {
    ownedGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
    if (block.get() == nullptr) return base::Fail(lastError("GlobalAlloc: "));
    void* p = GlobalLock(block.get());
    if (p == nullptr) return base::Fail(lastError("GlobalLock: "));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block.get());
    return block;
}

}  // namespace detail

std::uint32_t winClipboard::Seq() { return GetClipboardSequenceNumber(); }

base::Result<std::string> winClipboard::Get() {
    base::Result<std::string> text;
    if (auto ran = onUI([&] { text = clipGet(); }); !ran) return base::Fail(ran.error());
    return text;
}

base::Result<void> winClipboard::Set(std::string_view text) {
    base::Result<void> result;
    if (auto ran = onUI([&] { result = clipSet(text); }); !ran) return ran;
    return result;
}

}  // namespace app
