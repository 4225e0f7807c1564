// A buffer that grows by remapping keeps every byte through its growth,
// also when the kernel has to move it, and takes no more room than its
// limit allows.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/growing_bytes.h"

namespace {

constexpr size_t MB = size_t(1) << 20;

TEST(GrowingBytes, KeepsEveryByteAndStaysWithinItsLimit) {
    size_t const page = size_t(::sysconf(_SC_PAGESIZE));
    struct Case {
        char const* name;
        size_t limit;
        bool blocked;   // a mapping right after the first room makes the growth move
    } const cases[] = {
        { "no limit", SIZE_MAX, false },
        { "a limit off the page size", 3 * MB + 123, false },
        { "moved by the kernel", SIZE_MAX, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        support::GrowingBytes gathered;
        std::vector<uint8_t> expected;
        std::mt19937 random(5);
        void* blocker = MAP_FAILED;
        uint8_t const* blocked_at = nullptr;
        // Odd piece sizes, so pieces straddle every boundary of the room.
        for (size_t piece = 1; expected.size() + piece <= std::min(c.limit, 3 * MB); piece = piece * 3 + 7) {
            std::vector<uint8_t> bytes(piece);
            for (auto& b : bytes) b = uint8_t(random());
            gathered.append(bytes, c.limit);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            if (c.blocked && !blocked_at) {
                blocked_at = gathered.data();
                blocker = ::mmap(const_cast<uint8_t*>(gathered.data()) + gathered.capacity(), page, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
                // Or another mapping is there already.
                ASSERT_TRUE(blocker != MAP_FAILED || errno == EEXIST) << std::strerror(errno);
            }
            ASSERT_TRUE(gathered == expected) << "after " << expected.size() << " bytes";
            if (c.limit != SIZE_MAX) {
                EXPECT_LE(gathered.capacity(), (c.limit + page - 1) / page * page);
            }
        }
        if (c.blocked) {
            EXPECT_NE(gathered.data(), blocked_at) << "the buffer never moved";
        }
        if (blocker != MAP_FAILED) ::munmap(blocker, page);
        support::GrowingBytes moved = std::move(gathered);
        EXPECT_TRUE(gathered.empty());
        EXPECT_TRUE(moved == expected);
    }
}

}  // namespace
