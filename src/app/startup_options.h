// What the process learns before the first frame: where the library lives
// and which switches the command line holds.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace app {

// Built once at start and lent read-only to the window for its lifetime.
struct StartupOptions {
    std::optional<std::filesystem::path> screenshot;
    // the library folder, or the text that says why none was found
    Result<std::filesystem::path> library_root { std::filesystem::path {} };
    std::optional<std::filesystem::path> perf_decode;
    std::optional<std::filesystem::path> perf_import;
    bool perf_log { false };
    bool perf_report { false };
    bool startup_trace { false };
};

// The library folder for an executable at `executable` (or the error that
// came from asking the system for it). `env_root` is the value of
// QUORVEL_LIBRARY_ROOT when set; it is used unchanged, even when empty.
Result<std::filesystem::path> resolve_library_root(Result<std::filesystem::path> const& executable,
                                                   std::optional<std::string> const& env_root);

// The running executable's path, from the system.
Result<std::filesystem::path> current_executable_path();

// Reads the switches from the arguments after the program name. Unknown
// arguments are ignored; a later switch replaces an earlier one.
StartupOptions parse_command_line(std::span<std::string const> args, Result<std::filesystem::path> library_root);

}  // namespace app
