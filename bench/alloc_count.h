// Counts every heap allocation of the program, and the bytes held and their
// peak, by replacing the global operator new. Include it in exactly one file
// of a program (a benchmark, or a test program that measures peaks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "alloc_counters.h"

namespace alloc_count_detail {
// Each block carries its size in front, so that unsized deletes can count too.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace alloc_count_detail

// GCC cannot see that the blocks below come from malloc through this very
// operator new, and warns about the pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"

void* operator new(std::size_t n) {
    using alloc_count_detail::kHeader;
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    if (const std::uint64_t limit = gAllocFailAbove.load(std::memory_order_relaxed); limit != 0 && n > limit) {
        throw std::bad_alloc();
    }
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    const std::uint64_t held = gAllocBytes.fetch_add(n, std::memory_order_relaxed) + n;
    std::uint64_t peak = gAllocPeak.load(std::memory_order_relaxed);
    while (held > peak && !gAllocPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return p + kHeader;
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms come here too (zlib's allocator in the PNG check uses them):
// a sanitizer runtime would otherwise serve them from its own heap, and the
// delete above would then read a header that is not there.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p) noexcept {
    using alloc_count_detail::kHeader;
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    gAllocBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#pragma GCC diagnostic pop
