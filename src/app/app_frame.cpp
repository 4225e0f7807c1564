// The per-frame update: the steps of a frame in their fixed order.
#include "app/app.h"

#include "app/theme.h"
#include "canvas_view/canvas_view.h"
#include "perf/timing_lines.h"
#include "support/allocator_tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app {

namespace {

// The search status as one text: its message or error, else its state.
std::string search_status_text(SearchStatus const& status) {
    switch (status.kind) {
    case SearchStatus::Kind::Idle: return "Idle";
    case SearchStatus::Kind::Indexing: return "Indexing";
    case SearchStatus::Kind::Ready: return "Ready";
    case SearchStatus::Kind::Message:
    case SearchStatus::Kind::Error: return status.text;
    }
    return {};
}

ContentRect content_rect() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    return { viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y) };
}

ScreenRect screen_rect_of(ContentRect const& content) {
    return { content.min.x, content.min.y, content.max.x, content.max.y };
}

// The sidebar's width while it is open: the canvas under it is not visible.

// The next frame no later than `seconds` from now, rounded up to whole
// milliseconds, so a deadline is never met a moment early.
void repaint_after(hobrel::RepaintHandle const& repaint, double seconds) {
    auto const delay = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000.0)));
    if (delay.count() <= 0) repaint.request_repaint();
    else repaint.request_repaint_after(delay);
}

}  // namespace

void App::log_view_complete(std::chrono::steady_clock::time_point frame_start, ScreenRect canvas_rect) {
    if (!perf_started_at || view_complete_logged) return;
    if (!first_frame_at) first_frame_at = frame_start;
    if (!view_loaded(canvas_rect) || (texture_maker && texture_maker->uploads_waiting())) return;
    view_complete_logged = true;
    auto const since_start = [&](auto t) { return std::chrono::duration<double, std::milli>(t - *perf_started_at).count(); };
    perf::write_line(perf::view_complete_line(since_start(std::chrono::steady_clock::now()), since_start(*first_frame_at),
                                              canvas_document.placements.size()));
}

