// The Windows clipboard for the client core. Every clipboard open happens on
// the window thread (through onUI) with the main window as owner; bitmap/PNG
// conversion runs on the calling thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handle.h"
#include "app/ui_thread.h"
#include "base/error.h"
#include "client/clipboard.h"

namespace app {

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
class OpenedClipboard {
public:
    // Up to 20 attempts 10 ms apart; then "clipboard sedang dipakai aplikasi lain: " + the system message.
    static base::Result<OpenedClipboard> open();
    OpenedClipboard(OpenedClipboard&& o) noexcept : open_(std::exchange(o.open_, false)) {}
    OpenedClipboard& operator=(OpenedClipboard&&) = delete;
    ~OpenedClipboard();

private:
    OpenedClipboard() : open_(true) {}
    bool open_;
};

// A copy of the bytes in a new movable block ("GlobalAlloc: ", "GlobalLock: ").
base::Result<OwnedGlobal> globalFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace detail

}  // namespace app
