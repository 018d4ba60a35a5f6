/*
 * Reads and writes clipboard text as UTF-8 and provides the clipboard opening and block helpers
 * that the image code also uses. winClipboard's Get and Set hand clipGet and clipSet to onUI, so
 * the clipboard is opened on the window thread with the main window as owner. Each open goes
 * through OpenedClipboard, which retries while another program holds the clipboard and closes it
 * when its scope ends. Seq reads the sequence number directly on the calling thread without
 * opening anything.
 */
#include "app/clipboard.h"

#include <cstring>

#include "app/win32.h"
#include "base/text.h"

namespace app {
namespace {

base::Result<std::string> clipGet() {
    auto open = detail::OpenedClipboard::open();
    if (!open) return base::Fail(open.error());
    // A clipboard without text, for example one holding only a bitmap, yields an empty string
    // rather than an error.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return base::Fail(lastError("GetClipboardData: "));
    const auto* units = static_cast<const char16_t*>(GlobalLock(data));
    if (units == nullptr) return base::Fail(lastError("GlobalLock: "));
    struct GlobalUnlocker {
        HANDLE h;
        ~GlobalUnlocker() { GlobalUnlock(h); }
    } unlockGuard{data};
    const SIZE_T size = GlobalSize(data);
    // A size of 0 or 1 byte cannot hold even one UTF-16 unit.
    if (size <= 1) return std::string();
    std::u16string_view text(units, size / 2);
    // The block can hold more than the text, so the text ends at the first NUL: a block of "hi\0"
    // gives "hi".
    if (const auto nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
    return base::Utf16ToUtf8(text);
}

base::Result<void> clipSet(std::string_view text) {
    std::wstring units = wstr(text);  // NULs dropped
    units.push_back(L'\0');
    const SIZE_T bytes = units.size() * sizeof(wchar_t);
    // The block is filled before the clipboard is opened, which keeps the clipboard held only
    // briefly and leaves its contents untouched when allocation fails.
    OwnedGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (block.get() == nullptr) return base::Fail(lastError("GlobalAlloc: "));
    void* p = GlobalLock(block.get());
    if (p == nullptr) return base::Fail(lastError("GlobalLock: "));
    std::memcpy(p, units.data(), bytes);
    GlobalUnlock(block.get());

    auto open = detail::OpenedClipboard::open();
    if (!open) return base::Fail(open.error());
    // EmptyClipboard removes every other format and makes the opening window the owner before the
    // new data is set.
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr) return base::Fail(lastError("SetClipboardData: "));
    block.release();  // the system owns it now
    return {};
}

}  // namespace

UINT pngClipboardFormat() {
    // Registered once per process; later calls return the stored id, including 0 after a failure.
    static const UINT id = RegisterClipboardFormatW(L"PNG");
    return id;
}

namespace detail {

base::Result<OpenedClipboard> OpenedClipboard::open() {
    DWORD lastCode = 0;
    // 20 attempts 10 ms apart give another holder about 200 ms to let go.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(mainWindow())) return OpenedClipboard();
        lastCode = GetLastError();
        Sleep(10);
    }
    // The last open failure's code is restored so lastError reports it and not whatever Sleep left
    // behind.
    SetLastError(lastCode);
    return base::Fail(lastError("clipboard sedang dipakai aplikasi lain: "));
}

OpenedClipboard::~OpenedClipboard() {
    if (open_) CloseClipboard();
}

base::Result<OwnedGlobal> globalFromBytes(std::span<const std::uint8_t> bytes) {
    OwnedGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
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
    // Two layers of failure: onUI failing to run the operation, and the operation's own result.
    if (auto ran = onUI([&] { text = clipGet(); }); !ran) return base::Fail(ran.error());
    return text;
}

base::Result<void> winClipboard::Set(std::string_view text) {
    base::Result<void> result;
    if (auto ran = onUI([&] { result = clipSet(text); }); !ran) return ran;
    return result;
}

}  // namespace app