void App::update(hobrel::Frame& frame) {
    auto now = std::chrono::steady_clock::now();
    // Textures let go of during the last frame: that frame has been rendered.
    if (preview_uploads) preview_uploads->delete_released_textures();
    if (gpu_state) gpu_state->release_rendered_passes();
    // The board left behind has just let go of its textures as well: the
    // heap it filled is handed back, or it stays with the process for good.
    if (std::exchange(heap_return_due, false)) support::return_free_heap();
    // Pixel memory the imports have stopped using goes back to the system
    // once it has been idle for a while.
    if (auto const due = support::LargeBufferCache::shared().release_idle(now))
        frame.repaint.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
    // Another window deleted the open board: before this frame takes any
    // input, the window opens the board a fresh start opens.
    leave_deleted_board();
    ContentRect content = content_rect();
    ScreenRect const canvas_rect = screen_rect_of(content);
    // The window's clear colour is the platform's; painting the canvas colour
    // under everything keeps the look independent of it.
    ImGui::GetBackgroundDrawList()->AddRectFilled(content.min, content.max, theme::BACKGROUND);

    // A screenshot shows every texture in view, however long that frame takes.
    if (texture_maker)
        texture_maker->begin_frame(screenshot.target || screenshot.pending ? std::nullopt : std::optional(FIRST_DRAW_UPLOAD_BUDGET));

    // Finished imports and previews, a few per frame.
    last_drain_count = 0;
    last_drain_ms = 0;
    if (texture_maker && results_wake_the_loop)
        take_import_results(*texture_maker, hobrel::RepaintHandle {}, std::chrono::microseconds(0));
    else if (texture_maker)
        take_import_results(*texture_maker, frame.repaint);

    // An arrange packing off this thread: look again in a moment.
    if (take_arrange_result()) frame.repaint.request_repaint_after(std::chrono::milliseconds(30));

    // Everything the semantic-search service answered since the last frame.
    if (search_state.service) search_state.poll_service(canvas_document);
    search_state.begin_thumbnail_frame();

    // Ctrl+Z undoes the newest crop.
    ImGuiIO const& io = ImGui::GetIO();
    // While a text field has focus the key is its own.
    if (!io.WantTextInput && io.KeyCtrl && !io.KeyShift && ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Z), false))
        undo_last_crop();

    // Screenshot: keep frames coming until the captured image arrives.
    if (screenshot.pending) frame.repaint.request_repaint();
    switch (screenshot.request_capture(now, view_loaded(canvas_rect))) {
    case screenshot::CaptureStep::None: break;
    case screenshot::CaptureStep::NextFrame: frame.repaint.request_repaint(); break;
    case screenshot::CaptureStep::Capture:
        frame.commands.push_back(hobrel::command::Screenshot {});
        frame.repaint.request_repaint();
        break;
    }

    // Copy, paste, dragged files' cards and drops.
    take_intake(frame, content);

    // Ctrl+F opens the search palette.
    open_search_on_ctrl_f();

    // Board keys (Ctrl+N, Ctrl+digit), then Ctrl+A and the shortcut table.
    take_keys(content);

    // The canvas: the sidebar's shield and the settings it copies, then the
    // whole content rectangle, also under the open sidebar.
    prepare_canvas(content);
    ScreenRect const visible = screen_rect_of(visible_rect(content));
    last_canvas_rects = { canvas_rect, visible };
    float pinch_factor = 1.0f;
    std::optional<double> primary_stamp;
    interaction::KeyStamps key_stamps;
    auto stamped = [&](std::optional<double> stamp) {
        if (stamp) key_stamps.newest = std::max(key_stamps.newest.value_or(*stamp), *stamp);
    };
    for (auto const& event : frame.input.events) {
        if (auto const* zoom = std::get_if<hobrel::ZoomEvent>(&event)) pinch_factor *= zoom->factor;
        if (auto const* button = std::get_if<hobrel::PointerButtonEvent>(&event)) {
            stamped(button->stamp);
            // The frame takes up one change of a button at most.
            if (button->button == hobrel::PointerButton::Primary) primary_stamp = button->stamp;
        }
        if (auto const* key = std::get_if<hobrel::KeyEvent>(&event)) {
            stamped(key->stamp);
            if (!key->pressed && key->stamp) key_stamps.released.emplace_back(hobrel::key_index(key->key), *key->stamp);
        }
    }
    canvas::CanvasUi canvas_ui { .fonts = annotation_fonts.get(),
                                 .svg = svg_textures.get(),
                                 .textbox_editor = textbox_editor.get(),
                                 .label_font = theme::font(theme::TextStyle::Button),
                                 .time = frame.input.time,
                                 .pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x,
                                 .tool_keys = { hobrel::key_index(hobrel::Key::L), hobrel::key_index(hobrel::Key::A),
                                                hobrel::key_index(hobrel::Key::T), hobrel::key_index(hobrel::Key::C) },
                                 .pinch_factor = pinch_factor,
                                 .primary_stamp = primary_stamp,
                                 .key_stamps = std::move(key_stamps),
                                 .repaint_after = std::nullopt };
    render_stats = canvas::show_canvas(canvas_ui, canvas_rect, visible, canvas_document, gpu_state.get(),
                                       canvas_blocked());
    if (svg_textures) svg_textures->end_frame();
    log_view_complete(now, canvas_rect);
    if (canvas_ui.repaint_after) repaint_after(frame.repaint, *canvas_ui.repaint_after);
    take_context_menu_request();

    // A crop the canvas asked for.
    take_crop_request();

    // Better previews for what the canvas found visible.
    if (auto refused = queue_visible_preview_loads()) report_failure(*refused);

    // Lines, arrows and textboxes the canvas finished drawing.
    store_new_annotation();

    // Pending document edits, then the session when it changed.
    persist_changes(now);

    // The sidebar and its action, the dialogs, then the context menu or the
    // collapsed-sidebar chip.
    show_sidebar_step(content);
    show_dialogs();
    show_menu_or_chip(content, frame);

    // The search palette over the dimmed canvas.
    show_search_overlay(frame, content);

    // The recent searches changed: they are part of the session.
    // The recent searches are written once the palette closes (and on
    // exit): a database write for every query sent would stall typing.
    double session_ms = 0.0;
    if (!search_state.palette_open && std::exchange(search_state.recent_changed, false)) {
        auto const saving = std::chrono::steady_clock::now();
        save_session_now();
        session_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - saving).count();
    }

    // A failure of this frame or of the last few seconds, beside the chip.
    show_failure_step(content, now, frame.repaint);

    // With --perf-log, how long each frame with the search palette took.
    if (perf_started_at && search_state.palette_open)
        std::fprintf(stderr, "[perf] search_palette_frame update_ms=%.2f session_ms=%.2f hits=%zu pending=%d\n",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count(),
                     session_ms, search_state.results.size(), search_state.pending ? 1 : 0);

    // Textures drawn this frame that had to wait for their upload.
    if (texture_maker && texture_maker->uploads_waiting()) frame.repaint.request_repaint();

    screenshot::PngNote const search_note { screenshot::SEARCH_STATUS_NOTE, search_status_text(search_state.status) };
    if (screenshot.save_captured(frame.input.events, status, now, std::span(&search_note, 1)))
        frame.commands.push_back(hobrel::command::Close {});
}

}  // namespace app
