// X11 colour names ("DarkSlateGray", "dark slate grey", "red"), as XPM
// colour tables use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace image_formats {

// The colour of a name, matched without regard to case, spaces or the
// "grey"/"gray" spelling; none for an unknown name.
std::optional<std::array<uint8_t, 3>> x11_color(std::string_view name);

}  // namespace image_formats
