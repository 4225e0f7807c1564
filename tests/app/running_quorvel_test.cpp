// The program a window test starts keeps its failure lines out of the test's
// output, except under a sanitizer: there a report the program writes before
// it ends is the only account of why it failed, and must reach that output.
#include <gtest/gtest.h>

#include "test_support/running_quorvel.h"
#include "test_support/sanitizer.h"
#include "test_support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

TEST(RunningQuorvel, TheProgramsStandardErrorReachesTheTestOutputUnderASanitizer) {
    test_support::TempDir work;
    // A stand-in for the program that reports as a sanitizer does and fails.
    fs::path const bin = work.path() / "bin" / "src";
    fs::create_directories(bin);
    std::ofstream(bin / "quorvel") << "#!/bin/sh\necho 'WARNING: report from the program' >&2\nexit 66\n";
    fs::permissions(bin / "quorvel", fs::perms::owner_all);
    setenv("QUORVEL_BINARY_DIR", (work.path() / "bin").c_str(), 1);

    struct Case {
        char const* name;
        std::optional<fs::path> error_file;
    } const cases[] = {
        { "no file of the test's", std::nullopt },
        { "a file the test reads", work.path() / "stderr.txt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int status = 0;
        {
            test_support::RunningQuorvel program(work.path() / "library", {},
                                                 c.error_file.value_or(test_support::RunningQuorvel::NO_ERROR_FILE));
            status = program.wait_exit();
        }
        std::string const output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 66);
        EXPECT_EQ(output.find("report from the program") != std::string::npos, test_support::UNDER_A_SANITIZER)
            << "the test's output: " << output;
        if (c.error_file) {
            std::ifstream file(*c.error_file);
            std::string const kept { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
            EXPECT_EQ(kept, "WARNING: report from the program\n") << "the test reads the file as before";
        }
    }
    unsetenv("QUORVEL_BINARY_DIR");
}

}  // namespace
