// A program that starts the way Quorvel does (with the huge-page restart)
// and then becomes `env`, so the test sees exactly the environment a program
// it starts would inherit. Its first line tells whether the restart ran.
#include "support/huge_pages.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

int main(int, char** argv) {
    support::restart_with_huge_pages(argv);
    // The environment this process was started with, as the kernel keeps it.
    std::ifstream file("/proc/self/environ", std::ios::binary);
    std::string start_environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bool restarted = start_environment.find("QUORVEL_HUGE_PAGES_RESTARTED=") != std::string::npos;
    std::printf("restarted=%s\n", restarted ? "yes" : "no");
    std::fflush(stdout);
    char const* env_argv[] = { "env", nullptr };
    execvp("env", const_cast<char* const*>(env_argv));
    return 1;
}
