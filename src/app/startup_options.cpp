/*
 * Works out where the library folder lies and turns the command line into a StartupOptions value.
 * The executable's path comes first, then the library root derived from it, and that result, good
 * or failed, is handed to the parser, which stores it unopened beside the switches.
 */
#include "app/startup_options.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

namespace app {

namespace {

// The folder that holds the library: the executable's own, or the folder
// that holds a macOS application bundle the executable sits in.
std::filesystem::path base_folder(std::filesystem::path const& executable_dir) {
    // For /Apps/Name.app/Contents/MacOS the answer is /Apps. A folder that misses one part of that
    // pattern is returned unchanged.
    if (executable_dir.filename() != "MacOS") return executable_dir;
    auto contents = executable_dir.parent_path();
    if (contents.filename() != "Contents") return executable_dir;
    auto bundle = contents.parent_path();
    if (bundle.extension() != ".app" || !bundle.has_parent_path()) return executable_dir;
    return bundle.parent_path();
}

// "--name" followed by a path, or "--name=path". Answers true when `arg`
// was this switch; `next` is advanced past a consumed path argument.
bool take_path_switch(std::string_view name, std::span<std::string const> args, std::size_t& next,
                      std::optional<std::filesystem::path>& target) {
    std::string_view arg = args[next];
    if (arg == name) {
        if (next + 1 < args.size()) {
            target = std::filesystem::path(args[next + 1]);
            // Steps over the path, so that the caller's loop does not read it as a switch of its
            // own.
            ++next;
        } else {
            // A switch that ends the line without a path clears the value an earlier one set.
            target.reset();
        }
        return true;
    }
    // The '=' test keeps a longer name that merely starts with this one from matching. The size
    // test comes first so that the index stays inside the argument.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        target = std::filesystem::path(std::string(arg.substr(name.size() + 1)));
        return true;
    }
    return false;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("Failed to resolve current executable path: {}", ec.message()));
    return path;
}

Result<std::filesystem::path> resolve_library_root(Result<std::filesystem::path> const& executable,
                                                   std::optional<std::string> const& env_root) {
    // Checked before `env_root`, so a failed executable path is the answer even when the variable
    // is set.
    if (!executable) return fail(executable.error());
    auto executable_dir = executable->parent_path();
    if (executable_dir.empty()) return fail(fmt::format("Executable path has no parent: {}", executable->string()));
    auto base = base_folder(executable_dir);
    if (env_root) return std::filesystem::path(*env_root);
    return base / "library";
}

StartupOptions parse_command_line(std::span<std::string const> args, Result<std::filesystem::path> library_root) {
    StartupOptions options;
    options.library_root = std::move(library_root);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // `i` is passed by reference: the "--name path" form moves it on by one here and the loop
        // by one more.
        if (take_path_switch("--screenshot", args, i, options.screenshot)) continue;
        if (take_path_switch("--perf-decode", args, i, options.perf_decode)) continue;
        if (take_path_switch("--perf-import", args, i, options.perf_import)) continue;
        if (arg == "--perf-log") options.perf_log = true;
        else if (arg == "--perf-report") options.perf_report = true;
        else if (arg == "--startup-trace") options.startup_trace = true;
    }
    return options;
}

}  // namespace app
