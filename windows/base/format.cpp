/*
 * Implements the printf-style formatter. FormatArgs scans the format once. It copies literal runs
 * whole, and at each '%' it parses flags and width into a Directive and takes the next argument in
 * order. render turns that argument into text for the verb and reports whether the text is
 * numeric. appendPadded then applies the width, letting zeros lead only numeric text and placing
 * them after any sign. Missing or mismatched arguments produce visible "%!" markers instead of
 * failing, and arguments beyond the last verb are never read.
 */
#include "base/format.h"

#include <string>

#include "base/text.h"

namespace base {

namespace {

using Tag = FormatArg::Tag;

// Flags and width of one directive. '0' and '-' may come in any order before the width, and the
// width is capped at 4096 while it is parsed.
struct Directive {
    bool zero = false;
    bool left = false;
    std::size_t width = 0;
};

// The type names shown in "%!verb(type=value)". The trailing "?" covers a tag the switch does not
// list.
const char* typeName(const FormatArg& a) {
    switch (a.tag()) {
        case Tag::Text: return "string";
        case Tag::Signed: return "int";
        case Tag::Unsigned: return "uint";
        case Tag::Bool: return "bool";
        case Tag::Float: return "float32";
        case Tag::Err: return "error";
    }
    return "?";
}

// Picks the accessor by tag, so an unsigned value above the int64 range prints whole: uint64 max
// gives "18446744073709551615".
std::string decimal(const FormatArg& a) {
    return a.tag() == Tag::Signed ? std::to_string(a.i()) : std::to_string(a.u());
}

// Digits are produced from the lowest nibble up, each inserted at the front. The do-while makes
// zero give "0" rather than an empty string. For 0xE3 the steps are "3", then "E3".
std::string hex(std::uint64_t v, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

// Two digits per byte, high nibble first, so byte 0x07 becomes "07" and the output is exactly
// twice the input length.
std::string hexBytes(std::string_view s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// The default form (%v): text as is, an error's message, true/false, numbers.
std::string value(const FormatArg& a) {
    switch (a.tag()) {
        case Tag::Text: return std::string(a.text());
        case Tag::Signed:
        case Tag::Unsigned: return decimal(a);
        // FormatArg stores a bool in its unsigned slot, so u() carries it.
        case Tag::Bool: return a.u() ? "true" : "false";
        case Tag::Float: return FormatFloat(a.f());
        case Tag::Err: return a.err().Message();
    }
    return {};
}

// "%!d(string=abc)": a verb that does not fit its argument.
std::string badVerb(char verb, const FormatArg& a) {
    return std::string("%!") + verb + "(" + typeName(a) + "=" + value(a) + ")";
}

bool isNumber(const FormatArg& a) { return a.tag() == Tag::Signed || a.tag() == Tag::Unsigned; }

// Renders one verb; `numeric` tells the padding whether zeros may lead.
std::string render(char verb, const FormatArg& a, bool& numeric) {
    // Reset first so every branch that returns text or a mismatch marker leaves padding with
    // spaces only.
    numeric = false;
    switch (verb) {
        case 'v':
            numeric = isNumber(a) || a.tag() == Tag::Float;
            return value(a);
        case 's':
            // %s accepts only text and errors; an integer gives "%!s(int=5)".
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return value(a);
            return badVerb(verb, a);
        case 'd':
            if (isNumber(a)) {
                numeric = true;
                return decimal(a);
            }
            return badVerb(verb, a);
        case 'q':
            // An error is quoted by its message, the same text %v would print.
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return Quote(value(a));
            return badVerb(verb, a);
        case 'w':
            // %w accepts only errors and prints their message.
            if (a.tag() == Tag::Err) return a.err().Message();
            return badVerb(verb, a);
        case 'g':
            if (a.tag() == Tag::Float) {
                numeric = true;
                return FormatFloat(a.f());
            }
            return badVerb(verb, a);
        case 'x':
        case 'X': {
            const bool upper = verb == 'X';
            if (a.tag() == Tag::Unsigned) {
                numeric = true;
                return hex(a.u(), upper);
            }
            if (a.tag() == Tag::Signed) {
                numeric = true;
                const std::int64_t v = a.i();
                // Negate in unsigned arithmetic so the most negative value works.
                if (v >= 0) return hex(static_cast<std::uint64_t>(v), upper);
                std::string out = "-";
                // The cast and subtraction wrap modulo 2^64 to the magnitude: -255 casts to
                // 2^64-255, and 0 minus that is 255, giving "-ff".
                out += hex(0 - static_cast<std::uint64_t>(v), upper);
                return out;
            }
            // Text and errors in hex show their bytes, two digits each.
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return hexBytes(value(a), upper);
            return badVerb(verb, a);
        }
        // An unknown letter such as %z still consumes its argument and shows it as a mismatch:
        // "%!z(uint=1)".
        default: return badVerb(verb, a);
    }
}

// Text already as wide as the width is appended unchanged. Otherwise '-' pads spaces on the right
// and takes precedence over '0'. Zeros go only into numeric text, and anything else gets spaces on
// the left.
void appendPadded(std::string& out, const std::string& text, const Directive& directive, bool numeric) {
    // Width counts bytes; the program pads only numbers and ASCII texts.
    if (text.size() >= directive.width) {
        out += text;
        return;
    }
    const std::size_t pad = directive.width - text.size();
    if (directive.left) {
        out += text;
        out.append(pad, ' ');
    } else if (directive.zero && numeric) {
        // A leading sign stays in front of the zeros: "-12" at width 4 gives "-" then "0" then
        // "12", that is "-012".
        std::size_t signLen = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        out.append(text, 0, signLen);
        out.append(pad, '0');
        out.append(text, signLen);
    } else {
        out.append(pad, ' ');
        out += text;
    }
}

}  // namespace

std::string FormatArgs(std::string_view fmt, const FormatArg* args, std::size_t count) {
    std::string out;
    out.reserve(fmt.size() + 16 * count);
    std::size_t next = 0;
    // i is advanced inside the body by each branch rather than in the loop header.
    for (std::size_t i = 0; i < fmt.size();) {
        const char c = fmt[i];
        if (c != '%') {
            // A whole literal run up to the next '%' or the end is appended at once.
            const std::size_t end = fmt.find('%', i);
            const std::size_t stop = end == std::string_view::npos ? fmt.size() : end;
            out.append(fmt.substr(i, stop - i));
            i = stop;
            continue;
        }
        ++i;
        Directive directive;
        for (; i < fmt.size(); ++i) {
            if (fmt[i] == '0') {
                directive.zero = true;
            } else if (fmt[i] == '-') {
                directive.left = true;
            } else {
                break;
            }
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            directive.width = directive.width * 10 + static_cast<std::size_t>(fmt[i] - '0');
            // Clamping after each digit keeps the width at most 4096 before the next multiply, so
            // a long run of digits cannot overflow; a width of 99999999999999999999 pads to 4096
            // bytes.
            if (directive.width > 4096) directive.width = 4096;  // a bounded pad for a mistyped format
            ++i;
        }
        // A format ending after '%' or its flags and width emits the marker and stops; no argument
        // is consumed.
        if (i >= fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = fmt[i++];
        // "%%" consumes no argument, and any flags or width parsed before it are dropped.
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        // Scanning continues after a marker, so every later verb also reports MISSING.
        if (next >= count) {
            out += std::string("%!") + verb + "(MISSING)";
            continue;
        }
        bool numeric = false;
        // next advances only here, so each argument feeds at most one verb.
        const std::string text = render(verb, args[next++], numeric);
        appendPadded(out, text, directive, numeric);
    }
    return out;
}

}  // namespace base
