#include "support/huge_pages.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace support {
namespace {

constexpr std::string_view TUNABLE = "glibc.malloc.hugetlb=1";
// Set on the restarted process so a failed tunable can never loop restarts.
// Its value records the GLIBC_TUNABLES the program was started with:
// UNSET_MARK when there was none, else SET_PREFIX followed by the value.
constexpr char const* RESTARTED_MARK = "QUORVEL_HUGE_PAGES_RESTARTED";
constexpr std::string_view UNSET_MARK = "unset";
constexpr std::string_view SET_PREFIX = "set:";

// Puts GLIBC_TUNABLES back as it was before the restart and drops the mark:
// the tunables are read once at process start, so this process keeps huge
// pages while the programs it starts (a web browser) inherit nothing of it.
void restore_environment(std::string_view mark) {
    if (mark.starts_with(SET_PREFIX)) setenv("GLIBC_TUNABLES", std::string(mark.substr(SET_PREFIX.size())).c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
    unsetenv(RESTARTED_MARK);
}

}  // namespace

void restart_with_huge_pages(char** argv) {
    if (char const* mark = std::getenv(RESTARTED_MARK)) {
        restore_environment(mark);
        return;
    }
    char const* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    std::string mark = current ? std::string(SET_PREFIX) + tunables : std::string(UNSET_MARK);
    tunables = tunables.empty() ? std::string(TUNABLE) : tunables + ":" + std::string(TUNABLE);
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0 || setenv(RESTARTED_MARK, mark.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // exec failed: carry on without the tunable, leaving the environment as it was
    restore_environment(mark);
}

}  // namespace support
