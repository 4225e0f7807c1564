// Large files for tests without the disk space or time to write them: the
// given bytes at the start, then a hole of zeros up to the full size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace test_support {

inline std::filesystem::path write_sparse_file(std::filesystem::path const& path, std::span<uint8_t const> start,
                                               uint64_t size) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, start.data(), start.size()) == ssize_t(start.size()) &&
              ::ftruncate(fd, off_t(size)) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write sparse file " + path.string());
    return path;
}

}  // namespace test_support
