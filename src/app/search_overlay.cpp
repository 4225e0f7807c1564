// The search overlay in the frame: Ctrl+F opens it; while it is open it
// takes Escape, Tab, the arrow keys and Enter, dims the canvas, draws the
// palette, closes on a click outside and sends the query once typing rests.
#include "app/app.h"
#include "app/palette.h"
#include "app/theme.h"
#include "support/utf8.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace app {

namespace {

constexpr auto REPAINT_SOON = std::chrono::milliseconds(16);
// The backdrop fades in or out over this many seconds.
constexpr float BACKDROP_FADE_SECONDS = 1.0f / 12.0f;

ScreenRect screen_rect_of(ContentRect const& content) {
    return { content.min.x, content.min.y, content.max.x, content.max.y };
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Keys hidden from the query field while it is drawn, so that Tab does not
// move the focus, Enter does not end the edit and the up and down arrows
// stay the palette's; their state comes back after the field.
class HiddenKeys {
public:
    explicit HiddenKeys(std::span<ImGuiKey const> keys) {
        ImGuiIO& io = ImGui::GetIO();
        for (ImGuiKey key : keys) {
            int const index = io.KeyMap[key];
            if (index < 0 || index >= static_cast<int>(std::size(io.KeysDown))) continue;
            // Two names may share a key (Enter and the keypad's Enter).
            if (std::any_of(saved_.begin(), saved_.begin() + count_, [&](Saved const& s) { return s.index == index; }))
                continue;
            saved_[count_++] = { index, io.KeysDown[index], io.KeysDownDuration[index] };
            io.KeysDown[index] = false;
            io.KeysDownDuration[index] = -1.0f;
        }
    }
    ~HiddenKeys() {
        ImGuiIO& io = ImGui::GetIO();
        for (std::size_t i = 0; i < count_; ++i) {
            io.KeysDown[saved_[i].index] = saved_[i].down;
            io.KeysDownDuration[saved_[i].index] = saved_[i].duration;
        }
    }
    HiddenKeys(HiddenKeys const&) = delete;
    HiddenKeys& operator=(HiddenKeys const&) = delete;

private:
    struct Saved {
        int index;
        bool down;
        float duration;
    };
    std::array<Saved, 8> saved_ {};
    std::size_t count_ { 0 };
};

// The backdrop's fade value, moved towards `shown` by this frame's time.
float advance_backdrop(bool shown) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID const id = ImGui::GetID("##search_backdrop_fade");
    float t = storage->GetFloat(id, 0.0f);
    float const step = ImGui::GetIO().DeltaTime / BACKDROP_FADE_SECONDS;
    t = shown ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
    storage->SetFloat(id, t);
    return t;
}

// A soft shadow under the panel: offset (0, 12), blurred over 40 points.
void panel_shadow(ImDrawList& painter, ImVec2 min, ImVec2 max) {
    constexpr int STEPS = 10;
    for (int i = STEPS; i >= 1; --i) {
        float const grow = 40.0f * static_cast<float>(i) / STEPS * 0.5f;
        int const alpha = static_cast<int>(180.0f / STEPS * 0.35f);
        painter.AddRectFilled(ImVec2(min.x - grow, min.y + 12.0f - grow), ImVec2(max.x + grow, max.y + 12.0f + grow),
                              IM_COL32(0, 0, 0, alpha), 12.0f + grow);
    }
}

}  // namespace

void App::open_search_on_ctrl_f() {
    if (!workspace_settings.semantic_search_enabled) return;
    ImGuiIO const& io = ImGui::GetIO();
    if (!io.KeyCtrl || !ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::F), false)) return;
    search_state.ensure_service(true, storage, canvas_document);
    // One selected image is the query, unless it already is.
    if (auto source = search::image_query_source(canvas_document)) {
        auto const [asset_id, placement_id] = *source;
        if (!search_state.image_query || search_state.source_asset_id != asset_id
            || search_state.source_placement_id != placement_id)
            start_image_search(asset_id, placement_id);
    }
    search_state.palette_open = true;
    search_state.focus_input = true;
    search_state.just_opened = true;
    if (search_state.status.kind != SearchStatus::Kind::Error) {
        bool const ready = search_state.service && search_state.service->is_model_ready();
        search_state.status = ready ? SearchStatus::ready() : SearchStatus::message(PREPARING_SEARCH);
    }
}

