#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "base/digest.h"

namespace base {

namespace {

// The algorithm provider is opened once and kept for the life of the process.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return alg;
}

struct HashHandle {
    BCRYPT_HASH_HANDLE h = nullptr;
    ~HashHandle() {
        if (h != nullptr) BCryptDestroyHash(h);
    }
};

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    const BCRYPT_ALG_HANDLE alg = sha256Provider();
    HashHandle hash;
    // SHA-256 through BCrypt fails only when the system is broken; a digest
    // that silently came out wrong would be worse than stopping.
    if (alg == nullptr || BCryptCreateHash(alg, &hash.h, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
    std::size_t done = 0;
    while (done < data.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (BCryptHashData(hash.h, const_cast<PUCHAR>(data.data() + done), chunk, 0) < 0) std::abort();
        done += chunk;
    }
    if (BCryptFinishHash(hash.h, out.data(), static_cast<ULONG>(out.size()), 0) < 0) std::abort();
    return out;
}

}  // namespace base
