/*
 * Fills a buffer from the system-preferred RNG through BCryptGenRandom, in chunks because its
 * length parameter is a ULONG.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "base/random.h"

namespace base {

Result<void> RandomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Each chunk is at most 2^30 bytes, so the cast to ULONG never truncates.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        const NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            return Fail(Error(kSystem, "BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(st)),
                              static_cast<std::int64_t>(static_cast<unsigned long>(st))));
        }
        done += chunk;
    }
    return {};
}

}  // namespace base
