// Display forms of the sidebar's short texts: key chords and cut names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sidebar {

// "Ctrl+Shift+L" -> "Ctrl Shift L"; texts holding " + " ("C + Drag") stay as
// they are; modifier glyphs ("⇧⌘L") get a space on either side.
std::string key_chord_text(std::string_view keys);

// The text, cut to its first n - 3 characters and "..." when it has more
// than n characters (Unicode scalar values, not bytes).
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace sidebar
