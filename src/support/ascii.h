// ASCII-only text helpers for protocol and file-format words (schemes,
// hosts, extensions, keywords), where Unicode case rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The text with A-Z lowered; every other byte kept.
inline std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace support
