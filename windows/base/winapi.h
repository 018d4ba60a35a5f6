// Helpers for code that calls Win32 (base/*_win.cpp and app/): text in the
// UTF-16 that the wide-character calls take, and the system's error messages.
// Windows only.
#pragma once

#include <string>
#include <string_view>

namespace base {

// UTF-8 to the UTF-16 of a wide-character call; invalid bytes become U+FFFD.
std::wstring Wide(std::string_view s);
// UTF-16 from a wide-character call to UTF-8, up to the first NUL; unpaired
// surrogates become U+FFFD.
std::string Narrow(std::wstring_view s);

// The system's message for a Win32 or Winsock error code, without the trailing
// line break and full stop (it is usually wrapped: "GlobalLock: %v");
// "kode galat N" when the system has none.
std::string SystemMessage(unsigned long code);

}  // namespace base
