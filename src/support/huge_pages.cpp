#include "support/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace support {
namespace {

// glibc serves a large request with its own mapping: the request plus its
// chunk header, rounded up to 16 bytes and then to whole pages. A request
// this much below a multiple of 2 MiB maps exactly that multiple.
constexpr size_t ALLOCATOR_HEADER_BYTES = sizeof(size_t) * 3;

size_t page_bytes() {
    static size_t const size = [] {
        long const page = sysconf(_SC_PAGESIZE);
        return page > 0 ? size_t(page) : size_t(4096);
    }();
    return size;
}

}  // namespace

void advise_huge_pages(void const* data, size_t bytes) {
    if (!data || bytes < HUGE_PAGE_BYTES) return;
    size_t const page = page_bytes();
    auto const start = reinterpret_cast<uintptr_t>(data);
    // Every page the buffer overlaps, the first one too: it holds the
    // allocator's header, and leaving it out would split the mapping so that
    // the first 2 MiB of the buffer could only get small pages (512 faults
    // instead of one). The advice changes no contents, so pages shared with
    // other allocations come to no harm.
    uintptr_t const first = start / page * page;
    uintptr_t const end = (start + bytes + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::vector<uint8_t> allocate_huge_page_buffer(size_t bytes) {
    std::vector<uint8_t> buffer;
    if (bytes < HUGE_PAGE_BYTES) {
        buffer.resize(bytes);
        return buffer;
    }
    size_t capacity = bytes;
    if (bytes <= SIZE_MAX - HUGE_PAGE_BYTES - ALLOCATOR_HEADER_BYTES)
        capacity = (bytes + ALLOCATOR_HEADER_BYTES + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES -
                   ALLOCATOR_HEADER_BYTES;
    buffer.reserve(capacity);
    advise_huge_pages(buffer.data(), capacity);
    buffer.resize(bytes);
    return buffer;
}

}  // namespace support
