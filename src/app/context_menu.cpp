// The canvas context menu: eight fixed rows enabled by the selection, each
// with its key cap, and the actions they run.
#include "app/app.h"
#include "app/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace app {

namespace {

// This is the outer width, window padding included: it serves as the window's lower size limit
// and, less the padding, as the width of the content.
constexpr float MENU_MIN_WIDTH = 250.0f;
constexpr float ROW_HEIGHT = 28.0f;

// White at a low alpha lightens whatever is under it, so hover and key cap stand out from the
// menu's background without colours of their own.
ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// One row; answers whether it was clicked.
bool context_menu_row(ContextMenuItem const& item) {
    // The invisible button takes the clicks and moves the layout cursor on, while everything
    // visible is painted by hand over the same rectangle. The corner is therefore read before the
    // button is made. ImGui reads the label as a C string here, so it must end in a null
    // character, as the literals in `context_menu_items` do.
    float const width = ImGui::GetContentRegionAvail().x;
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + width, min.y + ROW_HEIGHT);
    ImGui::PushID(int(item.action));
    bool const clicked = ImGui::InvisibleButton(item.label.data(), ImVec2(width, ROW_HEIGHT));
    bool const hovered = ImGui::IsItemHovered();
    ImGui::PopID();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 label_colour = item.destructive() ? theme::DANGER : theme::TEXT;
    ImU32 key_colour = theme::TEXT_HINT;
    // Comes after the choice by action, so a disabled row loses its danger colour too.
    if (!item.enabled) label_colour = key_colour = theme::TEXT_SECONDARY;
    if (item.enabled && hovered) draw->AddRectFilled(min, max, white(18), 4.0f);

    float const cy = (min.y + max.y) * 0.5f;
    draw->AddText(theme::font(theme::TextStyle::Heading), 13.0f, ImVec2(min.x + 8.0f, cy - 7.5f), label_colour,
                  item.label.data(), item.label.data() + item.label.size());
    if (item.shortcut) {
        // Half the cap's width: 35% of the row, at most 54 in all. A row 234 wide would give 81.9,
        // so the cap is 54 wide, `g` is 27, and the cap runs from 62 to 8 short of the row's right
        // edge.
        float const g = std::min(0.35f * width, 54.0f) / 2.0f;
        float const cx = max.x - 8.0f - g;
        ImVec2 const cap_min(cx - g, cy - 10.0f), cap_max(cx + g, cy + 10.0f);
        draw->AddRectFilled(cap_min, cap_max, white(12), 4.0f);
        draw->AddRect(cap_min, cap_max, white(16), 4.0f, 0, 1.0f);
        ImFont* mono = theme::font(theme::TextStyle::Monospace);
        std::string_view const text = *item.shortcut;
        ImVec2 const size = mono->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
        draw->AddText(mono, 11.0f, ImVec2(cx - size.x * 0.5f, cy - size.y * 0.5f), key_colour, text.data(),
                      text.data() + text.size());
    }
    // A disabled row still takes the click, but reports none, so nothing runs.
    return clicked && item.enabled;
}

}  // namespace

// The rows must stand in the order of the `ContextMenuAction` values, because `run_context_action`
// uses the action as an index into this array. Paste does not depend on the selection; image
// search needs exactly one placement and no annotation.
std::array<ContextMenuItem, CONTEXT_MENU_ROWS> App::context_menu_items() const {
    std::size_t const p = canvas_document.selected_placements.size();
    std::size_t const a = canvas_document.selected_annotations.size();
    bool const any = p + a > 0;
    using enum ContextMenuAction;
    return { {
        { "Ctrl C", "Copy", Copy, any },
        { "Ctrl V", "Paste", Paste, true },
        { "Ctrl D", "Duplicate", Duplicate, any },
        { "del", "Delete (from board)", Delete, any },
        { "Ctrl .", "Move to Front", MoveToFront, any },
        { "Ctrl ,", "Move to Back", MoveToBack, any },
        { "Ctrl F", "Search using image", SearchUsingImage, p == 1 && a == 0 },
        { std::nullopt, "Remove from Library...", RemoveFromLibrary, p > 0 },
    } };
}

void App::start_image_search(int64_t asset_id, int64_t placement_id) {
    search_state.ensure_service(workspace_settings.semantic_search_enabled, storage, canvas_document);
    // What an earlier search left selected or still to be loaded is cleared before the new query
    // starts.
    search_state.selection = {};
    search_state.selection_on_arrival.reset();
    search_state.has_more = false;
    search_state.start_image_query(asset_id, placement_id, canvas_document);
    search_state.palette_open = true;
    search_state.focus_input = true;
    search_state.just_opened = true;
}

