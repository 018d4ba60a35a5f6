// The Windows clipboard for the client core, and the one path by which other
// threads run work on the main window's thread (onUI). Every clipboard open
// happens on that thread with the main window as owner; bitmap/PNG conversion
// runs on the calling thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/clipboard.h"

namespace app {

inline constexpr base::ErrorKind kWindowNotReady{"jendela belum siap"};

// WM_APP+4: sent by onUI; the window procedure answers it with runPendingOp().
inline constexpr UINT kMsgRunPendingOp = WM_APP + 4;

// The main window handle (uiHwnd), process-wide and atomic: 0 whenever no
// window exists. create stores it, WM_DESTROY clears it.
void setMainWindow(HWND hwnd);
HWND mainWindow();

// Runs op on the main window's thread and returns once it has run. Fails with
// "jendela belum siap" (and op never runs) when there is no window or the
// window thread did not take the operation. Called on the window thread
// itself, op runs at once. op must not wait for a thread that waits in onUI.
base::Result<void> onUI(const std::function<void()>& op);

// Takes the handed-over operation, if any, and runs it. The window thread
// calls it for kMsgRunPendingOp and while the window is being destroyed.
void runPendingOp();

// The registered "PNG" clipboard format, 0 when registration failed.
UINT pngClipboardFormat();

// Clipboard text (CF_UNICODETEXT) and images (registered "PNG", CF_DIBV5,
// CF_DIB). Stateless itself: the image cache is process-wide.
class winClipboard final : public client::Clipboard, public client::ImageClipboard {
public:
    base::Result<std::string> Get() override;
    std::uint32_t Seq() override;
    base::Result<void> Set(std::string_view text) override;

    // PNG bytes; empty when the clipboard holds no image or holds text.
    base::Result<std::vector<std::uint8_t>> GetImage() override;
    // Puts the image on the clipboard as CF_DIB and "PNG"; the next GetImage
    // returns exactly these bytes while the clipboard is unchanged.
    base::Result<void> SetImage(std::span<const std::uint8_t> png) override;
};

namespace detail {

// The clipboard, opened with the main window as owner and closed on every way out.
class clipboardOpen {
public:
    // Up to 20 attempts 10 ms apart; then "clipboard sedang dipakai aplikasi lain: " + the system message.
    static base::Result<clipboardOpen> open();
    clipboardOpen(clipboardOpen&& o) noexcept : open_(std::exchange(o.open_, false)) {}
    clipboardOpen& operator=(clipboardOpen&&) = delete;
    ~clipboardOpen();

private:
    clipboardOpen() : open_(true) {}
    bool open_;
};

// A movable global memory block, freed unless handed to the clipboard (release()).
class ownedGlobal {
public:
    ownedGlobal() = default;
    explicit ownedGlobal(HGLOBAL h) : h_(h) {}
    ownedGlobal(ownedGlobal&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    ownedGlobal& operator=(ownedGlobal&&) = delete;
    ~ownedGlobal() {
        if (h_ != nullptr) GlobalFree(h_);
    }
    HGLOBAL get() const { return h_; }
    HGLOBAL release() { return std::exchange(h_, nullptr); }

private:
    HGLOBAL h_ = nullptr;
};

// A copy of the bytes in a new movable block ("GlobalAlloc: ", "GlobalLock: ").
base::Result<ownedGlobal> globalFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace detail

}  // namespace app
