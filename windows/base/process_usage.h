// What the process holds right now, for soak tests that compare a start with an
// end: open handles (file descriptors on POSIX), threads and resident memory.
#pragma once

namespace base {

struct ProcessUsage {
    long handles = -1;      // open handles or descriptors; -1 when unknown
    long threads = -1;      // threads of this process; -1 when unknown
    long residentKiB = -1;  // resident set (working set on Windows); -1 when unknown
};

ProcessUsage CurrentUsage();

}  // namespace base
