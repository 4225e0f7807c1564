#include "support/large_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

namespace support {
namespace {

// Whole huge pages, at least one; `bytes` is at most half the address space.
size_t whole_huge_pages(size_t bytes) noexcept {
    return std::max((bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES, size_t(1)) * HUGE_PAGE_BYTES;
}

size_t mapping_bytes(size_t bytes) {
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    return whole_huge_pages(bytes);
}

// A fresh mapping of `bytes` (a whole number of huge pages) on a 2 MiB
// boundary, so that the kernel can back all of it with huge pages.
void* map_aligned(size_t bytes) {
    size_t const padded = bytes + HUGE_PAGE_BYTES;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto const start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t const aligned = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    if (aligned > start) ::munmap(raw, aligned - start);
    uintptr_t const end = aligned + bytes;
    if (start + padded > end) ::munmap(reinterpret_cast<void*>(end), start + padded - end);
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// A kept mapping serves a request at most this much larger than it needs,
// so a small preview does not hold on to a whole photo's memory.
bool close_enough(size_t kept, size_t wanted) { return kept >= wanted && kept - wanted <= wanted / 4; }

}  // namespace

LargeBufferCache::LargeBufferCache(size_t kept_bytes_limit) : kept_bytes_limit_(kept_bytes_limit) {
    kept_.reserve(MAX_KEPT_COUNT);
}

LargeBufferCache::~LargeBufferCache() {
    for (Mapping const& mapping : kept_) ::munmap(mapping.data, mapping.bytes);
}

LargeBufferCache& LargeBufferCache::shared() {
    // Never destroyed: pixel buffers in other static objects may be freed
    // after this one would have been.
    static auto* cache = new LargeBufferCache(DEFAULT_KEPT_BYTES);
    return *cache;
}

void* LargeBufferCache::allocate(size_t bytes) {
    size_t const wanted = mapping_bytes(bytes);
    {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (close_enough(it->bytes, wanted) && (best == kept_.end() || it->bytes < best->bytes)) best = it;
        if (best != kept_.end()) {
            Mapping const mapping = *best;
            in_use_.emplace(mapping.data, mapping.bytes);
            kept_.erase(best);
            kept_bytes_ -= mapping.bytes;
            return mapping.data;
        }
    }
    void* data = map_aligned(wanted);
    try {
        std::lock_guard lock(mutex_);
        in_use_.emplace(data, wanted);
    } catch (...) {
        ::munmap(data, wanted);
        throw;
    }
    return data;
}

void LargeBufferCache::release(void* data, size_t bytes) noexcept {
    if (!data) return;
    std::lock_guard lock(mutex_);
    auto const found = in_use_.find(data);
    size_t const size = found != in_use_.end() ? found->second : whole_huge_pages(bytes);
    if (found != in_use_.end()) in_use_.erase(found);
    if (size > kept_bytes_limit_) {
        ::munmap(data, size);
        return;
    }
    if (kept_.size() == MAX_KEPT_COUNT) evict_oldest();
    // The pages stay as they are, so the next buffer is written without a
    // single fault.
    kept_.push_back({ data, size, Clock::now() });   // never grows: room was reserved
    kept_bytes_ += size;
    while (kept_bytes_ > kept_bytes_limit_) evict_oldest();
}

void LargeBufferCache::evict_oldest() {
    ::munmap(kept_.front().data, kept_.front().bytes);
    kept_bytes_ -= kept_.front().bytes;
    kept_.erase(kept_.begin());
}

std::optional<LargeBufferCache::Clock::time_point> LargeBufferCache::release_idle(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    while (!kept_.empty() && now - kept_.front().released_at >= KEEP_IDLE_FOR) evict_oldest();
    if (kept_.empty()) return std::nullopt;
    return kept_.front().released_at + KEEP_IDLE_FOR;
}

size_t LargeBufferCache::kept_bytes() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

size_t LargeBufferCache::kept_count() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

}  // namespace support

namespace support {
namespace {

// Class k holds (4 + k % 4) / 4 × 2^(k / 4) × MIN_SLAB_BYTES.
size_t class_bytes(size_t size_class) {
    return SlabPool::MIN_SLAB_BYTES / 4 * (4 + size_class % 4) << (size_class / 4);
}

size_t class_of(size_t bytes) {
    size_t size_class = 0;
    while (class_bytes(size_class) < bytes) ++size_class;
    return size_class;
}

uint32_t slots_of_class(size_t size_class) { return uint32_t(SlabPool::SLAB_BYTES / class_bytes(size_class)); }

uint32_t all_slots_free(size_t size_class) {
    uint32_t const slots = slots_of_class(size_class);
    return slots >= 32 ? ~uint32_t(0) : (uint32_t(1) << slots) - 1;
}

}  // namespace

static_assert(SlabPool::SLAB_BYTES / SlabPool::MIN_SLAB_BYTES <= 32, "a slab's slots fit one bit mask");

SlabPool::~SlabPool() {
    for (auto const& [base, slab] : slabs_) ::munmap(reinterpret_cast<void*>(base), SLAB_BYTES);
}

SlabPool& SlabPool::shared() {
    // Never destroyed, like the large-buffer cache.
    static auto* pool = new SlabPool();
    return *pool;
}

size_t SlabPool::slot_bytes(size_t bytes) { return class_bytes(class_of(bytes)); }

void* SlabPool::allocate(size_t bytes) {
    size_t const size_class = class_of(bytes);
    std::lock_guard lock(mutex_);
    auto& room = with_room_[size_class];
    if (room.empty()) {
        // Room for every slab of the class, so that a release never allocates.
        room.reserve(class_slabs_[size_class] + 1);
        uintptr_t base = 0;
        if (!empty_.empty()) {
            // An empty slab of any class is cut into slots of this one.
            base = empty_.front();
            Slab& slab = slabs_.at(base);
            auto& old_room = with_room_[slab.size_class];
            old_room.erase(std::find(old_room.begin(), old_room.end(), base));
            --class_slabs_[slab.size_class];
            slab = Slab { uint32_t(size_class), 0, all_slots_free(size_class) };
        } else {
            base = reinterpret_cast<uintptr_t>(map_aligned(SLAB_BYTES));
            try {
                empty_.reserve(MAX_EMPTY_SLABS + 1);
                slabs_.emplace(base, Slab { uint32_t(size_class), 0, all_slots_free(size_class) });
            } catch (...) {
                ::munmap(reinterpret_cast<void*>(base), SLAB_BYTES);
                throw;
            }
            empty_.push_back(base);
        }
        ++class_slabs_[size_class];
        room.push_back(base);
    }
    uintptr_t const base = room.back();
    Slab& slab = slabs_.at(base);
    int const slot = std::countr_zero(slab.free_slots);
    slab.free_slots &= ~(uint32_t(1) << slot);
    if (slab.used++ == 0) empty_.erase(std::find(empty_.begin(), empty_.end(), base));
    if (slab.free_slots == 0) room.pop_back();
    return reinterpret_cast<void*>(base + size_t(slot) * class_bytes(size_class));
}

void SlabPool::release(void* data, size_t) noexcept {
    if (!data) return;
    auto const address = reinterpret_cast<uintptr_t>(data);
    uintptr_t const base = address / SLAB_BYTES * SLAB_BYTES;
    std::lock_guard lock(mutex_);
    auto const found = slabs_.find(base);
    if (found == slabs_.end()) return;
    Slab& slab = found->second;
    size_t const slot = (address - base) / class_bytes(slab.size_class);
    auto& room = with_room_[slab.size_class];
    if (slab.free_slots == 0) room.push_back(base);   // never grows: room was reserved
    slab.free_slots |= uint32_t(1) << slot;
    if (--slab.used > 0) return;
    empty_.push_back(base);   // never grows: room was reserved
    if (empty_.size() > MAX_EMPTY_SLABS) drop_slab(empty_.front());
}

void SlabPool::drop_slab(uintptr_t base) noexcept {
    size_t const size_class = slabs_.at(base).size_class;
    auto& room = with_room_[size_class];
    room.erase(std::find(room.begin(), room.end(), base));
    --class_slabs_[size_class];
    empty_.erase(std::find(empty_.begin(), empty_.end(), base));
    slabs_.erase(base);
    ::munmap(reinterpret_cast<void*>(base), SLAB_BYTES);
}

size_t SlabPool::slab_count() const {
    std::lock_guard lock(mutex_);
    return slabs_.size();
}

size_t SlabPool::empty_slab_count() const {
    std::lock_guard lock(mutex_);
    return empty_.size();
}

}  // namespace support
