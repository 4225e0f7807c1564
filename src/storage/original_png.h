// 8-bit RGBA PNG encoding of the clipboard and cropped originals. Internal to
// storage.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace db {

enum class PngRowFilters { Adaptive, None };

// Encodes `rgba` (exactly width × height × 4 bytes, rows top to bottom) at the
// library's one PNG compression level. The error is the encoder's text.
Result<std::vector<uint8_t>> encode_png_rgba(std::span<uint8_t const> rgba, uint32_t width, uint32_t height,
                                             PngRowFilters filters);

// The error text for a pixel buffer whose size does not match its image, or
// none when it matches.
Result<void> check_rgba_size(std::span<uint8_t const> rgba, uint32_t width, uint32_t height);

}  // namespace db
