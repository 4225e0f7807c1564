// Byte buffers for decoded pixels. A decoder writes every byte of its output,
// so the buffer is handed out without the zero fill a std::vector would do:
// on a fresh 100 MB buffer that fill touches every page before the decoder
// does, and the kernel's clearing of those pages can then no longer overlap
// with decoding.
//
// `PixelBytes` is a std::vector whose `resize(n)` and `PixelBytes(n)` leave
// the new bytes uninitialised; give a value (`resize(n, 0)`) where zeros are
// meant. Copies, `assign` and `insert` behave as for any vector. Buffers of
// HUGE_PAGE_BYTES and more come from the large-buffer cache, previews'
// sizes from the slab pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/large_buffers.h"

namespace support {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;

    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(DefaultInitAllocator<U> const&) noexcept {}

    T* allocate(std::size_t count) {
        std::size_t const bytes = count * sizeof(T);
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        if (bytes >= HUGE_PAGE_BYTES) return static_cast<T*>(LargeBufferCache::shared().allocate(bytes));
        if (SlabPool::serves(bytes)) return static_cast<T*>(SlabPool::shared().allocate(bytes));
        return std::allocator<T>::allocate(count);
    }
    void deallocate(T* data, std::size_t count) noexcept {
        std::size_t const bytes = count * sizeof(T);
        if (bytes >= HUGE_PAGE_BYTES) LargeBufferCache::shared().release(data, bytes);
        else if (SlabPool::serves(bytes)) SlabPool::shared().release(data, bytes);
        else std::allocator<T>::deallocate(data, count);
    }

    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        std::construct_at(place, std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(DefaultInitAllocator<T> const&, DefaultInitAllocator<U> const&) noexcept {
    return true;
}

using PixelBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// Equal to a plain byte vector holding the same bytes.
inline bool operator==(PixelBytes const& pixels, std::vector<uint8_t> const& bytes) {
    return std::equal(pixels.begin(), pixels.end(), bytes.begin(), bytes.end());
}

}  // namespace support
