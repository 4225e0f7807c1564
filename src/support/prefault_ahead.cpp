#include "support/prefault_ahead.h"
#include "support/huge_pages.h"

#include <cstdint>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace support {
namespace {

// Two huge pages a step: small enough that the decoder soon has pages to
// write to, large enough that the thread costs little per step.
constexpr size_t STEP_BYTES = 2 * HUGE_PAGE_BYTES;

void populate(std::atomic<bool> const& stop, uintptr_t first, uintptr_t end) {
    for (uintptr_t at = first; at < end && !stop.load(std::memory_order_relaxed); at += STEP_BYTES) {
        size_t const length = std::min<uintptr_t>(STEP_BYTES, end - at);
        // Any refusal (an old kernel, memory running out) ends the work; the
        // decoder's own writes then fault in the rest.
        if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
    }
}

}  // namespace

PrefaultAhead::PrefaultAhead(void* data, size_t bytes) {
    if (!data || bytes < MIN_BYTES) return;
    long const page_size = sysconf(_SC_PAGESIZE);
    uintptr_t const page = page_size > 0 ? uintptr_t(page_size) : 4096;
    auto const start = reinterpret_cast<uintptr_t>(data);
    // Whole pages only: the partial pages at either end may belong to other
    // allocations, and the decoder faults them in soon enough.
    uintptr_t const first = (start + page - 1) / page * page;
    uintptr_t const end = (start + bytes) / page * page;
    if (end <= first) return;
    try {
        thread_ = std::thread(populate, std::cref(stop_), first, end);
    } catch (std::system_error const&) {
        // No thread to be had: the decoder faults the pages in itself.
    }
}

PrefaultAhead::~PrefaultAhead() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

}  // namespace support
