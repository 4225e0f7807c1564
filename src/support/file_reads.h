// Parts of an open file, read where a reader asks: for decoders that take a
// file piece by piece instead of holding it whole. Errors are the system's
// reason alone, so that each caller puts its own step in front of it.
#pragma once

#include "support/pixel_bytes.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace support {

// Up to `out.size()` bytes from `offset`: fewer only where the file ends.
Result<size_t> read_at(int descriptor, uint64_t offset, std::span<uint8_t> out);

// The first `length` bytes of the file, or all of a shorter one, in a
// buffer that is not zero-filled before they are read into it.
Result<PixelBytes> read_start_unfilled(int descriptor, uint64_t file_size, uint64_t length);

// The same from a path, for a file of any kind (a pipe is read as far as
// `length` or its end).
Result<PixelBytes> read_start_unfilled(std::filesystem::path const& path, uint64_t length);

}  // namespace support
