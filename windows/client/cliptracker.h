// Keeps the local clipboard and the Mac's in step without echoes: remembers
// what was exchanged last in either direction, so nothing received is sent
// back and nothing is sent twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/log.h"
#include "client/clipboard.h"

namespace client {

class clipTracker {
public:
    // `clip` may be null: then every operation does nothing. When it is present,
    // its current Seq() is taken as already seen.
    explicit clipTracker(Clipboard* clip);

    // The session hands over every received Clipboard text.
    void received(std::string_view text, const base::Logf& logf);
    // At each leave: the local text to send, if it changed since the last exchange.
    std::optional<std::string> changed(const base::Logf& logf);

    // Fingerprints the image on the clipboard at start-up (runs on its own task).
    // GetImage fails until the host's window exists, so it is tried up to 20
    // times with `pause` after each failure. Returns as soon as `stop` is
    // cancelled: the program may be on its way out before the window came.
    void initImage(const base::Context& stop, std::chrono::milliseconds pause = std::chrono::milliseconds(500));
    // The image link hands over every complete received image. The host's
    // SetImage (the decode) runs outside the tracker's lock.
    void receivedImage(std::span<const std::uint8_t> png, const base::Logf& logf);
    // After each leave: the local image to send, if it changed since the last exchange.
    std::optional<std::vector<std::uint8_t>> changedImage(const base::Logf& logf);

    // Non-null when the clipboard also offers images.
    ImageClipboard* Images() const { return img_; }

    // "\r\n" -> "\n", then "\n" -> "\r\n".
    static std::string toLocal(std::string_view text);
    // The form text is held and sent in: "\r\n" -> "\n", a lone "\r" stays.
    static std::string toWire(std::string_view text);

    static constexpr std::size_t kMaxText = 1048576;                // 1 MiB

private:
    std::mutex mu_;
    Clipboard* clip_ = nullptr;
    ImageClipboard* img_ = nullptr;
    std::uint32_t lastSeq_ = 0;
    std::string lastText_;
    base::Sha256Digest lastImage_{};
    std::uint64_t textsReceived_ = 0;  // texts written by received(), for receivedImage
};

}  // namespace client
