#include "support/huge_pages.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace support {
namespace {

constexpr std::string_view TUNABLE = "glibc.malloc.hugetlb=1";
// Set on the restarted process so a failed tunable can never loop restarts.
constexpr char const* RESTARTED_MARK = "QUORVEL_HUGE_PAGES_RESTARTED";

}  // namespace

void restart_with_huge_pages(char** argv) {
    if (std::getenv(RESTARTED_MARK)) return;
    char const* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    tunables = tunables.empty() ? std::string(TUNABLE) : tunables + ":" + std::string(TUNABLE);
    if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0 || setenv(RESTARTED_MARK, "1", 1) != 0) return;
    execv("/proc/self/exe", argv);
    // exec failed: carry on without the tunable, leaving the environment as it was
    if (current) setenv("GLIBC_TUNABLES", current, 1);
    else unsetenv("GLIBC_TUNABLES");
    unsetenv(RESTARTED_MARK);
}

}  // namespace support
