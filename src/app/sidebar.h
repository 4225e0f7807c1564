// The sidebar along the left edge: the Boards tab (the board list) and the
// Settings tab (the settings card and the shortcut help). It never touches
// storage: what the user asked for comes back in a SidebarOutput.
#pragma once

#include "app/app.h"
#include "app/theme.h"

#include <imgui.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sidebar {

inline constexpr float PANEL_WIDTH = 268.0f;
inline constexpr float PANEL_TOP = 40.0f;
inline constexpr float PANEL_BOTTOM_MARGIN = 16.0f;

// The panel's rectangle for a content rectangle: 268 points wide, 40
// below its top, 16 above its bottom, never with a negative height.
ImVec4 panel_rect(app::ContentRect const& content);

// One line of text laid out in a style, to be painted where its caller says.
struct LaidOutText {
    std::string text;
    ImFont* font { nullptr };
    float font_size { 0.0f };
    ImVec2 size;
    ImU32 colour { 0 };
    void paint(ImDrawList* draw, ImVec2 top_left) const;
};
LaidOutText layout_text_no_wrap(std::string_view text, theme::TextStyle style, ImU32 colour);

app::SidebarOutput show_sidebar(app::ContentRect const& content, bool open, bool enabled, app::SidebarTab& tab,
                                WorkspaceSettings& settings, CanvasDocument& document,
                                std::span<BoardSummary const> boards, int64_t active_board_id);

void tab_header(app::SidebarTab& tab);

// What a board row asked for in one frame. A committed rename is reported
// beside the row's other action, never instead of it.
struct BoardRowOutput {
    enum class Action { Open, Delete };
    std::optional<Action> action;
    std::optional<std::string> rename;
};

// The shortcut hint of the board at this list position: "Ctrl+1" …
// "Ctrl+9", "Ctrl+0", then none.
std::optional<std::string> board_shortcut_hint(std::size_t index);
// "1 image", else "{} images".
std::string board_count_text(int64_t count);

// The list, the "+  New board" row and the help line; the action and the
// rename of this frame (a later row's action replaces an earlier one's).
struct BoardsSectionOutput {
    std::optional<app::SidebarAction> action;
    std::optional<app::BoardRename> rename;
};
BoardsSectionOutput boards_section(std::span<BoardSummary const> boards, int64_t active_board_id);

bool settings_section(WorkspaceSettings& settings, CanvasDocument& document);
bool settings_card(WorkspaceSettings& settings, CanvasDocument& document);

// A u32 setting edited as a double: truncated toward zero, clamped to the
// u32 range.
uint32_t u32_from_double(double value);

void section_heading(char const* title);
void shortcut_help();

}  // namespace sidebar
