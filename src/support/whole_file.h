// Reading a whole file into memory. Errors are the system's reason alone
// ("No such file or directory", "Permission denied", "Is a directory"), so
// that each caller puts its own step in front of it.
#pragma once

#include "support/file_descriptor.h"
#include "support/pixel_bytes.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Every byte of the file, also from a file whose size the system reports as
// zero (files under /proc) or that grows while it is read, and from a pipe.
// A file of more than `max_bytes` is refused with `file_too_large_text`,
// before its bytes are read when its size is known and otherwise as soon as
// they pass the limit.
Result<std::vector<uint8_t>> read_whole_file(std::filesystem::path const& path, uint64_t max_bytes = UINT64_MAX);
// The same into a buffer that is not zero-filled before the file's bytes
// are read into it, for files read only to be decoded: a large one is
// written to once instead of twice.
Result<PixelBytes> read_whole_file_unfilled(std::filesystem::path const& path, uint64_t max_bytes = UINT64_MAX);
// The same two from an open regular file, from its start.
Result<std::vector<uint8_t>> read_whole_file(FileDescriptor const& file, uint64_t max_bytes = UINT64_MAX);
Result<PixelBytes> read_whole_file_unfilled(FileDescriptor const& file, uint64_t max_bytes = UINT64_MAX);
// "file is too large ({size} bytes > {limit} byte limit)".
std::string file_too_large_text(uint64_t size, uint64_t max_bytes);
// Refuses a regular file of more than `max_bytes` with that text without
// reading it; the error of a file that cannot be examined is the system's
// reason.
Result<void> check_file_size(std::filesystem::path const& path, uint64_t max_bytes);

// The same, as text; the bytes are not checked.
Result<std::string> read_whole_text_file(std::filesystem::path const& path);

}  // namespace support
