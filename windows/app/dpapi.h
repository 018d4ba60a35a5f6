// Protection of the stored pair key with the Windows data-protection API, bound
// to the current user. The settings code adds the "dpapi:" prefix and base64.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "client/config.h"

namespace app {

// CryptProtectData of the key for the current user: the opaque blob.
base::Result<std::string> protectKey(std::string_view key);
// CryptUnprotectData of a blob made by protectKey.
base::Result<std::string> unprotectKey(std::string_view blob);

// The pair for LoadConfig and every later save.
client::SecretCodec dpapiCodec();

}  // namespace app
