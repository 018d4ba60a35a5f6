#include <openssl/evp.h>

#include <cstdlib>

#include "base/digest.h"

namespace base {

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    // EVP_Digest with SHA-256 fails only when the library cannot allocate;
    // a digest that silently came out wrong would be worse than stopping.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
        std::abort();
    }
    return out;
}

}  // namespace base
