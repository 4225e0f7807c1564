// Large pixel buffers (a decoded 24-megapixel photo is ~100 MB) are touched
// page by page right after they are allocated. On the virtual machines we
// measure on, each 4 KiB page fault is expensive enough to dominate a decode;
// with transparent huge pages the same buffer faults in 2 MiB steps.
//
// glibc only asks for huge pages when its `glibc.malloc.hugetlb` tunable is
// set, and tunables are read once at process start, so the program restarts
// itself once with the tunable added to its environment. The restarted
// process puts its environment back as the program found it, so nothing of
// this tuning reaches the programs it starts.
#pragma once

namespace support {

// Re-executes the current program with the malloc huge-page tunable when it
// is not set yet. Returns only when no restart happened (already set, or the
// restart failed: the program then simply runs without the tunable).
void restart_with_huge_pages(char** argv);

}  // namespace support
