// A program that starts the way Quorvel does, allocates a large buffer
// through the huge-page helper and a large pixel buffer, and then becomes
// `env`, so the test sees exactly the environment a program it starts would
// inherit. Before
// that it prints the environment it was started with (a restart would show
// there) and whether its buffers may get huge pages.
#include "support/huge_pages.h"
#include "support/pixel_bytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The smaps "THPeligible" flag of the mapping that holds `address`.
std::string huge_page_eligibility(void const* address) {
    auto const target = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = start <= target && target < end;
            continue;
        }
        if (inside && line.starts_with("THPeligible:")) return line.find('1') != std::string::npos ? "yes" : "no";
    }
    return "unknown";
}

}  // namespace

int main() {
    std::ifstream file("/proc/self/environ", std::ios::binary);
    std::string start_environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string start_tunables = "(unset)";
    std::istringstream entries(start_environment);
    for (std::string entry; std::getline(entries, entry, '\0');)
        if (entry.starts_with("GLIBC_TUNABLES=")) start_tunables = entry.substr(15);
    std::printf("start_tunables=%s\n", start_tunables.c_str());

    auto pixels = support::allocate_huge_page_buffer(64u << 20);
    pixels[pixels.size() / 2] = 1;
    std::printf("huge_pages=%s\n", huge_page_eligibility(pixels.data() + pixels.size() / 2).c_str());
    support::PixelBytes decoded(64u << 20);
    decoded.front() = 1;
    std::printf("pixel_huge_pages=%s\n", huge_page_eligibility(decoded.data()).c_str());
    std::fflush(stdout);
    char const* env_argv[] = { "env", nullptr };
    execvp("env", const_cast<char* const*>(env_argv));
    return 1;
}
