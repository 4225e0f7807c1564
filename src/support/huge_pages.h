// Large pixel buffers (a decoded 24-megapixel photo is ~100 MB) are touched
// page by page right after they are allocated. On the virtual machines we
// measure on, each 4 KiB page fault is expensive enough to dominate a decode;
// with transparent huge pages the same buffer faults in 2 MiB steps.
//
// The kernel gives huge pages to memory advised with MADV_HUGEPAGE. Pixel
// buffers get advised mappings from their own allocator (large_buffers.h);
// plain byte vectors, such as whole files read for decoding, are allocated
// through the helper below, which advises them before anything touches
// them. Nothing else of the process (and nothing of the programs it starts)
// is tuned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/large_buffers.h"

namespace support {

// A zero-filled buffer of `bytes`. From HUGE_PAGE_BYTES up, its memory is
// advised for transparent huge pages before the zero fill first touches it,
// and its capacity is rounded so that the allocator's own mapping is a whole
// number of huge pages (the kernel then places it on a 2 MiB boundary).
// Throws std::bad_alloc like any vector.
std::vector<uint8_t> allocate_huge_page_buffer(size_t bytes);

// Advises the pages [data, data + bytes) overlaps for transparent huge
// pages; a no-op below HUGE_PAGE_BYTES or where the kernel refuses.
void advise_huge_pages(void const* data, size_t bytes);

}  // namespace support
