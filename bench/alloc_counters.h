// The counters that alloc_count.h keeps, for files of a program that read or
// set them without being the one file that replaces operator new.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<std::uint64_t> gAllocs{0};
// Bytes allocated through operator new and not yet freed, and the most held
// at once since the last resetAllocPeak().
inline std::atomic<std::uint64_t> gAllocBytes{0};
inline std::atomic<std::uint64_t> gAllocPeak{0};

inline void resetAllocPeak() { gAllocPeak.store(gAllocBytes.load()); }
// When not 0, a single request above this many bytes fails as when memory is
// exhausted (tests of what code does without memory).
inline std::atomic<std::uint64_t> gAllocFailAbove{0};