void App::show_search_overlay(hobrel::Frame& frame, ContentRect const& content) {
    SearchState& state = search_state;
    if (!state.palette_open) return;
    ImGuiIO& io = ImGui::GetIO();

    // Escape cancels results staged from the keyboard, else closes;
    // whatever the modifiers.
    if (key_pressed(ImGuiKey_Escape)) {
        if (state.staged && state.staged->awaiting_click) state.cancel_staging(canvas_document);
        else state.reset(canvas_document);
        return;
    }
    // Finished thumbnails wake the window.
    if (state.just_opened) state.thumbnails.set_waker([repaint = frame.repaint] { repaint.request_repaint(); });
    // Tab alone switches the scope; with any modifier held it does not.
    if (key_pressed(ImGuiKey_Tab) && !io.KeyCtrl && !io.KeySuper && !io.KeyShift && !io.KeyAlt) {
        state.toggle_scope();
        state.run_query(canvas_document);
        frame.repaint.request_repaint();
    }
    // The search workers never wake the window: frames keep coming while
    // an answer is awaited or a progress message shows.
    if (state.pending || state.status.kind == SearchStatus::Kind::Message)
        frame.repaint.request_repaint_after(REPAINT_SOON);
    bool const backspace = key_pressed(ImGuiKey_Backspace);

    palette::PaletteLayout const layout = palette::palette_layout(state.results.size());
    bool const dragging_out = result_drag_over_canvas();

    // The backdrop dims the canvas, and fades out while results are dragged.
    float const t = advance_backdrop(!dragging_out);
    if ((dragging_out && t > 0.0f) || (!dragging_out && t < 1.0f)) frame.repaint.request_repaint_after(REPAINT_SOON);
    ImGuiWindowFlags const fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove
                                   | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    ImGui::SetNextWindowPos(content.min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(content.max.x - content.min.x, content.max.y - content.min.y), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, palette::backdrop_alpha(t)));
    ImGui::Begin("##search_backdrop", nullptr, fixed | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing);
    // Over the canvas and every panel and chip; the palette comes above it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (state.palette_rect && !dragging_out) {
        auto const& r = *state.palette_rect;
        panel_shadow(*ImGui::GetWindowDrawList(), ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y));
    }
    ImGui::End();
    ImGui::PopStyleColor();

    // The palette, its top centre below the top of the content.
    ImGui::SetNextWindowPos(palette::palette_anchor(content.min, content.max), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(palette::PANEL_WIDTH, 0.0f), ImVec2(palette::PANEL_WIDTH, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::rgb(0x171615));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(255, 255, 255, 33));
    ImGui::Begin("##search_palette", nullptr, fixed | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNavInputs);
    // The palette stays above the canvas and the panels whichever was
    // clicked last.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    palette::PaletteOutput out;
    {
        std::array<ImGuiKey, 6> const owned { ImGuiKey_Tab, ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_UpArrow,
                                              ImGuiKey_DownArrow, ImGuiKey_LeftArrow };
        // With results the left and right arrows move through the grid;
        // without, they move the caret.
        std::span<ImGuiKey const> hidden(owned.data(), state.results.empty() ? 5 : 6);
        std::array<ImGuiKey, 1> const right { ImGuiKey_RightArrow };
        HiddenKeys const hide(hidden);
        HiddenKeys const hide_right(state.results.empty() ? std::span<ImGuiKey const> {} : std::span(right));
        state.thumbnails.begin_frame();
        out = palette::show_search_palette(state, canvas_document, layout, dragging_out, texture_maker.get());
    }
    // Thumbnails of results no longer shown go, but for a few recent ones.
    std::vector<int64_t> shown;
    for (auto const& hit : state.results) shown.push_back(hit.asset_id);
    state.thumbnails.retain(shown);
    if (state.thumbnails.loading()) frame.repaint.request_repaint_after(REPAINT_SOON);
    ImVec2 const panel_min = ImGui::GetWindowPos();
    ImVec2 const panel_max(panel_min.x + ImGui::GetWindowWidth(), panel_min.y + ImGui::GetWindowHeight());
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(5);
    ScreenRect const panel { panel_min.x, panel_min.y, panel_max.x, panel_max.y };
    if (!dragging_out) state.palette_rect = panel;

    // What the palette reported.
    if (out.image_source_cleared || (state.image_query && state.query.empty() && out.field_focused && backspace))
        state.on_query_edited(canvas_document);
    if (state.focus_input) {
        if (out.field_focused) state.focus_input = false;
        else frame.repaint.request_repaint_after(REPAINT_SOON);
    }
    if (out.field_changed) take_query_edit();
    if (out.scrolled_to_cursor) state.scroll_to_cursor = false;
    if (out.scroll_animating || out.scrolled_to_cursor) frame.repaint.request_repaint_after(REPAINT_SOON);
    if (out.clicked_result) {
        state.scroll_to_cursor = true;
        state.select_result(out.clicked_result->first, out.clicked_result->second);
        state.sync_canvas_highlight(canvas_document);
    }
    if (out.dragged_result) begin_result_drag(*out.dragged_result);
    if (out.clicked_recent) state.set_query(*out.clicked_recent, canvas_document);
    if (out.scope_clicked) {
        state.toggle_scope();
        state.run_query(canvas_document);
        frame.repaint.request_repaint();
    }

    // Results on their way to the canvas, clicks and releases.
    bool const placing = take_result_pointer(frame, content, panel);
    if (!state.palette_open) return;  // placed: the palette closed

    // A click outside the palette closes it, except in the frame it opened.
    bool const just_opened = std::exchange(state.just_opened, false);
    if (!just_opened && !placing && outside_click(ImVec4(panel.min_x, panel.min_y, panel.max_x, panel.max_y))) {
        state.reset(canvas_document);
        return;
    }

    // The query is sent once typing rests.
    if (auto ahead = state.debounce(canvas_document)) frame.repaint.request_repaint_after(*ahead);

    take_palette_keys(content);
}

