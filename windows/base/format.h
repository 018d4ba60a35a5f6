// printf-style formatting with the verbs the program's texts use:
//   %s text   %d decimal   %v value in its default form (error message, true/false, number, text)
//   %q double-quoted escaped text   %w a wrapped error's message   %g shortest float
//   %x / %X hexadecimal, with an optional zero flag and width such as %02X   %% a percent sign
// A verb without a matching argument prints "%!d(MISSING)" (with its own letter), a verb that
// does not fit its argument "%!d(string=abc)"; extra arguments are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace base {

// One formatting argument, by reference; lives only during a Format call.
class FormatArg {
public:
    enum class Tag { Text, Signed, Unsigned, Bool, Float, Err };

    FormatArg(std::string_view s) : tag_(Tag::Text), text_(s) {}
    FormatArg(const std::string& s) : tag_(Tag::Text), text_(s) {}
    FormatArg(const char* s) : tag_(Tag::Text), text_(s) {}
    FormatArg(bool b) : tag_(Tag::Bool), u_(b) {}
    FormatArg(float f) : tag_(Tag::Float), f_(f) {}
    FormatArg(double f) : tag_(Tag::Float), f_(static_cast<float>(f)) {}
    FormatArg(const Error& e) : tag_(Tag::Err), err_(&e) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            tag_ = Tag::Signed;
            i_ = v;
        } else {
            tag_ = Tag::Unsigned;
            u_ = v;
        }
    }

    Tag tag() const { return tag_; }
    std::string_view text() const { return text_; }
    std::int64_t i() const { return i_; }
    std::uint64_t u() const { return u_; }
    float f() const { return f_; }
    const Error& err() const { return *err_; }

private:
    Tag tag_ = Tag::Text;
    std::string_view text_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    float f_ = 0;
    const Error* err_ = nullptr;
};

std::string FormatArgs(std::string_view fmt, const FormatArg* args, std::size_t count);

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return FormatArgs(fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatArgs(fmt, list, sizeof...(A));
    }
}

}  // namespace base
