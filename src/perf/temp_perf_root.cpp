// Temporary libraries of the measuring modes: each its own private folder,
// removed with its contents when the measurement is over, failed or not.
#include "perf/perf.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace import {

Result<TempPerfRoot> create_temp_perf_root(std::string_view label) {
    std::error_code error;
    auto const temp = std::filesystem::temp_directory_path(error);
    if (error) return fail(fmt::format("failed to create temp perf root: {}", error.message()));
    auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // mkdtemp replaces the six X's in the buffer it is given, so the template sits in a mutable
    // string, which afterwards holds the folder's real path.
    std::string name = (temp / fmt::format("quorvel-{}-{}-XXXXXX", label, nanos)).string();
    if (!::mkdtemp(name.data())) return fail(fmt::format("failed to create temp perf root: {}", std::strerror(errno)));
    return TempPerfRoot(std::filesystem::path(name));
}

// Emptying the source path leaves one owner, since remove() does nothing for an empty path.
TempPerfRoot::TempPerfRoot(TempPerfRoot&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempPerfRoot& TempPerfRoot::operator=(TempPerfRoot&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first, or its path would be overwritten and the folder left
        // behind.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempPerfRoot::~TempPerfRoot() { remove(); }

void TempPerfRoot::remove() {
    if (path_.empty()) return;
    // With an error code, a failed deletion does not throw out of the destructor or the noexcept
    // assignment.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace import
