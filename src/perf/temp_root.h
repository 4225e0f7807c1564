// A private temporary folder for a measuring mode's library.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace import {

// "{temp dir}/quorvel-{label}-XXXXXX", made by mkdtemp: a name no other run
// holds, readable only by this user (mode 0700). The folder and everything
// in it are removed when the value goes away, after a failure as well.
class TempPerfRoot {
public:
    // "failed to create temp perf root: {}" when the folder cannot be made.
    static Result<TempPerfRoot> make(std::string_view label);

    TempPerfRoot(TempPerfRoot&& other) noexcept;
    TempPerfRoot& operator=(TempPerfRoot&&) = delete;
    TempPerfRoot(TempPerfRoot const&) = delete;
    TempPerfRoot& operator=(TempPerfRoot const&) = delete;
    ~TempPerfRoot();

    std::filesystem::path const& path() const { return path_; }

private:
    explicit TempPerfRoot(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace import
