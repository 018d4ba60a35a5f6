/*
 * Converts between UTF-8 and UTF-16, quotes text with escapes, formats floats and trims Unicode
 * white space. decodeUtf8 reads one strictly valid code point, rejecting overlong forms,
 * surrogates and values above U+10FFFF, and reports a width of one on failure. Each UTF-8 walk
 * here advances by that width, so one bad byte costs exactly one step. FormatFloat instead
 * rewrites the shortest scientific output of std::to_chars.
 */
#include "base/text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point and how many bytes it took. An invalid sequence
// yields (kReplacement, 1, false) so that the caller moves on by one byte.
struct Decoded {
    char32_t cp;
    std::size_t width;
    bool valid;
};

// Precondition: i < s.size(). Leads 0xC2–0xDF, 0xE0–0xEF and 0xF0–0xF4 start 2, 3 and 4 bytes.
// Example: C3 A9 gives cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, with width 2.
Decoded decodeUtf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    const Decoded bad{kReplacement, 1, false};
    std::size_t n;
    char32_t cp;
    // Narrowing this range for E0, ED, F0 and F4 excludes overlong, surrogate and too-large values
    // without any check on cp afterwards.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return bad;
    }
    // A cut sequence fails as a whole, so only its lead is consumed; the remaining bytes then fail
    // as stray continuations.
    if (i + n > s.size()) return bad;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return bad;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n, true};
}

// Callers pass at most 0x10FFFF, so four bytes always suffice.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isPrintable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;
    return cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF;
}

// Unicode's White_Space property.
bool isWhiteSpace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, char prefix, std::uint32_t v, int digits) {
    out.push_back('\\');
    out.push_back(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decodeUtf8(s, i);
        i += d.width;
        if (d.cp < 0x10000) {
            out.push_back(static_cast<char16_t>(d.cp));
        } else {
            // Example: U+1F600 gives v = 0xF600, and the units 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            const char32_t v = d.cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decodeUtf8(s, i);
        if (!d.valid) {
            appendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        const char32_t cp = d.cp;
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrintable(cp)) {
                    out.append(s.substr(i, d.width));
                } else if (cp < 0x80) {
                    appendHexEscape(out, 'x', cp, 2);
                } else {
                    appendHexEscape(out, 'u', cp, 4);
                }
        }
        i += d.width;
    }
    out.push_back('"');
    return out;
}

std::string FormatFloat(float f) {
    if (f != f) return "NaN";
    if (f == std::numeric_limits<float>::infinity()) return "+Inf";
    if (f == -std::numeric_limits<float>::infinity()) return "-Inf";

    // The shortest round-trip digits, as d.ddddde±x.
    char buf[64];
    // Without a precision, to_chars gives the shortest round-trip digits: 1.5f as "1.5e+00" and
    // 100.0f as "1e+02".
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (std::size_t k = pos; k < ePos; ++k) {
        if (sci[k] != '.') digits.push_back(sci[k]);
    }
    int exp = 0;
    // from_chars rejects a leading '+', so the '+' is skipped first.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Zero prints as "0e+00", so 0.0f becomes "0" and -0.0f becomes "-0".
    if (digits == "0") exp = 0;

    if (exp < -4 || exp >= 21) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        const int a = std::abs(exp);
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
        return out;
    }
    // exp = -1 puts no zeros after "0." and exp = -4 puts three, so "2.5e-01" gives "0.25".
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
        return out;
    }
    // exp + 1 digits go before the point: "1e+02" pads to "100", and "1.5e+00" splits into "1.5".
    const auto intDigits = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out.push_back('.');
        out.append(digits, intDigits);
    }
    return out;
}

// Returns a view into s. An invalid byte at either edge ends trimming on that side.
std::string_view TrimSpace(std::string_view s) {
    while (!s.empty()) {
        const Decoded d = decodeUtf8(s, 0);
        if (!d.valid || !isWhiteSpace(d.cp)) break;
        s.remove_prefix(d.width);
    }
    while (!s.empty()) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const Decoded d = decodeUtf8(s, start);
        // The decode must end exactly at the end of s. For "x\xa0", start backs up to 'x', whose
        // width reaches index 1 of 2, so nothing is trimmed.
        if (!d.valid || start + d.width != s.size() || !isWhiteSpace(d.cp)) break;
        s.remove_suffix(d.width);
    }
    return s;
}

// Invalid bytes are stepped over one at a time and never count.
bool ContainsSpace(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decodeUtf8(s, i);
        if (d.valid && isWhiteSpace(d.cp)) return true;
        i += d.width;
    }
    return false;
}

}  // namespace base
