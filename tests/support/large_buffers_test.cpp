// The large-buffer cache: released mappings serve later buffers of about
// their size, the total kept stays under its limit, and buffers handed out
// at once never share memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/large_buffers.h"
#include "support/pixel_bytes.h"

namespace {

using support::HUGE_PAGE_BYTES;
using support::LargeBufferCache;
using support::SlabPool;

constexpr size_t MB = size_t(1) << 20;

bool aligned(void const* data) { return reinterpret_cast<uintptr_t>(data) % HUGE_PAGE_BYTES == 0; }

// Every case starts from a cache that holds just one 8 MB mapping, so the address of the second
// buffer tells whether that mapping was reused. The window is open at 6 MB and closed at 8 MB: 6
// MB + 1 gets the mapping back, while exactly 6 MB and 8 MB + 1 do not.
TEST(LargeBufferCache, AReleasedMappingServesRequestsOfAboutItsSize) {
    struct Case {
        char const* name;
        size_t request;
        bool reused;
    } const cases[] = {
        { "the same size", 8 * MB, true },
        { "a size that rounds to it", 7 * MB + 1, true },
        { "a quarter smaller", 6 * MB + 1, true },
        { "more than a quarter smaller", 6 * MB, false },
        { "a small buffer", 1, false },
        { "a larger one", 8 * MB + 1, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBufferCache cache(64 * MB);
        void* first = cache.allocate(8 * MB);
        ASSERT_TRUE(aligned(first));
        // The old contents differ from the 0x33 written later, so a reused mapping that kept its
        // former bytes would show.
        std::memset(first, 0x5a, 8 * MB);
        cache.release(first, 8 * MB);
        EXPECT_EQ(cache.kept_bytes(), 8 * MB);

        void* second = cache.allocate(c.request);
        EXPECT_TRUE(aligned(second));
        // On a miss the first mapping is still held by the cache, so a new one cannot have the
        // same address and the comparison holds in both directions.
        EXPECT_EQ(second == first, c.reused);
        // A hit takes the mapping out of the cache, leaving none; a miss leaves it there.
        EXPECT_EQ(cache.kept_count(), c.reused ? 0u : 1u);
        // Whatever it held before, the buffer keeps what is written now.
        std::memset(second, 0x33, c.request);
        auto const* bytes = static_cast<uint8_t const*>(second);
        EXPECT_EQ(bytes[0], 0x33);
        EXPECT_EQ(bytes[c.request - 1], 0x33);
        // The size handed back is the one asked for, even when the mapping behind it is larger, as
        // with 6 MB + 1 served from 8 MB.
        cache.release(second, c.request);
    }
}

TEST(LargeBufferCache, KeepsNoMoreThanItsLimitDroppingTheOldestFirst) {
    LargeBufferCache cache(8 * MB);
    void* buffers[3];
    // The three are held together before any is released; otherwise one mapping could serve
    // several requests and the addresses would not differ.
    for (void*& buffer : buffers) buffer = cache.allocate(4 * MB);
    // Released in order, so buffers[0] is the oldest. The third release would bring the total to
    // 12 MB against a limit of 8 MB, which costs the cache that first mapping.
    for (void* buffer : buffers) cache.release(buffer, 4 * MB);
    EXPECT_EQ(cache.kept_count(), 2u);
    EXPECT_EQ(cache.kept_bytes(), 8 * MB);
    // The two newest are kept: asking for them gets them back, newest first
    // or not, but never the first one, whose mapping is gone.
    void* a = cache.allocate(4 * MB);
    void* b = cache.allocate(4 * MB);
    EXPECT_TRUE((a == buffers[1] && b == buffers[2]) || (a == buffers[2] && b == buffers[1]));
    // Filling the cache up to its 8 MB again lets the next check show two things: the 10 MB
    // mapping was not kept, and it pushed nothing out.
    cache.release(a, 4 * MB);
    cache.release(b, 4 * MB);

    // A mapping larger than the whole limit is never kept.
    void* huge = cache.allocate(10 * MB);
    cache.release(huge, 10 * MB);
    EXPECT_EQ(cache.kept_bytes(), 8 * MB);

    // A limit of 1024 MB has room for 512 mappings of 2 MB, so here the limit on the count is the
    // one meant to be reached.
    LargeBufferCache counted(1024 * MB);
    std::vector<void*> many;
    for (size_t i = 0; i < LargeBufferCache::MAX_KEPT_COUNT + 3; ++i) many.push_back(counted.allocate(2 * MB));
    for (void* buffer : many) counted.release(buffer, 2 * MB);
    EXPECT_EQ(counted.kept_count(), LargeBufferCache::MAX_KEPT_COUNT);
}

// The time is an argument of release_idle, so the test passes moments in the future instead of
// waiting. The answer is when the next kept mapping falls due, or nothing once none is left.
TEST(LargeBufferCache, MappingsLeftIdleGoBackToTheSystem) {
    using Clock = LargeBufferCache::Clock;
    LargeBufferCache cache(64 * MB);
    EXPECT_FALSE(cache.release_idle(Clock::now()).has_value()) << "nothing kept";
    void* older = cache.allocate(4 * MB);
    void* newer = cache.allocate(6 * MB);
    cache.release(older, 4 * MB);
    // Taken after the older release and before the newer one, so it splits the two idle periods.
    auto const between = Clock::now();
    // Lets the clock move on, so the newer mapping is stamped strictly later than `between`; the
    // EXPECT_GT below depends on that.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cache.release(newer, 6 * MB);

    auto const first_due = cache.release_idle(between);
    ASSERT_TRUE(first_due.has_value());
    EXPECT_LE(*first_due, between + LargeBufferCache::KEEP_IDLE_FOR);
    EXPECT_EQ(cache.kept_count(), 2u) << "nothing idle long enough yet";

    // The older one has been idle long enough, the newer one not yet.
    auto const second_due = cache.release_idle(between + LargeBufferCache::KEEP_IDLE_FOR);
    ASSERT_TRUE(second_due.has_value());
    EXPECT_GT(*second_due, between + LargeBufferCache::KEEP_IDLE_FOR);
    // The sizes differ so that the total names the survivor: 6 MB left means the 4 MB mapping
    // went.
    EXPECT_EQ(cache.kept_bytes(), 6 * MB);
    // The due time is inclusive: a call at exactly that moment drops the mapping.
    EXPECT_FALSE(cache.release_idle(*second_due).has_value());
    EXPECT_EQ(cache.kept_count(), 0u);
}

TEST(LargeBufferCache, BuffersInUseAtOnceNeverShareMemory) {
    LargeBufferCache cache(32 * MB);
    // Each thread fills its buffer with its own mark, yields so others can run, then looks for
    // foreign bytes. Marks start at 1, so zeroed memory counts as wrong too.
    auto worker = [&cache](uint8_t mark, size_t& wrong) {
        for (int round = 0; round < 40; ++round) {
            // Sizes cycle through 2 to 6 MB plus a small odd part per thread, so threads compete
            // for mappings of similar size. Mark 1 in round 0 gives (0 + 1) % 5 = 1, hence 3 MB +
            // 4097 bytes.
            size_t const bytes = (2 + size_t((round * 7 + mark) % 5)) * MB + size_t(mark) * 4097;
            auto* data = static_cast<uint8_t*>(cache.allocate(bytes));
            std::memset(data, mark, bytes);
            std::this_thread::yield();
            for (size_t i = 0; i < bytes; i += 4096) wrong += data[i] != mark;
            // The stride of 4096 can step over the last byte, so it is checked separately.
            wrong += data[bytes - 1] != mark;
            cache.release(data, bytes);
        }
    };
    std::vector<size_t> wrong(4, 0);
    std::vector<std::thread> threads;
    // std::thread copies its arguments, hence std::ref. The vector already has its final size, so
    // the references stay valid, and each thread writes only its own counter.
    for (size_t t = 0; t < wrong.size(); ++t) threads.emplace_back(worker, uint8_t(t + 1), std::ref(wrong[t]));
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    EXPECT_LE(cache.kept_bytes(), 32 * MB);
}

TEST(LargeBufferCache, LargePixelBuffersComeFromTheSharedCache) {
    LargeBufferCache& shared = LargeBufferCache::shared();
    uint8_t const* first = nullptr;
    {
        support::PixelBytes pixels(5 * MB);
        // The address outlives the buffer, but it is only compared afterwards, never read through.
        first = pixels.data();
        EXPECT_TRUE(aligned(first));
    }
    // Freed, then handed to the next buffer of its size.
    support::PixelBytes again(5 * MB);
    EXPECT_EQ(again.data(), first);
    // Small buffers are ordinary allocations.
    std::size_t const kept = shared.kept_count();
    { support::PixelBytes small(1000); }
    EXPECT_EQ(shared.kept_count(), kept);
}

constexpr size_t KB = size_t(1) << 10;

// The steps are a quarter of the power of two below: 64 KB + 1 goes to 64 + 16 = 80 KB, and 257 KB
// to 256 + 64 = 320 KB. 200,000 bytes is just over 195 KB, past the 192 KB class, so it takes 224
// KB. Both ends of the served range, 64 KB and 512 KB, are included.
TEST(SlabPool, RoundsSizesUpToAClassAQuarterStepApart) {
    struct Case {
        size_t bytes;
        bool served;
        size_t slot;
    } const cases[] = {
        { 64 * KB - 1, false, 0 },   { 64 * KB, true, 64 * KB },      { 64 * KB + 1, true, 80 * KB },
        { 256 * 192 * 4, true, 192 * KB }, { 200'000, true, 224 * KB }, { 256 * KB, true, 256 * KB },
        { 257 * KB, true, 320 * KB }, { 512 * KB, true, 512 * KB },    { 512 * KB + 1, false, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SlabPool::serves(c.bytes), c.served);
        // The slot of 0 in the refused rows is only a filler and is not compared.
        if (c.served) {
            EXPECT_EQ(SlabPool::slot_bytes(c.bytes), c.slot);
        }
    }
}

TEST(SlabPool, AFreedSlotServesTheNextBufferOfItsClassFromTheSameSlab) {
    SlabPool pool;
    std::vector<void*> held;
    for (int i = 0; i < 12; ++i) held.push_back(pool.allocate(196'608));
    // Ten 192 KiB slots fit one 2 MiB slab.
    EXPECT_EQ(pool.slab_count(), 2u);
    for (void* data : held) EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % (16 * KB), 0u);
    void* const freed = held[3];
    pool.release(freed, 196'608);
    // 190,000 bytes is about 185.5 KB, above the 160 KB class, so it rounds up to 192 KB like the
    // slot just freed.
    EXPECT_EQ(pool.allocate(190'000), freed) << "a size of the same class";
    EXPECT_EQ(pool.slab_count(), 2u);
    // Another class never shares a slab with it.
    void* const other = pool.allocate(64 * KB);
    EXPECT_EQ(pool.slab_count(), 3u);
    pool.release(other, 64 * KB);
    // held[3] is in use again through the 190,000-byte request, so this loop frees each slot once.
    // The size given for it differs from the one requested, but its class is the same.
    for (void* data : held) pool.release(data, 196'608);
    EXPECT_EQ(pool.slab_count(), pool.empty_slab_count());
}

TEST(SlabPool, KeepsNoMoreThanItsLimitOfEmptySlabs) {
    SlabPool pool;
    std::vector<void*> held;
    size_t const slabs = SlabPool::MAX_EMPTY_SLABS + 6;
    // Four 512 KB slots fill a 2 MB slab, so this makes exactly `slabs` full slabs.
    for (size_t i = 0; i < slabs * 4; ++i) held.push_back(pool.allocate(512 * KB));
    EXPECT_EQ(pool.slab_count(), slabs);
    EXPECT_EQ(pool.empty_slab_count(), 0u);
    for (void* data : held) pool.release(data, 512 * KB);
    EXPECT_EQ(pool.slab_count(), SlabPool::MAX_EMPTY_SLABS);
    EXPECT_EQ(pool.empty_slab_count(), SlabPool::MAX_EMPTY_SLABS);
    // A kept slab serves any class once it is empty.
    for (size_t i = 0; i < 32; ++i) EXPECT_NE(pool.allocate(64 * KB), nullptr);
    // 32 slots of 64 KB fill exactly one 2 MB slab, so one empty slab changes class and no new one
    // is made.
    EXPECT_EQ(pool.slab_count(), SlabPool::MAX_EMPTY_SLABS);
    EXPECT_EQ(pool.empty_slab_count(), SlabPool::MAX_EMPTY_SLABS - 1);
}

TEST(SlabPool, BuffersInUseAtOnceNeverShareMemory) {
    SlabPool pool;
    auto worker = [&pool](uint8_t mark, size_t& wrong) {
        std::vector<std::pair<uint8_t*, size_t>> live;
        for (int round = 0; round < 400; ++round) {
            // Spreads sizes from 64 KB to one byte under 512 KB, all within what the pool serves.
            // Round 0 with mark 1 gives 65,536 + 104,729 = 170,265 bytes.
            size_t const bytes = 64 * KB + size_t((round * 7919 + mark * 104729) % (448 * KB));
            auto* data = static_cast<uint8_t*>(pool.allocate(bytes));
            std::memset(data, mark, bytes);
            live.emplace_back(data, bytes);
            if (round % 3 == 2) {
                // Frees in another order than allocated, keeping some alive.
                auto [old, old_bytes] = live[live.size() / 2];
                for (size_t i = 0; i < old_bytes; i += 997) wrong += old[i] != mark;
                wrong += old[old_bytes - 1] != mark;
                pool.release(old, old_bytes);
                // The list has not changed size since the entry was picked, so this is the same
                // index; the pointer and size were copied out before.
                live.erase(live.begin() + std::ptrdiff_t(live.size() / 2));
            }
            std::this_thread::yield();
        }
        // Drains what is left, so that after the joins the pool holds only empty slabs.
        for (auto [data, bytes] : live) {
            for (size_t i = 0; i < bytes; i += 997) wrong += data[i] != mark;
            pool.release(data, bytes);
        }
    };
    std::vector<size_t> wrong(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t) threads.emplace_back(worker, uint8_t(t + 1), std::ref(wrong[t]));
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    EXPECT_EQ(pool.slab_count(), pool.empty_slab_count());
    EXPECT_LE(pool.slab_count(), SlabPool::MAX_EMPTY_SLABS);
}

TEST(SlabPool, PreviewSizedPixelBuffersComeFromTheSharedPool) {
    uint8_t const* first = nullptr;
    {
        support::PixelBytes preview(256 * 192 * 4);
        first = preview.data();
        EXPECT_GT(SlabPool::shared().slab_count(), 0u);
    }
    // 256 * 190 * 4 is 194,560 bytes, a little less than the preview's 196,608 but in the same 192
    // KB class, so the freed slot fits.
    support::PixelBytes again(256 * 190 * 4);
    EXPECT_EQ(again.data(), first);
    // A copy is a buffer of its own.
    support::PixelBytes copy = again;
    EXPECT_NE(copy.data(), again.data());
}

}  // namespace
