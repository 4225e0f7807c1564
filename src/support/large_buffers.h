// Memory for large pixel buffers. A decoded photo or a working preview is
// tens of megabytes, and on the machines we measure on the first touch of
// fresh memory costs as much as decoding into it. Every buffer of
// HUGE_PAGE_BYTES and more therefore gets its own mapping, aligned to 2 MiB
// and advised for transparent huge pages, and a released mapping is kept for
// the next buffer of about its size: an import of many similar pictures
// faults its pixels in once, not once a picture.
//
// No more than a fixed total is kept (nor more than MAX_KEPT_COUNT
// mappings; the oldest goes first), and a mapping left unused for
// KEEP_IDLE_FOR goes back to the kernel at the next `release_idle`: after an
// import the memory is returned, not held for good.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace support {

inline constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

class LargeBufferCache {
public:
    // What the whole program keeps at most: two 24-megapixel decodes.
    static constexpr size_t DEFAULT_KEPT_BYTES = size_t(256) << 20;

    static constexpr size_t MAX_KEPT_COUNT = 16;
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration KEEP_IDLE_FOR = std::chrono::seconds(10);

    explicit LargeBufferCache(size_t kept_bytes_limit);
    ~LargeBufferCache();
    LargeBufferCache(LargeBufferCache const&) = delete;
    LargeBufferCache& operator=(LargeBufferCache const&) = delete;

    // The cache every PixelBytes of HUGE_PAGE_BYTES and more comes from.
    // It lives as long as the process, so buffers freed during exit are safe.
    static LargeBufferCache& shared();

    // At least `bytes` of writable memory, 2 MiB aligned, with unspecified
    // contents: a kept mapping of about that size when there is one.
    // Throws std::bad_alloc when the kernel has no memory to give.
    void* allocate(size_t bytes);
    // Takes back what `allocate(bytes)` gave.
    void release(void* data, size_t bytes) noexcept;

    // Unmaps every mapping kept unused for KEEP_IDLE_FOR by `now`; the time
    // the next kept one will have been, if any is left.
    std::optional<Clock::time_point> release_idle(Clock::time_point now);

    size_t kept_bytes() const;
    size_t kept_count() const;

private:
    struct Mapping {
        void* data;
        size_t bytes;
        Clock::time_point released_at;
    };

    void evict_oldest();

    size_t const kept_bytes_limit_;
    mutable std::mutex mutex_;
    std::vector<Mapping> kept_;   // oldest first
    size_t kept_bytes_ { 0 };
    std::unordered_map<void*, size_t> in_use_;   // mapping sizes of what was handed out
};

// Memory for mid-sized pixel buffers, from MIN_SLAB_BYTES up to
// MAX_SLAB_BYTES: the previews a board keeps one of per picture. Each comes
// from a slot of a 2 MiB slab advised for transparent huge pages, so that
// ten thousand previews fault their memory in a few thousand huge steps
// instead of half a million small ones, and a freed slot serves the next
// preview of its size class without a fault at all.
//
// Sizes are rounded up to a class a quarter of a power of two apart, so a
// slot wastes less than a fifth of itself. A slab whose slots are all free
// is kept for reuse by any class while at most MAX_EMPTY_SLABS are, and
// unmapped beyond.
class SlabPool {
public:
    static constexpr size_t MIN_SLAB_BYTES = size_t(64) << 10;
    static constexpr size_t MAX_SLAB_BYTES = size_t(512) << 10;
    static constexpr size_t SLAB_BYTES = HUGE_PAGE_BYTES;
    static constexpr size_t MAX_EMPTY_SLABS = 8;
    // 64, 80, 96, 112, 128, 160, … 448, 512 KiB.
    static constexpr size_t CLASS_COUNT = 13;

    SlabPool() = default;
    ~SlabPool();
    SlabPool(SlabPool const&) = delete;
    SlabPool& operator=(SlabPool const&) = delete;

    // The pool every PixelBytes of MIN_SLAB_BYTES up to MAX_SLAB_BYTES comes
    // from; it lives as long as the process.
    static SlabPool& shared();

    // Whether a buffer of `bytes` is served here.
    static constexpr bool serves(size_t bytes) { return bytes >= MIN_SLAB_BYTES && bytes <= MAX_SLAB_BYTES; }
    // The bytes of the slot a buffer of `bytes` (within the served range) gets.
    static size_t slot_bytes(size_t bytes);

    // At least `bytes` (a size `serves`) of writable memory with unspecified
    // contents. Throws std::bad_alloc when the kernel has no memory to give.
    void* allocate(size_t bytes);
    // Takes back what `allocate(bytes)` gave; the slot's class is the slab's own.
    void release(void* data, size_t bytes) noexcept;

    size_t slab_count() const;
    size_t empty_slab_count() const;

private:
    struct Slab {
        uint32_t size_class;
        uint32_t used;
        uint32_t free_slots;   // a bit per slot, set while the slot is free
    };

    void drop_slab(uintptr_t base) noexcept;

    mutable std::mutex mutex_;
    std::unordered_map<uintptr_t, Slab> slabs_;                 // by base address
    std::array<std::vector<uintptr_t>, CLASS_COUNT> with_room_;   // slabs of each class with a free slot
    std::array<size_t, CLASS_COUNT> class_slabs_ {};
    std::vector<uintptr_t> empty_;   // slabs with every slot free, oldest first
};

}  // namespace support
