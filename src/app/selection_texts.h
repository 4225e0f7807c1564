// Status texts of the selection commands.
#pragma once

#include "app/shortcuts.h"

#include <cstddef>
#include <string>

namespace app {

inline constexpr char const* SELECT_TWO_TO_AVERAGE = "Select 2 or more images to average their area";

// "1 image", "0 images", "3 images".
std::string image_count_text(std::size_t count);
// "Compacted 3 images", "Arranged 2 images in a row", "… in a column".
std::string arrange_status(ArrangeMode mode, std::size_t count);

}  // namespace app
