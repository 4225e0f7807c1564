// What the palette does with its results beyond drawing them: the keys of
// the recent list, and stand-ins for dragging, staging and placing results
// until those arrive.
#include "app/app.h"
#include "app/palette.h"
#include "support/utf8.h"

namespace search {

std::optional<std::pair<int64_t, int64_t>> image_query_source(CanvasDocument const& document) {
    if (document.selected_placements.size() != 1 || !document.selected_annotations.empty()) return std::nullopt;
    auto record = document.placement_record(document.selected_placements.front());
    if (!record) return std::nullopt;
    return std::pair { record->asset.id, record->item.id };
}

}  // namespace search

namespace app {

bool App::result_drag_over_canvas() const { return false; }

void App::begin_result_drag(std::size_t) {}

bool App::take_result_pointer(hobrel::Frame&, ContentRect const&, ScreenRect const&) { return false; }

void App::take_palette_keys(ContentRect const&) {
    SearchState& state = search_state;
    if (!state.palette_open || !state.results.empty() || state.recent_searches.empty()) return;
    if (!support::utf8::trim_white_space(state.query).empty() || state.image_query) return;
    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
    std::size_t const last = state.recent_searches.size() - 1;
    if (pressed(ImGuiKey_DownArrow)) state.recent_cursor = std::min(state.recent_cursor + 1, last);
    else if (pressed(ImGuiKey_UpArrow)) state.recent_cursor = state.recent_cursor > 0 ? state.recent_cursor - 1 : 0;
    else if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter))
        state.set_query(state.recent_searches[std::min(state.recent_cursor, last)], canvas_document);
}

}  // namespace app
