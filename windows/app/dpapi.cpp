/*
 * Wraps the Windows data-protection calls for the current user to turn a key into an opaque blob
 * and back, never showing a prompt. LocalBlob holds each call's output, and its contents are
 * copied into the returned string before its destructor zeroes and frees that output. dpapiCodec
 * hands the two functions to the settings code as a pair.
 */
#include "app/dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include "app/win32.h"

namespace app {
namespace {

// Frees the output blob of the CryptProtect calls on every way out.
struct LocalBlob {
    DATA_BLOB b{};
    ~LocalBlob() {
        // The output is zeroed before it is freed, so no clear key stays in freed memory after
        // unprotectKey.
        if (b.pbData != nullptr) {
            ::SecureZeroMemory(b.pbData, b.cbData);
            ::LocalFree(b.pbData);
        }
    }
};

// A fixed description: CryptProtectData stores it in the clear inside the blob.
constexpr wchar_t kDescription[] = L"Quorvane pair key";

}  // namespace

base::Result<std::string> protectKey(std::string_view key) {
    // The input is only read; the const_cast is needed because DATA_BLOB has a non-const pointer.
    // Sizes are cut to DWORD.
    DATA_BLOB in{static_cast<DWORD>(key.size()), reinterpret_cast<BYTE*>(const_cast<char*>(key.data()))};
    LocalBlob out;
    if (!::CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
        return base::Fail(lastError("CryptProtectData: "));
    }
    // The string is built before out's destructor runs, so the copy is taken before the buffer is
    // cleared.
    return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

base::Result<std::string> unprotectKey(std::string_view blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    LocalBlob out;
    // The description output is not requested, so only the data blob has to be freed.
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
        return base::Fail(lastError("CryptUnprotectData: "));
    }
    return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

client::SecretCodec dpapiCodec() { return client::SecretCodec{protectKey, unprotectKey}; }

}  // namespace app
