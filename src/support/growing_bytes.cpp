/*
 * Gathers bytes of unknown total length in one contiguous anonymous mapping. append works out the
 * room needed and has reserve round it to whole pages and map or remap them. Growing may move the
 * block, so pointers into it hold only until the next append.
 */
#include "support/growing_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace support {
namespace {

size_t page_bytes() {
    static size_t const bytes = size_t(::sysconf(_SC_PAGESIZE));
    return bytes;
}

// Whole pages of at least `bytes`; std::bad_alloc past what a size holds.
size_t whole_pages(size_t bytes) {
    size_t const page = page_bytes();
    // Keeps the sum below from wrapping; with 4096-byte pages, 5000 becomes 8192.
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

}  // namespace

GrowingBytes::~GrowingBytes() {
    if (data_) ::munmap(data_, capacity_);
}

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
    if (this == &other) return *this;
    if (data_) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void GrowingBytes::append(std::span<uint8_t const> bytes, size_t limit) {
    if (bytes.empty()) return;
    if (bytes.size() > SIZE_MAX - size_) throw std::bad_alloc();
    size_t const needed = size_ + bytes.size();
    if (needed > capacity_) {
        size_t const doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        // The limit caps only the doubling, never the bytes needed: with 4096 held and a limit of
        // 6000, needing 5000 asks for 6000, while needing 7000 asks for 7000.
        reserve(std::max(needed, std::min(doubled, limit)));
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ = needed;
}

void GrowingBytes::reserve(size_t bytes) {
    size_t const wanted = whole_pages(bytes);
    if (!data_) {
        void* fresh = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(fresh);
    } else {
        // The pages move with their contents; nothing is copied.
        void* moved = ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
        // A failed mremap leaves the old mapping and the members as they were, so the bytes
        // gathered so far stay readable.
        if (moved == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(moved);
    }
    capacity_ = wanted;
}

// Equal means same length and same bytes; spare capacity plays no part.
bool operator==(GrowingBytes const& gathered, std::vector<uint8_t> const& bytes) {
    return std::equal(gathered.begin(), gathered.end(), bytes.begin(), bytes.end());
}

}  // namespace support
