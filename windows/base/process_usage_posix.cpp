/*
 * Reads usage from /proc: it counts the entries of /proc/self/fd and /proc/self/task and converts
 * the resident page count in /proc/self/statm to KiB.
 */
#include "base/process_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace base {

namespace {

// Any error while opening or stepping returns -1, so a partial count is never reported.
long entries(const char* dir) {
    long n = 0;
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(dir, ec);
    if (ec) return -1;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return -1;
        ++n;
    }
    return n;
}

}  // namespace

ProcessUsage CurrentUsage() {
    ProcessUsage u;
    // The iterator's own descriptor is open while it counts: not the process's.
    if (long fds = entries("/proc/self/fd"); fds > 0) u.handles = fds - 1;
    u.threads = entries("/proc/self/task");
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    // The second statm field is resident pages: with 4096-byte pages, 1000 pages give 4000 KiB.
    if (statm >> size >> resident) u.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    return u;
}

}  // namespace base
