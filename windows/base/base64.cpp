/*
 * Encodes bytes as base64 and decodes it back, rejecting malformed text. Encoding packs each three
 * bytes into a 24-bit value and splits it into four 6-bit indexes into kAlphabet. One or two
 * trailing bytes give two or three characters plus '=' padding. Decoding looks up each character
 * in kDecode, built at compile time, and checks length, padding position and unused bits.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable() {
    std::array<std::int8_t, 256> t{};
    // -1 marks every byte outside the alphabet, '=' included, so a lookup alone rejects it.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kDecode = decodeTable();

}  // namespace

std::string Base64Encode(std::string_view data) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                          (std::uint32_t(std::uint8_t(data[i + 1])) << 8) | std::uint8_t(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // rest is 0, 1 or 2; one byte gives two characters plus "==", two bytes give three plus "=".
    std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(data[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(data[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> Base64Decode(std::string_view text) {
    // Only whole four-character groups are accepted, so "Zg" and "Zg=" fail here.
    if (text.size() % 4 != 0) return Fail(kBadBase64);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is read only in the final group; an '=' anywhere earlier fails the table lookup.
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            // '=' at index 2 counts only when index 3 is also '=', so pad is 0, 1 or 2.
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char ch = text[i + k];
            int d;
            if (k >= 4 - pad) {
                if (ch != '=') return Fail(kBadBase64);
                d = 0;
            } else {
                d = kDecode[static_cast<unsigned char>(ch)];
                if (d < 0) return Fail(kBadBase64);
            }
            v = (v << 6) | std::uint32_t(d);
        }
        // Bits below the last whole byte must be zero (canonical form).
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return Fail(kBadBase64);
        // The first byte is always kept; pad 2 keeps one byte, as in "Zg==", and pad 1 keeps two.
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace base
