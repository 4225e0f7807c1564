/*
 * Makes two roots under one label and checks that they are separate directories closed to other
 * users, then that a root's whole tree goes when its last owner leaves scope.
 */
#include "perf/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

TEST(TempPerfRoot, PrivateUniqueAndRemovedWithItsContents) {
    // Declared outside the block so the path can still be checked after the roots' destructors
    // have run.
    fs::path kept;
    {
        auto first = import::TempPerfRoot::make("startup-trace");
        auto second = import::TempPerfRoot::make("startup-trace");
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        EXPECT_NE(first->path(), second->path());
        EXPECT_TRUE(first->path().filename().string().starts_with("quorvel-startup-trace-"));
        struct stat info {};
        ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
        // The mask leaves out the file type bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        fs::create_directories(first->path() / "library" / "thumbs");
        std::ofstream(first->path() / "library" / "thumbs" / "a.jpg") << "x";
        // Moving hands the folder over; only the last owner removes it.
        std::optional<import::TempPerfRoot> moved(std::move(*first));
        kept = moved->path();
        EXPECT_TRUE(fs::exists(kept / "library" / "thumbs" / "a.jpg"));
    }
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
