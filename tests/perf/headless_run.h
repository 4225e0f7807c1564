// Runs the built executable in one of its headless modes, without any
// display, and keeps what it wrote and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>

namespace perf_test {

struct Run {
    int status { -1 };
    std::string out;
    std::string err;
};

// `shell_setup` runs in the shell before the program (a ulimit, say).
inline Run run_headless(std::filesystem::path const& library_root, std::string const& arguments,
                        std::filesystem::path const& err_path, std::string const& shell_setup = {}) {
    std::string const command =
        fmt::format("{} env -u DISPLAY -u WAYLAND_DISPLAY QUORVEL_LIBRARY_ROOT='{}' {} {} 2>'{}'", shell_setup,
                    library_root.string(), QUORVEL_EXECUTABLE, arguments, err_path.string());
    Run run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, count);
    int const status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

}  // namespace perf_test
