// Shared by the fuzz targets: a property check that stops the run with a
// message (libFuzzer then keeps the input as a crash artifact).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz: property failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

inline std::string_view text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace fuzz

#define FUZZ_EXPECT(cond) \
    do { \
        if (!(cond)) ::fuzz::failed(#cond, __FILE__, __LINE__); \
    } while (0)
