// The first write to each page of a fresh buffer is a fault in which the
// kernel clears the page; for a 100 MB decode that clearing costs about a
// third of the decode itself. A `PrefaultAhead` held while a decoder fills a
// buffer has a few threads fault the pages in, front to back, ahead of the
// decoder's writes, so the clearing overlaps with decoding instead of adding
// to it. Where the kernel cannot populate pages on request it does nothing,
// and the decoder's own writes fault the pages in as before.
//
// The contents of the buffer are never changed by it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace support {

class PrefaultAhead {
public:
    // Buffers smaller than this are not worth a thread.
    static constexpr size_t MIN_BYTES = size_t(8) << 20;

    PrefaultAhead(void* data, size_t bytes);
    ~PrefaultAhead();
    PrefaultAhead(PrefaultAhead const&) = delete;
    PrefaultAhead& operator=(PrefaultAhead const&) = delete;

private:
    void populate();

    std::atomic<bool> stop_ { false };
    std::atomic<uintptr_t> next_ { 0 };
    uintptr_t end_ { 0 };
    std::vector<std::thread> threads_;
};

}  // namespace support
