#include "support/prefault_ahead.h"
#include "support/large_buffers.h"

#include <algorithm>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace support {
namespace {

// One huge page a step: the decoder soon has pages to write to, and the
// threads share the buffer out finely.
constexpr size_t STEP_BYTES = HUGE_PAGE_BYTES;

// Clearing pages is the kernel's work and runs at memory speed on each core:
// a few threads keep well ahead of one decoder without taking the machine.
constexpr unsigned MAX_THREADS = 3;

}  // namespace

PrefaultAhead::PrefaultAhead(void* data, size_t bytes) {
    if (!data || bytes < MIN_BYTES) return;
    long const page_size = sysconf(_SC_PAGESIZE);
    uintptr_t const page = page_size > 0 ? uintptr_t(page_size) : 4096;
    auto const start = reinterpret_cast<uintptr_t>(data);
    // Whole pages only: the partial pages at either end may belong to other
    // allocations, and the decoder faults them in soon enough.
    uintptr_t const first = (start + page - 1) / page * page;
    end_ = (start + bytes) / page * page;
    if (end_ <= first) return;
    next_.store(first, std::memory_order_relaxed);
    unsigned const cores = std::max(std::thread::hardware_concurrency(), 2u);
    unsigned const count = std::min(MAX_THREADS, cores - 1);
    try {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&PrefaultAhead::populate, this);
    } catch (std::system_error const&) {
        // Fewer threads, or none: the decoder faults the rest in itself.
    }
}

void PrefaultAhead::populate() {
    while (!stop_.load(std::memory_order_relaxed)) {
        uintptr_t const at = next_.fetch_add(STEP_BYTES, std::memory_order_relaxed);
        if (at >= end_) return;
        size_t const length = std::min<uintptr_t>(STEP_BYTES, end_ - at);
        // Any refusal (an old kernel, memory running out) ends the work; the
        // decoder's own writes then fault in the rest.
        if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) {
            stop_.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

PrefaultAhead::~PrefaultAhead() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& thread : threads_) thread.join();
}

}  // namespace support
