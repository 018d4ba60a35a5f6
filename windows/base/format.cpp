#include "base/format.h"

#include <string>

#include "base/text.h"

namespace base {

namespace {

using Tag = FormatArg::Tag;

struct Directive {
    bool zero = false;
    bool left = false;
    std::size_t width = 0;
};

const char* TypeName(const FormatArg& a) {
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

std::string Decimal(const FormatArg& a) {
    return a.tag() == Tag::Signed ? std::to_string(a.i()) : std::to_string(a.u());
}

std::string Hex(std::uint64_t v, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

std::string HexBytes(std::string_view s, bool upper) {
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
std::string Value(const FormatArg& a) {
    switch (a.tag()) {
        case Tag::Text: return std::string(a.text());
        case Tag::Signed:
        case Tag::Unsigned: return Decimal(a);
        case Tag::Bool: return a.u() ? "true" : "false";
        case Tag::Float: return FormatFloat(a.f());
        case Tag::Err: return a.err().Message();
    }
    return {};
}

// "%!d(string=abc)": a verb that does not fit its argument.
std::string BadVerb(char verb, const FormatArg& a) {
    return std::string("%!") + verb + "(" + TypeName(a) + "=" + Value(a) + ")";
}

bool IsNumber(const FormatArg& a) { return a.tag() == Tag::Signed || a.tag() == Tag::Unsigned; }

// Renders one verb; `numeric` tells the padding whether zeros may lead.
std::string Render(char verb, const FormatArg& a, bool& numeric) {
    numeric = false;
    switch (verb) {
        case 'v':
            numeric = IsNumber(a) || a.tag() == Tag::Float;
            return Value(a);
        case 's':
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return Value(a);
            return BadVerb(verb, a);
        case 'd':
            if (IsNumber(a)) {
                numeric = true;
                return Decimal(a);
            }
            return BadVerb(verb, a);
        case 'q':
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return Quote(Value(a));
            return BadVerb(verb, a);
        case 'w':
            if (a.tag() == Tag::Err) return a.err().Message();
            return BadVerb(verb, a);
        case 'g':
            if (a.tag() == Tag::Float) {
                numeric = true;
                return FormatFloat(a.f());
            }
            return BadVerb(verb, a);
        case 'x':
        case 'X': {
            const bool upper = verb == 'X';
            if (a.tag() == Tag::Unsigned) {
                numeric = true;
                return Hex(a.u(), upper);
            }
            if (a.tag() == Tag::Signed) {
                numeric = true;
                const std::int64_t v = a.i();
                // Negate in unsigned arithmetic so the most negative value works.
                if (v >= 0) return Hex(static_cast<std::uint64_t>(v), upper);
                std::string out = "-";
                out += Hex(0 - static_cast<std::uint64_t>(v), upper);
                return out;
            }
            if (a.tag() == Tag::Text || a.tag() == Tag::Err) return HexBytes(Value(a), upper);
            return BadVerb(verb, a);
        }
        default: return BadVerb(verb, a);
    }
}

void AppendPadded(std::string& out, const std::string& text, const Directive& directive, bool numeric) {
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
    for (std::size_t i = 0; i < fmt.size();) {
        const char c = fmt[i];
        if (c != '%') {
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
            if (directive.width > 4096) directive.width = 4096;  // a bounded pad for a mistyped format
            ++i;
        }
        if (i >= fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = fmt[i++];
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        if (next >= count) {
            out += std::string("%!") + verb + "(MISSING)";
            continue;
        }
        bool numeric = false;
        const std::string text = Render(verb, args[next++], numeric);
        AppendPadded(out, text, directive, numeric);
    }
    return out;
}

}  // namespace base
