/*
 * Fills a buffer from the kernel's getrandom, looping until every byte is written, because a call
 * may return fewer bytes than asked or fail with EINTR.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace base {

Result<void> RandomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(Error(kSystem, std::string("getrandom: ") + std::strerror(errno), errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::uint32_t> RandomU32() {
    std::uint8_t b[4];
    if (auto r = RandomBytes(b); !r) return Fail(r.error());
    // Bytes are assembled little-endian: {1, 0, 0, 0} gives 1.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace base
