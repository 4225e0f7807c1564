// A failure the status reports, shown for a few seconds in a small line
// beside the collapsed-sidebar chip (at the visible canvas's bottom-left
// corner while the sidebar is open). Success texts are not shown.
#pragma once

#include <imgui.h>

#include <chrono>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::chrono::seconds FAILURE_SHOWN_FOR { 6 };

struct FailureLine {
    std::string text;
    std::chrono::steady_clock::time_point until;
};

// The text on one line, cut to fit `max_width` points in the Small style:
// its first characters and "...".
std::string fit_failure_text(std::string_view text, float max_width);

// The line in an overlay of its own that takes no input, so the canvas
// under it keeps the pointer; its bottom-left corner at `anchor`.
void show_failure_line(ImVec2 anchor, float max_width, std::string_view text);

}  // namespace app
