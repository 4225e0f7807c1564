// Texts of the confirmation dialogs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

inline constexpr char const* BOARD_DELETE_TITLE = "Delete board?";
inline constexpr char const* BOARD_DELETE_EXPLANATION =
    "Images stay in the shared Library. Placements, arrows, lines, and textboxes on this board will be removed.";
inline constexpr char const* LIBRARY_REMOVAL_EXPLANATION =
    "Placements will be removed from all boards. Original files are kept.";

// Delete "Trip"?
std::string board_delete_question(std::string_view name);
// "Remove asset from Library?" for one asset, else "Remove assets from Library?".
std::string library_removal_title(std::size_t count);

}  // namespace app
