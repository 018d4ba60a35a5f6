// What the clipboard synchronisation needs of the host. An implementation of
// Clipboard may also derive from ImageClipboard; images are synchronised only
// when it does (found with dynamic_cast).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace client {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard text in UTF-8; empty when it holds none.
    virtual base::Result<std::string> Get() = 0;
    // Changes whenever the clipboard contents change.
    virtual std::uint32_t Seq() = 0;
    virtual base::Result<void> Set(std::string_view text) = 0;
};

class ImageClipboard {
public:
    virtual ~ImageClipboard() = default;
    // The clipboard image as PNG; empty when there is none.
    virtual base::Result<std::vector<std::uint8_t>> GetImage() = 0;
    virtual base::Result<void> SetImage(std::span<const std::uint8_t> png) = 0;
};

}  // namespace client
