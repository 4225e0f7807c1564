/*
 * Passes the two limits to glibc, whose mmap threshold then stops adjusting itself, and trims its
 * heaps on request.
 */
#include "support/allocator_tuning.h"

#include <malloc.h>

namespace support {

bool tune_allocator() {
    bool const blocks = mallopt(M_MMAP_THRESHOLD, int(HEAP_BLOCK_LIMIT)) == 1;
    bool const kept = mallopt(M_TRIM_THRESHOLD, int(HEAP_KEPT_FREE)) == 1;
    return blocks && kept;
}

bool return_free_heap() { return malloc_trim(0) == 1; }

}  // namespace support