bool App::result_drag_over_canvas() const { return search_state.staged && search_state.staged->over_canvas; }

void App::begin_result_drag(std::size_t index) {
    search_state.begin_result_drag(index, workspace_settings.import_target_canvas_area);
}

bool App::take_result_pointer(hobrel::Frame& frame, ContentRect const& content, ScreenRect const& panel) {
    search::ResultFrameOutcome const outcome =
        search::follow_staged_results(search_state, canvas_document, read_result_frame_input(), panel,
                                      screen_rect_of(content), workspace_settings.import_gap);
    if (outcome.repaint_soon) frame.repaint.request_repaint_after(REPAINT_SOON);
    if (outcome.place) place_search_results(content, *outcome.place);
    return outcome.place || outcome.cancelled || search_state.staged;
}

void App::take_palette_keys(ContentRect const& content) {
    (void)search::handle_result_keys(search_state, canvas_document, read_result_frame_input(), screen_rect_of(content),
                                     workspace_settings.import_target_canvas_area, workspace_settings.import_gap);
}

void App::take_query_edit() {
    SearchState& state = search_state;
    state.last_edit = SearchState::Clock::now();
    if (!state.results.empty())
        state.selection.select_single(std::min(state.selection.cursor.value_or(0), state.results.size() - 1));
    else state.selection.clear();
    state.recent_cursor = 0;
    state.limit = PAGE_SIZE;
    state.has_more = false;
    state.selection_on_arrival.reset();
    if (!state.image_query && support::utf8::trim_white_space(state.query).empty()) {
        state.results.clear();
        state.selection.clear();
        canvas_document.search_highlight_ids.clear();
        canvas_document.search_focus_id.reset();
    }
}

}  // namespace app