void App::run_context_action(ContextMenuAction action, ContentRect const& canvas, hobrel::Frame* frame) {
    // The selection is looked at afresh, so a caller that did not come through a clicked row is
    // held to the same conditions. Without a frame, Copy and Paste do nothing.
    if (!context_menu_items()[std::size_t(action)].enabled) return;
    switch (action) {
    case ContextMenuAction::Copy:
        if (frame) copy_selection(frame->output);
        break;
    case ContextMenuAction::Paste: {
        if (!frame) break;
        std::optional<std::string> text;
        // Only the first paste event of this frame counts.
        for (auto const& event : frame->input.events)
            if (auto const* paste = std::get_if<hobrel::PasteEvent>(&event)) {
                text = paste->text;
                break;
            }
        ImVec2 point;
        // An open menu pastes where it was opened; otherwise the middle of the visible canvas is
        // used, so x from 100 to 900 gives 500.
        if (context_menu_at) {
            point = *context_menu_at;
        } else {
            ContentRect const visible = visible_rect(canvas);
            point = ImVec2((visible.min.x + visible.max.x) * 0.5f, (visible.min.y + visible.max.y) * 0.5f);
        }
        // Converted now, so a target kept for text that arrives later is a place on the board and
        // not on the screen.
        BoardPoint const target = screen_to_board(canvas, point);
        if (text) {
            paste_at(canvas, *text, PastePlace { active_board_id, target }, *frame);
        } else {
            // The clipboard's owner may keep a reader waiting: its text is
            // read off this thread and pasted here when it arrives.
            menu_paste_target = target;
            frame->commands.emplace_back(std::in_place_type<hobrel::command::RequestPaste>);
        }
        break;
    }
    case ContextMenuAction::Duplicate: duplicate_selection(); break;
    case ContextMenuAction::Delete: delete_selection(canvas); break;
    case ContextMenuAction::MoveToFront: move_selection_to_front(); break;
    case ContextMenuAction::MoveToBack: move_selection_to_back(); break;
    case ContextMenuAction::SearchUsingImage: {
        auto const& ids = canvas_document.selected_placements;
        // `front` below needs a non-empty selection.
        if (ids.size() != 1 || !canvas_document.selected_annotations.empty()) break;
        auto const record = canvas_document.placement_record(ids.front());
        if (record) start_image_search(record->item.asset_id, ids.front());
        break;
    }
    case ContextMenuAction::RemoveFromLibrary: {
        // Several placements can show the same asset, and each asset is listed once: placements of
        // assets 7, 7 and 9 give 7 and 9. `confirm_library_removal` reports the length of this
        // list as the number removed.
        std::vector<int64_t> assets;
        for (int64_t id : canvas_document.selected_placements) {
            auto const record = canvas_document.placement_record(id);
            if (!record) continue;
            if (std::find(assets.begin(), assets.end(), record->item.asset_id) == assets.end())
                assets.push_back(record->item.asset_id);
        }
        // Nothing is removed yet: the list waits for `confirm_library_removal`. If no selected
        // placement had a record, an earlier request stays as it was.
        if (!assets.empty()) pending_library_removal = std::move(assets);
        break;
    }
    }
}

// `context_menu_at` must hold a position, as it is dereferenced unchecked. Returns the menu's
// screen rectangle, all zeros if the window's contents were skipped, and whether a row ran;
// closing the menu is left to the caller.
std::pair<ImVec4, bool> App::show_context_menu(ContentRect const& canvas, hobrel::Frame& frame) {
    ImGui::SetNextWindowPos(*context_menu_at, ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(MENU_MIN_WIDTH, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 2.0f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
    bool ran = false;
    ImVec4 rect;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    if (ImGui::Begin("##canvas_context_menu", nullptr, flags)) {
        // This is an ordinary window, not an ImGui popup, so it is raised on each frame to keep
        // other windows from covering it.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        // The rows take whatever width is available, so this item of no height gives the
        // auto-sized window a width to fit: with a padding of 8, 250 - 16 = 234.
        ImGui::Dummy(ImVec2(MENU_MIN_WIDTH - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
        // The items are a copy made before the loop, so an action that changes the selection does
        // not alter the rows still to be drawn in this frame.
        for (auto const& item : context_menu_items()) {
            if (!context_menu_row(item)) continue;
            run_context_action(item.action, canvas, &frame);
            ran = true;
        }
        ImVec2 const pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        rect = ImVec4(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
    }
    // ImGui wants `End` for every `Begin`, even one that returned false, so this and the pops
    // stand outside the condition.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return { rect, ran };
}

}  // namespace app
