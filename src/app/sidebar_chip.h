// The chip at the bottom-left corner that names the open board while the
// sidebar is closed; a click on it opens the sidebar.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

namespace app {

constexpr std::size_t CHIP_NAME_MAX_CHARS = 28;
constexpr char const* CHIP_SIDEBAR_KEYS = "Ctrl+B";

// "{name}  {keys}", the name cut to 28 characters.
std::string sidebar_chip_text(std::string_view board_name);

// Paints the chip's text in the current window and answers whether it was
// clicked this frame (released over the text without a drag).
bool sidebar_chip(std::string_view board_name);

// The chip in its own overlay, anchored 16 points in from the bottom-left
// corner of `content` (min, max). Answers whether it was clicked.
bool show_sidebar_chip(ImVec2 content_min, ImVec2 content_max, std::string_view board_name);

// An overlay in the chip's frame (fill, hairline outline, margins, rounded
// corners), kept above the frame's other overlays. Always paired with
// end_chip_overlay, whatever begin_chip_overlay answered.
inline constexpr float CHIP_MARGIN_X = 8.0f;
inline constexpr float CHIP_MARGIN_Y = 6.0f;
bool begin_chip_overlay(char const* name, ImGuiWindowFlags extra_flags);
void end_chip_overlay();

// The right edge of the chip's frame when the chip was shown in this frame.
std::optional<float> shown_sidebar_chip_right();

}  // namespace app
