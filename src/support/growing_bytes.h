// Bytes gathered as they arrive, of a size nobody announced: a transfer of
// another program's data in pieces. They live in one anonymous mapping that
// grows by remapping: the kernel moves the pages to a larger range without
// copying them, so the buffer never holds its bytes twice. A vector's
// growth copies into a new block while the old one still lives, and near
// a large limit that is the limit and a half of memory at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace support {

class GrowingBytes {
public:
    GrowingBytes() = default;
    ~GrowingBytes();
    GrowingBytes(GrowingBytes&& other) noexcept;
    GrowingBytes& operator=(GrowingBytes&& other) noexcept;
    GrowingBytes(GrowingBytes const&) = delete;
    GrowingBytes& operator=(GrowingBytes const&) = delete;

    // Adds the bytes at the end. Room doubles as it runs out, as a vector's
    // does, but never past `limit` bytes (rounded up to whole pages), which
    // the caller keeps the size within. Throws std::bad_alloc when the
    // kernel gives no more memory; the bytes held so far stay.
    void append(std::span<uint8_t const> bytes, size_t limit = SIZE_MAX);

    uint8_t const* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The bytes of address space the buffer holds.
    size_t capacity() const { return capacity_; }
    uint8_t const* begin() const { return data_; }
    uint8_t const* end() const { return data_ + size_; }
    operator std::span<uint8_t const>() const { return { data_, size_ }; }

private:
    void reserve(size_t bytes);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Equal to a plain byte vector holding the same bytes.
bool operator==(GrowingBytes const& gathered, std::vector<uint8_t> const& bytes);

}  // namespace support
