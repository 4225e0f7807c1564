// Small text helpers of the detection and the text image formats: path
// extensions, UTF-8 checks, white-space splitting and strict number reading.
#pragma once

#include "support/ascii.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/utf8.h"

namespace image_formats {

// The extension of the last component of a path or name: the text after its
// last dot, absent when there is no dot or the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view path_or_name);

// Absent for valid text, otherwise a description of the first bad sequence.
std::optional<std::string> utf8_error(std::string_view text);

using support::ascii_lower;

// Splits at every white-space character (Unicode white space included) and
// at each byte of `extra_separators`; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text, std::string_view extra_separators = {});

// Reads digits in `radix` after an optional leading "+", refusing anything
// else and any value above `max`. Errors: "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in
// target type".
Result<uint64_t> parse_unsigned(std::string_view text, unsigned radix, uint64_t max);

}  // namespace image_formats
