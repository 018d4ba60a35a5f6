// What both platforms build on RandomBytes.
#include "base/random.h"

namespace base {

Result<std::uint32_t> RandomU32() {
    std::uint8_t b[4];
    if (auto r = RandomBytes(b); !r) return Fail(r.error());
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace base
