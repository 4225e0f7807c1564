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

#include <chrono>
#include <cstddef>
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

}  // namespace support
