// Text conversions and quoting.
#pragma once

#include <string>
#include <string_view>

namespace base {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The %q form: double quotes around the text; '"', backslash, control
// characters and bytes that are not valid UTF-8 escaped (\n, \t, \x01, \u2028 ...);
// printable characters kept as they are.
std::string Quote(std::string_view s);

// The shortest decimal text that reads back as the same float, in %g style:
// 1.5, 0.25, 2, 100, 1e+21, 1e-05 (exponent form below 1e-4 and from 1e21 on).
std::string FormatFloat(float f);

// Leading and trailing white space removed: the characters of Unicode's
// White_Space property (ASCII space and controls, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);
// Whether any of those characters occurs in `s`.
bool ContainsSpace(std::string_view s);

}  // namespace base
