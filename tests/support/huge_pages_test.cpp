// The huge-page restart, run for real through a probe program: the restart
// happens, and the environment a child program inherits is the one the user
// started the program with.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct ProbeRun {
    bool restarted { false };
    std::optional<std::string> tunables;   // GLIBC_TUNABLES as a child sees it
    bool mark_seen { false };              // the restart's own mark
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
        if (line == "restarted=yes") run.restarted = true;
        if (line.starts_with("GLIBC_TUNABLES=")) run.tunables = line.substr(15);
        if (line.starts_with("QUORVEL_HUGE_PAGES_RESTARTED=")) run.mark_seen = true;
    }
    return run;
}

TEST(HugePages, ChildrenInheritTheEnvironmentAsTheUserGaveIt) {
    struct Case {
        char const* name;
        std::string environment;
        bool restarted;
        std::optional<std::string> tunables;
    } const cases[] = {
        { "no tunables", "", true, std::nullopt },
        { "other tunables", "GLIBC_TUNABLES=glibc.malloc.check=0", true, "glibc.malloc.check=0" },
        { "empty tunables", "GLIBC_TUNABLES=", true, "" },
        { "huge pages chosen by the user", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2", false, "glibc.malloc.hugetlb=2" },
    };
    for (auto const& c : cases) {
        ProbeRun run = run_probe(c.environment);
        EXPECT_EQ(run.restarted, c.restarted) << c.name;
        EXPECT_EQ(run.tunables, c.tunables) << c.name;
        EXPECT_FALSE(run.mark_seen) << c.name;
    }
}

}  // namespace
