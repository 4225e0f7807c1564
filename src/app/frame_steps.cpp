// Steps of the frame that the shell carries out itself: the board and
// selection keys, the sidebar with its action, the new annotations the
// canvas drew, the context menu and the modal rules that gate them.
#include "app/app.h"
#include "app/sidebar.h"
#include "app/sidebar_chip.h"

#include <cmath>

namespace app {

namespace {

// The rectangle holds its minimum in x, y and its maximum in z, w; points on the edges count as
// inside.
bool inside(ImVec2 p, ImVec4 rect) { return p.x >= rect.x && p.x <= rect.z && p.y >= rect.y && p.y <= rect.w; }


// NaN needs its own test: NaN < 0 is false, so it would otherwise pass through.
float non_negative(float value) { return std::isnan(value) || value < 0.0f ? 0.0f : value; }

}  // namespace

// A click is a button released without having moved past the drag threshold since its press, so a
// drag that ends outside does not count. Distances are compared squared: with a threshold of 6, up
// to 36 passes.
bool outside_click(ImVec4 rect) {
    ImGuiIO const& io = ImGui::GetIO();
    float const threshold = io.MouseDragThreshold;
    bool clicked = false;
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
        clicked = clicked || (io.MouseReleased[button] && io.MouseDragMaxDistanceSqr[button] <= threshold * threshold);
    ImVec2 const p = io.MousePos;
    // Without the validity test, the far-off position ImGui reports for a missing pointer would
    // count as outside.
    return clicked && ImGui::IsMousePosValid(&p) && !inside(p, rect);
}

ContentRect App::visible_rect(ContentRect const& content) const {
    ContentRect visible = content;
    // The open sidebar covers the left of the content. The clamp makes the rectangle empty, not
    // inverted, when the content is narrower than the panel.
    if (sidebar_open) visible.min.x = std::min(visible.min.x + sidebar::PANEL_WIDTH, visible.max.x);
    return visible;
}

// An open context menu blocks the canvas here, while take_keys does not test for it.
bool App::canvas_blocked() const {
    // The open search palette owns the keyboard (its arrows and Enter would
    // otherwise move and edit the board under it) and the pointer: a click
    // beside it closes it rather than edit the board.
    return context_menu_at || dialog_pending() || search_state.palette_open;
}

void App::take_keys(ContentRect const& content) {
    // Keys belong to a focused text field, and to an open dialog alone.
    bool const text_focus = ImGui::GetIO().WantTextInput;
    if (text_focus || search_state.palette_open || dialog_pending()) return;
    // The keys are read once, and the board keys are handled before the selection keys.
    ShortcutKeys const keys = ShortcutKeys::from_toolkit();
    take_board_keys(keys);
    take_selection_keys(keys, content, visible_rect(content));
}

void App::prepare_canvas(ContentRect const& content) {
    if (sidebar_open && !dialog_pending()) {
        // The sidebar's shield: the canvas does not take the pointer there.
        ImVec4 const region = sidebar::panel_rect(content);
        // An empty or inverted panel rectangle gets no window.
        if (region.z > region.x && region.w > region.y) {
            ImGui::SetNextWindowPos(ImVec2(region.x, region.y), ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(region.z - region.x, region.w - region.y), ImGuiCond_Always);
            ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("##sidebar_shield", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBringToFrontOnFocus);
            ImGui::End();
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
        }
    }
    // Copied on each call, so a changed setting needs no other step to reach the canvas. A
    // negative or NaN value becomes 0.
    canvas_document.image_gap = non_negative(workspace_settings.import_gap);
    canvas_document.rotation_snap_degrees = non_negative(workspace_settings.rotation_snap_degrees);
}

void App::take_context_menu_request() {
    // The exchange empties the request as it is read, so one request opens the menu once.
    if (auto request = std::exchange(canvas_document.context_menu_request, std::nullopt)) {
        context_menu_at = ImVec2(request->x, request->y);
        // Tells show_menu_or_chip to ignore a press outside the menu until it has cleared this
        // flag.
        context_menu_opened_this_frame = true;
    }
}

void App::store_new_annotation() {
    // Without storage the drawn annotation stays where the canvas left it.
    if (!storage) return;
    while (canvas_document.new_annotation) {
        NewAnnotation const drawn = std::move(*canvas_document.new_annotation);
        // Emptied before the store is tried, so a refused annotation is reported and dropped
        // rather than tried again by the loop.
        canvas_document.new_annotation.reset();
        bool const background =
            drawn.kind == AnnotationKind::Textbox && workspace_settings.default_textbox_background;
        auto stored = storage->create_annotation(active_board_id, drawn.kind, drawn.start.x, drawn.start.y,
                                                 drawn.end.x, drawn.end.y, drawn.text, drawn.text_size, StrokeWidth::M,
                                                 AnnotationColor::Default, background);
        if (!stored) {
            report_unstored_edit(active_board_id, 1, stored.error());
            continue;
        }
        // Copied now because the next line moves the stored annotation away.
        int64_t const id = stored->id;
        canvas_document.upsert_annotation(std::move(*stored));
        // Comes after the upsert, so the canvas already has the textbox when its editing begins.
        if (drawn.kind == AnnotationKind::Textbox) canvas_document.begin_textbox_edit(id);
        status = drawn.kind == AnnotationKind::Line    ? "Added line"
                 : drawn.kind == AnnotationKind::Arrow ? "Added arrow"
                                                       : "Added textbox";
    }
}

void App::run_sidebar_output(SidebarOutput const& output) {
    if (dialog_pending()) return;
    // A name committed in this frame is written before any other action.
    if (output.rename) rename_board(output.rename->board_id, output.rename->name);
    if (!output.action) return;
    switch (output.action->kind) {
    case SidebarAction::Kind::NewBoard: create_board(true); break;
    case SidebarAction::Kind::Open: open_board(output.action->board_id); break;
    case SidebarAction::Kind::RequestDelete: request_board_delete(output.action->board_id); break;
    }
}

void App::save_session_now() {
    if (auto saved = document::save_session_snapshot(last_saved_session, storage, session_snapshot()); !saved)
        report_failure(saved.error());
}

void App::show_sidebar_step(ContentRect const& content) {
    // Counts change as images arrive: read the list again while it shows.
    if (sidebar_open && sidebar_tab == SidebarTab::Boards) refresh_board_summaries();
    bool const enabled = !dialog_pending();
    SidebarOutput const output = sidebar::show_sidebar(content, sidebar_open, enabled, sidebar_tab, workspace_settings,
                                                       canvas_document, board_summaries, active_board_id);
    // Kept aside until the output has been run and the outside click judged; only then is the
    // change applied.
    bool const settings_changed = output.settings_changed;
    run_sidebar_output(output);

    // Asked again rather than taken from `enabled`, since the action just run may have opened a
    // dialog.
    if (!dialog_pending() && sidebar_open) {
        // The rectangle the sidebar reports is preferred; the computed one serves when it reports
        // none.
        ImVec4 const panel = output.panel_rect.value_or(sidebar::panel_rect(content));
        if (outside_click(panel)) sidebar_open = false;
        if (settings_changed) {
            // Undoes the close above when the click that changed a setting landed outside the
            // panel.
            sidebar_open = true;
            search_state.ensure_service(workspace_settings.semantic_search_enabled, storage, canvas_document);
            save_session_now();
        }
    }
}

void App::show_menu_or_chip(ContentRect const& content, hobrel::Frame& frame) {
    if (dialog_pending()) return;
    if (context_menu_at) {
        auto const [rect, ran] = show_context_menu(content, frame);
        ImGuiIO const& io = ImGui::GetIO();
        // The false turns key repeat off, so a held Escape counts once.
        bool const escape = ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Escape), false);
        bool const pressed = io.MouseClicked[ImGuiMouseButton_Left] || io.MouseClicked[ImGuiMouseButton_Right];
        ImVec2 const p = io.MousePos;
        // A missing pointer counts as outside here, whereas outside_click ignores it.
        bool const pointer_out = !ImGui::IsMousePosValid(&p) || !inside(p, rect);
        // The menu closes after one of its entries ran, on Escape, or on a press outside it. The
        // frame that opened it is exempt from the last, or the press that asked for the menu could
        // close it at once.
        if (ran || escape || (pressed && !context_menu_opened_this_frame && pointer_out)) context_menu_at.reset();
    }
    // Must follow the test above, which relies on it.
    context_menu_opened_this_frame = false;
    if (!sidebar_open) {
        // Shown when no summary has the active board's id.
        std::string active_board_name = "My Board";
        for (auto const& summary : board_summaries)
            if (summary.id == active_board_id) active_board_name = summary.name;
        if (show_sidebar_chip(content.min, content.max, active_board_name)) sidebar_open = !sidebar_open;
    }
}

void App::show_failure_step(ContentRect const& content, std::chrono::steady_clock::time_point now,
                            hobrel::RepaintHandle const& repaint) {
    if (!failure_line) return;
    // The repaint below is asked for with the wait rounded up, 1.2 ms to 2 ms, so that it does not
    // come just before the expiry and find the line still due.
    if (now >= failure_line->until) {
        failure_line.reset();
        return;
    }
    // Once more when it expires, so that it goes from an idle window too.
    repaint.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(failure_line->until - now));
    constexpr float MARGIN = 16.0f;
    constexpr float GAP = 8.0f;
    ContentRect const visible = visible_rect(content);
    auto const chip_right = shown_sidebar_chip_right();
    // Beside a chip whose right edge is at 120, the line starts at 128; without a chip it starts
    // 16 points into the visible canvas.
    float const left = chip_right ? *chip_right + GAP : visible.min.x + MARGIN;
    // The width runs to 16 points short of the visible right edge: with that edge at 1000 and left
    // at 128, it is 856. In a narrow window it can turn negative, which show_failure_line raises
    // to 0.
    show_failure_line(ImVec2(left, content.max.y - MARGIN), visible.max.x - MARGIN - left, failure_line->text);
}

}  // namespace app
