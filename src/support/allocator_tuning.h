// How the C library's allocator serves this process. By default every
// block over 128 KiB (a preview's pixels, a decoder's rows) is a mapping of
// its own, and freed memory at the heap's top goes back to the system at
// once: each decode then faults its pages in afresh, and each unmapping
// interrupts every core the process runs on. Larger pixel buffers have a
// cache of their own (large_buffers.h); below that size the heap keeps
// and reuses what it is given back.
#pragma once

#include <cstddef>

namespace support {

// Blocks below this size come from the heap, not from mappings of their own.
constexpr std::size_t HEAP_BLOCK_LIMIT = std::size_t(2) << 20;
// Free memory kept at the top of a heap before it is given back.
constexpr std::size_t HEAP_KEPT_FREE = std::size_t(64) << 20;

// Sets both, once, before the threads start; true when the allocator took them.
bool tune_allocator();

// Gives the free memory of every heap back to the system, also what
// HEAP_KEPT_FREE lets a heap keep at its top and the free pages below blocks
// still in use, which trimming at the top never reaches: after a large
// release (leaving a big board) that is most of what was freed. Walks every
// heap; call it once after such a release, not every frame. True when
// memory was returned.
bool return_free_heap();

}  // namespace support
