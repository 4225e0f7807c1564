// The Boards tab: a row per live board (open, rename in place, delete), the
// "+  New board" row and a help line.
#include "app/sidebar.h"
#include "app/sidebar_text.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <unordered_map>

namespace sidebar {

namespace {

constexpr float ROW_HEIGHT = 48.0f;

ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// The text being typed into each name edit, by the edit's identity; kept
// between frames, overwritten when the next rename starts.
std::unordered_map<ImGuiID, std::string>& pending_names() {
    static std::unordered_map<ImGuiID, std::string> names;
    return names;
}

// The edit that was asked for keyboard focus and has not shown yet.
ImGuiID& focus_requested() {
    static ImGuiID id = 0;
    return id;
}

// A plain geometry test that ignores overlapping widgets; it is false without a valid mouse
// position, and the edges count as inside.
bool pointer_inside(ImVec2 min, ImVec2 max) {
    ImVec2 const p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
}

// Draws one row and reports at most one action and one rename. The hit areas overlap: the row's
// button is laid first, then those of the name and Delete over it at absolute positions, and the
// layout cursor is put back at the end.
BoardRowOutput board_row(float width, int64_t board_id, std::string const& name, std::string const& count_text,
                         bool active, std::optional<std::string> const& shortcut) {
    BoardRowOutput out;
    ImGui::PushID("board-row");
    ImGui::PushID(static_cast<int>(board_id));
    // Has to match the id of the InputText below, so both use the same label within the same ID
    // scope.
    ImGuiID const edit_id = ImGui::GetID("##board-name-edit");
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + width, min.y + ROW_HEIGHT);
    float const x0 = min.x, y0 = min.y, x1 = max.x, cy = y0 + 24.0f;

    bool const row_clicked = ImGui::InvisibleButton("board-row", ImVec2(width, ROW_HEIGHT));
    // Without this the row, submitted first, would keep the pointer from the name and Delete
    // buttons laid over it.
    ImGui::SetItemAllowOverlap();
    ImVec2 const after = ImGui::GetCursorScreenPos();

    // Tested by place, since the name and Delete buttons can hold the item hover while the pointer
    // is still within the row.
    bool const hovered = pointer_inside(min, max);
    // A press on the canvas, or on a widget drawn before this one, takes the
    // edit's activity before the edit is drawn: the edit is drawn once more
    // in the frame it lost it, so that the click still commits the name.
    bool const was_active = ImGui::GetCurrentContext()->ActiveIdPreviousFrame == edit_id;
    bool const editing = focus_requested() == edit_id || ImGui::GetActiveID() == edit_id || was_active;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (hovered || editing || active) draw->AddRectFilled(min, max, theme::RAISED, 6.0f);
    if (active) {
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), theme::HAIRLINE, 6.0f, 0,
                      1.0f);
        draw->AddRectFilled(ImVec2(x0, y0 + 8.0f), ImVec2(x0 + 2.0f, y0 + 40.0f), theme::ACCENT, 3.0f);
    }
    draw->AddRectFilled(ImVec2(x0 + 12.0f, cy - 12.0f), ImVec2(x0 + 36.0f, cy + 12.0f), white(active ? 38 : 18), 4.0f);
    LaidOutText const count = layout_text_no_wrap(count_text, theme::TextStyle::Small, theme::TEXT_SECONDARY);

    // The name area, above the row.
    ImVec2 const name_min(x0 + 44.0f, y0 + 8.0f);
    // The right 68 pixels stay free for Delete or the shortcut. A row 240 wide has its name area
    // from 44 to 172; at 120 the right edge would be 52, so the lower bound of 68 holds and the
    // area stays 24 wide.
    ImVec2 const name_max(std::max(x0 + 68.0f, x1 - 68.0f), y0 + 27.0f);
    ImGui::SetCursorScreenPos(name_min);
    bool const name_clicked = ImGui::InvisibleButton("board-name-hit", ImVec2(name_max.x - name_min.x, name_max.y - name_min.y));
    bool started = false;
    // The double click is told by the pointer's place: the row under the
    // name takes the pointer on the first click of the pair.
    if (pointer_inside(name_min, name_max) &&
        ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled)) {
        // This frame still draws the label because of started; the edit takes over in the next
        // one, when the request makes editing true.
        focus_requested() = edit_id;
        pending_names()[edit_id] = name;
        started = true;
    }

    if (editing && !started) {
        // Seeds the text only if this edit has none yet, so what has been typed survives from
        // frame to frame.
        std::string& text = pending_names().try_emplace(edit_id, name).first->second;
        ImGui::SetCursorScreenPos(ImVec2(name_min.x, name_min.y - 3.0f));
        ImGui::SetNextItemWidth(name_max.x - name_min.x);
        // The toolkit hands focus over in a later frame: the request stays
        // until the edit is active.
        if (focus_requested() == edit_id) ImGui::SetKeyboardFocusHere();
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
        ImGui::InputText("##board-name-edit", &text, ImGuiInputTextFlags_AutoSelectAll);
        theme::outline_last_item();
        ImGui::PopStyleColor();
        // Dropped once the edit is active; a request left standing would pull the focus back after
        // the user leaves the edit.
        if (ImGui::IsItemActive() && focus_requested() == edit_id) focus_requested() = 0;
        // Tab leaves the edit, as Escape does: the toolkit would keep the
        // panel's only text field focused.
        if (ImGui::GetActiveID() == edit_id && ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Tab), false))
            ImGui::ClearActiveID();
        // The edit was active in the previous frame and is not now, whether the toolkit or the Tab
        // branch ended it.
        bool const left_focus = was_active && ImGui::GetActiveID() != edit_id;
        ImGuiIO const& io = ImGui::GetIO();
        // A rename needs one of these presses in the very frame the edit lost its activity. Escape
        // and Tab are not among them, so leaving that way drops the typed text.
        bool const committed = ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Enter), false) || io.MouseClicked[0] ||
                               io.MouseClicked[1] || io.MouseClicked[2];
        if (left_focus && committed && text != name) out.rename = text;
    } else {
        LaidOutText const label = layout_text_no_wrap(name, theme::TextStyle::Body, theme::TEXT);
        draw->PushClipRect(name_min, ImVec2(name_max.x, y0 + ROW_HEIGHT), true);
        label.paint(draw, name_min);
        draw->PopClipRect();
    }
    count.paint(draw, ImVec2(x0 + 44.0f, y0 + 28.0f));

    ImGui::SetCursorScreenPos(ImVec2(x1 - 60.0f, cy - 12.0f));
    bool const delete_clicked = ImGui::InvisibleButton("board-delete-hit", ImVec2(56.0f, 24.0f));
    bool const delete_hovered = ImGui::IsItemHovered();

    // Delete and the shortcut share the right end of the row, and a click there counts as Delete
    // only while the word is shown.
    if (hovered || editing || delete_hovered) {
        LaidOutText const label = layout_text_no_wrap("Delete", theme::TextStyle::Small, theme::DANGER);
        label.paint(draw, ImVec2(x1 - 4.0f - label.size.x, cy - label.size.y / 2.0f));
        if (delete_clicked) out.action = BoardRowOutput::Action::Delete;
    } else if (shortcut) {
        LaidOutText const label = layout_text_no_wrap(key_chord_text(*shortcut), theme::TextStyle::Small, theme::TEXT_HINT);
        label.paint(draw, ImVec2(x1 - 4.0f - label.size.x, cy - label.size.y / 2.0f));
    }
    // Comes after the Delete test: a click already taken as Delete does not open the board too,
    // nor does the frame that starts a rename.
    if (!out.action && !started && (row_clicked || name_clicked)) out.action = BoardRowOutput::Action::Open;

    // Undoes the cursor moves made for the overlaid widgets; the empty item then lets the toolkit
    // take this place into the layout.
    ImGui::SetCursorScreenPos(after);
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopID();
    ImGui::PopID();
    return out;
}

