/*
 * Makes a uniquely named folder under the system's temporary directory and ties its life to one
 * value: a move hands the path over and empties the source, and the value still holding a path
 * deletes the folder.
 */
#include "perf/temp_root.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace import {

Result<TempPerfRoot> TempPerfRoot::make(std::string_view label) {
    std::error_code error;
    auto const temp = std::filesystem::temp_directory_path(error);
    if (error) return fail(fmt::format("failed to create temp perf root: {}", error.message()));
    std::string pattern = (temp / fmt::format("quorvel-{}-XXXXXX", label)).string();
    // mkdtemp writes the final name into `pattern` itself, which is returned next.
    if (!::mkdtemp(pattern.data())) return fail(fmt::format("failed to create temp perf root: {}", std::strerror(errno)));
    return TempPerfRoot(std::filesystem::path(pattern));
}

TempPerfRoot::TempPerfRoot(TempPerfRoot&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempPerfRoot::~TempPerfRoot() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace import
