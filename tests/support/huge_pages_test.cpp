// Huge pages for pixel buffers without touching the environment, run for
// real through a probe program: it is not restarted, the environment a child
// program inherits is the one the user started the program with, and a large
// pixel buffer is advised for huge pages wherever the kernel offers them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/huge_pages.h"
#include "support/pixel_bytes.h"
#include "support/prefault_ahead.h"

namespace {

struct ProbeRun {
    std::string start_tunables;            // GLIBC_TUNABLES the probe itself started with
    std::string huge_pages;                // "yes", "no" or "unknown"
    std::string pixel_huge_pages;          // the same for a pixel buffer
    std::optional<std::string> tunables;   // GLIBC_TUNABLES as a child sees it
    bool marker_seen { false };            // the mark the old restart left
};

ProbeRun run_probe(std::string const& environment) {
    std::string command = "env -u GLIBC_TUNABLES -u QUORVEL_HUGE_PAGES_RESTARTED " + environment + " " + HUGE_PAGES_PROBE;
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer {};
    std::string output;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0) << command;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("start_tunables=")) run.start_tunables = line.substr(15);
        else if (line.starts_with("huge_pages=")) run.huge_pages = line.substr(11);
        else if (line.starts_with("pixel_huge_pages=")) run.pixel_huge_pages = line.substr(17);
        else if (line.starts_with("GLIBC_TUNABLES=")) run.tunables = line.substr(15);
        else if (line.starts_with("QUORVEL_HUGE_PAGES")) run.marker_seen = true;
    }
    return run;
}

// "[madvise]" or "[always]" when the kernel gives huge pages to advised memory.
bool kernel_offers_huge_pages() {
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(file, mode);
    return mode.find("[madvise]") != std::string::npos || mode.find("[always]") != std::string::npos;
}

TEST(HugePages, NoRestartAndChildrenInheritTheEnvironmentAsTheUserGaveIt) {
    struct Case {
        char const* name;
        std::string environment;
        std::optional<std::string> tunables;
    } const cases[] = {
        { "no tunables", "", std::nullopt },
        { "other tunables", "GLIBC_TUNABLES=glibc.malloc.check=0", "glibc.malloc.check=0" },
        { "empty tunables", "GLIBC_TUNABLES=", "" },
        { "huge pages chosen by the user", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "glibc.malloc.hugetlb=2" },
    };
    for (auto const& c : cases) {
        ProbeRun run = run_probe(c.environment);
        EXPECT_EQ(run.start_tunables, c.tunables.value_or("(unset)")) << c.name;
        EXPECT_EQ(run.tunables, c.tunables) << c.name;
        EXPECT_FALSE(run.marker_seen) << c.name;
        if (kernel_offers_huge_pages()) {
            EXPECT_EQ(run.huge_pages, "yes") << c.name;
            EXPECT_EQ(run.pixel_huge_pages, "yes") << c.name;
        }
    }
}

TEST(HugePages, PixelBuffersAreZeroedAndSizedAsAsked) {
    for (size_t bytes : { size_t(0), size_t(17), support::HUGE_PAGE_BYTES - 1, support::HUGE_PAGE_BYTES,
                          support::HUGE_PAGE_BYTES * 3 + 5 }) {
        auto buffer = support::allocate_huge_page_buffer(bytes);
        ASSERT_EQ(buffer.size(), bytes);
        size_t nonzero = 0;
        for (uint8_t v : buffer) nonzero += v != 0;
        EXPECT_EQ(nonzero, 0u) << bytes;
    }
}

}  // namespace

namespace {

// The second thread faults pages in while this one writes them: nothing
// written before, during or after may change, whichever thread gets to a page
// first, and sizes on either side of the threshold behave alike.
TEST(PrefaultAhead, LeavesEveryWrittenByteAsWritten) {
    for (size_t bytes : { support::PrefaultAhead::MIN_BYTES - 1, support::PrefaultAhead::MIN_BYTES * 3 + 4097 }) {
        support::PixelBytes buffer(bytes);
        ASSERT_EQ(buffer.size(), bytes);
        size_t const half = bytes / 2;
        for (size_t i = 0; i < half; ++i) buffer[i] = uint8_t(i * 7 + 1);
        {
            support::PrefaultAhead const prefault(buffer.data(), buffer.size());
            for (size_t i = half; i < bytes; ++i) buffer[i] = uint8_t(i * 7 + 1);
        }
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i) wrong += buffer[i] != uint8_t(i * 7 + 1);
        EXPECT_EQ(wrong, 0u) << bytes;
    }
}

}  // namespace
