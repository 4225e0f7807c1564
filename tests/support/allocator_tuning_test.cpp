// The tuned heap: what a board's many mid-sized blocks leave behind when
// they are freed under a block still in use, and that returning the free
// heap gives it back to the system.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/allocator_tuning.h"
#include "test_support/child_process.h"

namespace {

long resident_mb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6) / 1024;
    return -1;
}

}  // namespace

// Leaving a large board once kept the heap it had filled: the freed blocks
// lay below blocks still in use, where trimming at the top never reached.
TEST(AllocatorTuning, ReturningTheFreeHeapGivesBackBlocksFreedBelowOnesInUse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's heap that this test measures";
#endif
    auto const answer = test_support::run_in_child([] {
        if (!support::tune_allocator()) return std::string("untuned");
        long const before = resident_mb();
        // 160 MB of blocks below the heap block limit, as a board's
        // placements and textures leave them, with one block above them
        // still in use.
        std::vector<void*> blocks;
        for (size_t i = 0; i < 640; ++i) {
            void* block = std::malloc(256 << 10);
            if (!block) return std::string("no memory");
            std::memset(block, int(i), 256 << 10);
            blocks.push_back(block);
        }
        void* still_used = std::malloc(64);
        std::memset(still_used, 1, 64);
        for (void* block : blocks) std::free(block);
        long const kept = resident_mb();
        bool const returned = support::return_free_heap();
        long const after = resident_mb();
        std::free(still_used);
        return fmt::format("{} {} {}", kept - before, after - before, returned);
    });
    ASSERT_TRUE(answer);
    long kept = 0;
    long after = 0;
    char returned[8] {};
    ASSERT_EQ(std::sscanf(answer->c_str(), "%ld %ld %7s", &kept, &after, returned), 3) << *answer;
    EXPECT_GE(kept, long(120)) << "the freed blocks stay with the process until the heap is returned";
    EXPECT_LE(after, long(16)) << "megabytes still held after returning the free heap";
    EXPECT_STREQ(returned, "true");
}
