// What the window benchmarks share: starting the program on its own X
// server, running each build in turn, reading "[perf]" lines and percentiles.
#pragma once

#include "test_support/poll_until.h"
#include "test_support/running_quorvel.h"
#include "platform/private_display.h"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace window_bench {

// The number after " name=" in a perf line.
inline std::optional<double> field(std::string_view line, std::string_view name) {
    std::string const key = std::string(" ") + std::string(name) + "=";
    auto const at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto const begin = line.data() + at + key.size();
    double value = 0.0;
    auto const [end, error] = std::from_chars(begin, line.data() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The value below which `fraction` of the values lie.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))];
}

inline std::string read_all(std::filesystem::path const& path) {
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Starts the program of `build` with --perf-log on `library`, on an X server
// of its own, with its standard error in `log`. Once its window is up,
// `drive(display, window, pid)` runs; then the window is closed and the
// program waited for. False when there was no X server or no window came up.
inline bool run_in_window(std::filesystem::path const& build, std::filesystem::path const& library,
                          std::filesystem::path const& log, std::function<void(Display*, Window, pid_t)> const& drive) {
    test::PrivateDisplay x_server;
    if (!x_server.ready()) {
        std::fprintf(stderr, "no X server (run under xvfb-run -a)\n");
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    setenv("QUORVEL_BINARY_DIR", build.c_str(), 1);
    // No model download: every run sees the same machine without the search
    // model, whatever the network allows.
    setenv("HF_ENDPOINT", "http://127.0.0.1:9", 0);
    bool shown = false;
    {
        test_support::RunningQuorvel quorvel(library, { "--perf-log" }, log);
        Window window = None;
        shown = test_support::poll_until(
            [&] { return (window = quorvel.find_window(display, "XdndProxy")) != None; }, std::chrono::seconds(60));
        if (shown) {
            drive(display, window, quorvel.pid());
            quorvel.close(display, window);
            quorvel.wait_exit();
        }
    }
    XCloseDisplay(display);
    return shown;
}

// Each run of `run(build_dir, log_copy, shot)` for the build and then the
// anchor, `runs` times, each printed as it ends; the figures of each build
// by name. The log is kept in `keep_logs` as "{name}-{run}.log" when given
// (an empty path otherwise), and the first run of each takes its screenshot
// to "{shot}-{name}.png".
template <class Figures>
std::vector<std::pair<std::string, std::vector<Figures>>> run_builds(
    std::filesystem::path const& build, std::optional<std::filesystem::path> const& anchor, int runs,
    std::optional<std::filesystem::path> const& keep_logs, std::optional<std::filesystem::path> const& shot,
    std::function<Figures(std::filesystem::path const&, std::filesystem::path const&,
                          std::optional<std::filesystem::path> const&)> const& run,
    std::function<void(std::string_view, int, Figures const&)> const& print_run) {
    std::vector<std::pair<std::string, std::filesystem::path>> builds { { "build", build } };
    if (anchor) builds.push_back({ "anchor", *anchor });
    if (keep_logs) std::filesystem::create_directories(*keep_logs);
    std::vector<std::pair<std::string, std::vector<Figures>>> figures;
    for (auto const& [name, dir] : builds) figures.push_back({ name, {} });
    for (int index = 0; index < runs; ++index)
        for (size_t b = 0; b < builds.size(); ++b) {
            auto const& name = builds[b].first;
            std::filesystem::path const log_copy =
                keep_logs ? *keep_logs / fmt::format("{}-{}.log", name, index) : std::filesystem::path();
            std::optional<std::filesystem::path> picture;
            if (shot && index == 0) picture = std::filesystem::path(fmt::format("{}-{}.png", shot->string(), name));
            figures[b].second.push_back(run(builds[b].second, log_copy, picture));
            print_run(name, index, figures[b].second.back());
        }
    return figures;
}

// The builds a window benchmark compares: the one measured and, when given,
// an anchor run beside it.
struct Builds {
    std::filesystem::path build;
    std::optional<std::filesystem::path> anchor;
};

// Where an option's one value goes: a positive number or a path.
using OptionValue = std::variant<int*, std::optional<std::filesystem::path>*>;

// Reads "BUILD_DIR [ANCHOR_BUILD_DIR]" and the options named in `options`;
// false for anything else, a missing value or a number below one.
inline bool parse_command_line(int argc, char** argv, Builds& builds,
                               std::initializer_list<std::pair<std::string_view, OptionValue>> options) {
    std::vector<std::filesystem::path> named;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (!arg.starts_with("--")) {
            named.emplace_back(arg);
            continue;
        }
        auto const option = std::find_if(options.begin(), options.end(), [&](auto const& o) { return o.first == arg; });
        if (option == options.end() || i + 1 >= argc) return false;
        char const* const value = argv[++i];
        if (auto* const number = std::get_if<int*>(&option->second)) {
            **number = std::atoi(value);
            if (**number <= 0) return false;
        } else {
            *std::get<std::optional<std::filesystem::path>*>(option->second) = value;
        }
    }
    if (named.empty() || named.size() > 2) return false;
    builds.build = named[0];
    if (named.size() == 2) builds.anchor = named[1];
    return true;
}

}  // namespace window_bench