bool new_board_row(float width) {
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + width, min.y + 36.0f);
    bool const clicked = ImGui::InvisibleButton("New board", ImVec2(width, 36.0f));
    bool const hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, hovered ? theme::RAISED : white(4), 6.0f);
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), theme::HAIRLINE, 6.0f, 0, 1.0f);
    LaidOutText const label = layout_text_no_wrap("+  New board", theme::TextStyle::Body, theme::TEXT_HINT);
    label.paint(draw, ImVec2((min.x + max.x - label.size.x) / 2.0f, (min.y + max.y) / 2.0f - label.size.y / 2.0f - 1.0f));
    return clicked;
}

}  // namespace

// Takes the position in the list, counted from 0: 0 gives Ctrl+1, 8 gives Ctrl+9, 9 gives Ctrl+0,
// and from 10 on there is no shortcut.
std::optional<std::string> board_shortcut_hint(std::size_t index) {
    if (index < 9) return fmt::format("{}+{}", "Ctrl", index + 1);
    if (index == 9) return fmt::format("{}+0", "Ctrl");
    return std::nullopt;
}

std::string board_count_text(int64_t count) { return count == 1 ? "1 image" : fmt::format("{} images", count); }

// Gathers what the rows report. A rename and an action can leave in the same frame; of two actions
// the later one replaces the earlier.
BoardsSectionOutput boards_section(std::span<BoardSummary const> boards, int64_t active_board_id) {
    BoardsSectionOutput out;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // The body is skipped when the child is clipped away, but EndChild has to run either way.
    if (ImGui::BeginChild("boards_scroll", ImVec2(0.0f, 0.0f), false)) {
        // With no item spacing, the gaps are exactly the Dummy heights: 4 between rows, 12 above
        // the new board row, 16 above the help line.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        ImGui::Indent(8.0f);
        // Leaves 8 on the right to match the indent, and stays above 0, which InvisibleButton does
        // not accept as a size.
        float const column_width = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 1.0f);
        ImGui::BeginGroup();
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (i > 0) ImGui::Dummy(ImVec2(0.0f, 4.0f));
            BoardSummary const& board = boards[i];
            BoardRowOutput row = board_row(column_width, board.id, board.name, board_count_text(board.item_count),
                                           board.id == active_board_id, board_shortcut_hint(i));
            if (row.rename) out.rename = app::BoardRename { std::move(*row.rename), board.id };
            if (row.action == BoardRowOutput::Action::Open) out.action = app::SidebarAction { app::SidebarAction::Kind::Open, board.id };
            if (row.action == BoardRowOutput::Action::Delete)
                out.action = app::SidebarAction { app::SidebarAction::Kind::RequestDelete, board.id };
        }
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        if (new_board_row(column_width)) out.action = app::SidebarAction { app::SidebarAction::Kind::NewBoard, 0 };
        ImGui::Dummy(ImVec2(0.0f, 16.0f));
        ImGui::PushFont(theme::font(theme::TextStyle::Small));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_HINT);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column_width);
        ImGui::TextUnformatted("Boards help you split your canvas into focused collections.");
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::EndGroup();
        ImGui::Unindent(8.0f);
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return out;
}

}  // namespace sidebar
