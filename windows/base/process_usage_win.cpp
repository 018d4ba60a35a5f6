/*
 * Fills ProcessUsage on Windows. Threads come from a Toolhelp thread snapshot, handles from
 * GetProcessHandleCount, and the working set from K32GetProcessMemoryInfo, in KiB. A field whose
 * call fails stays -1.
 */
#include "base/process_usage.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

namespace base {

namespace {

// The snapshot handle, closed on every way out.
class Snapshot {
public:
    explicit Snapshot(HANDLE h) : h_(h) {}
    ~Snapshot() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // Copying is deleted so that two destructors never close the same handle.
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

long threadCount() {
    const DWORD self = GetCurrentProcessId();
    Snapshot snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snap.get() == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    long n = 0;
    // A thread snapshot lists the threads of every process, so entries are counted only when their
    // owner is this process.
    for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te)) {
        if (te.th32OwnerProcessID == self) ++n;
    }
    return n;
}

}  // namespace

ProcessUsage CurrentUsage() {
    ProcessUsage u;
    u.threads = threadCount();  // first: its snapshot handle is closed again before the count
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) u.handles = static_cast<long>(handles);
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        u.residentKiB = static_cast<long>(pmc.WorkingSetSize / 1024);
    return u;
}

}  // namespace base
