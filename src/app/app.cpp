// The App record: its creation, the session it restores and saves, and its exit.
#include "app/app.h"

#include "app/theme.h"
#include "canvas/board_range.h"
#include "support/utf8.h"
#include "canvas_view/render/canvas_textures.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

// A setting copied into the document: negative or NaN counts as 0.
float non_negative(float value) { return value >= 0.0f ? value : 0.0f; }

}  // namespace

std::vector<std::string> restore_recent_searches(std::vector<std::string> const& stored) {
    std::vector<std::string> kept;
    for (auto const& entry : stored) {
        if (kept.size() == RECENT_SEARCHES_MAX) break;
        auto trimmed = support::utf8::trim_white_space(entry);
        if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
        kept.emplace_back(trimmed);
    }
    return kept;
}

App::~App() {
    board_watch.reset();
    canvas_document = CanvasDocument {};
    texture_maker.reset();
    annotation_fonts.reset();
    svg_textures.reset();
    gpu_state.reset();
    render_state.reset();
    storage.reset();
    // Joins the workers: queued requests are abandoned, running ones finish.
    import_workers.reset();
    preview_uploads.reset();
}

std::array<float, 4> App::clear_color() { return { 10.0f / 255.0f, 10.0f / 255.0f, 10.0f / 255.0f, 1.0f }; }

SessionSnapshot App::session_snapshot() const {
    SessionSnapshot snapshot;
    snapshot.sidebar_tab = sidebar_tab == SidebarTab::Boards ? "boards" : "settings";
    snapshot.recent_searches = search_state.recent_searches;
    snapshot.camera_pan_x = canvas_document.pan.x;
    snapshot.camera_pan_y = canvas_document.pan.y;
    snapshot.camera_zoom = canvas_document.zoom;
    snapshot.canvas_background = canvas_document.canvas_background;
    snapshot.active_board_id = active_board_id;
    snapshot.workspace_settings = workspace_settings;
    snapshot.sidebar_open = sidebar_open;
    return snapshot;
}

void App::apply_stored_camera(float pan_x, float pan_y, float zoom) {
    auto const camera = canvas::camera_in_range({ pan_x, pan_y }, zoom);
    canvas_document.pan = camera.pan;
    canvas_document.zoom = camera.zoom;
    if (camera.moved) status = canvas::CAMERA_MOVED_BACK;
}

void App::apply_session(SessionSnapshot const& snapshot) {
    apply_stored_camera(snapshot.camera_pan_x, snapshot.camera_pan_y, snapshot.camera_zoom);
    canvas_document.canvas_background = snapshot.canvas_background;
    show_board_id(snapshot.active_board_id);

    workspace_settings = snapshot.workspace_settings;
    workspace_settings.semantic_search_enabled = true;

    sidebar_open = snapshot.sidebar_open;
    sidebar_tab = snapshot.sidebar_tab == "boards" ? SidebarTab::Boards : SidebarTab::Settings;

    search_state.recent_searches = restore_recent_searches(snapshot.recent_searches);

    canvas_document.image_gap = non_negative(workspace_settings.import_gap);
    canvas_document.rotation_snap_degrees = non_negative(workspace_settings.rotation_snap_degrees);

    last_saved_session = session_snapshot();
}

std::unique_ptr<App> create_app(hobrel::StartContext& context, StartupOptions const& options) {
    ImGuiIO& io = ImGui::GetIO();
    theme::install(io, ImGui::GetStyle());

    auto app = std::make_unique<App>();
    // The same embedded font the theme just loaded; a failure is broken built-in data.
    auto fonts = render::AnnotationFonts::create(theme::dm_sans_font());
    if (!fonts) {
        std::fprintf(stderr, "embedded DM Sans font should load for annotation text: %s\n", fonts.error().c_str());
        std::abort();
    }
    app->annotation_fonts = std::move(*fonts);
    app->screenshot.target = options.screenshot;
    app->render_state = RenderState { context.window, context.gl_context };
    app->system_clipboard = context.clipboard;
    app->max_texture_side = static_cast<std::size_t>(std::max(context.max_texture_side, 1));
    if (context.window && context.gl_context) {
        // Names the canvas lets go of are deleted at the start of the next
        // frame, after the frame that last drew them was rendered.
        app->preview_uploads = GlPreviewUploads::create(context.window, context.gl_context);
        auto release = [uploads = app->preview_uploads](uint64_t name) { uploads->release_texture(name); };
        app->texture_maker = render::make_gl_texture_maker(release);
        app->svg_textures = std::make_unique<render::SvgTextures>(uint32_t(app->max_texture_side), release);
        app->gpu_state = std::make_unique<render::GpuRenderState>();
    }
    if (options.perf_log) app->perf_started_at = std::chrono::steady_clock::now();
    app->drop_gate = register_drop_target(context);
    // A finished thumbnail decode asks for the frame that uploads it.
    app->search_state.thumbnails.set_waker([repaint = context.repaint] { repaint.request_repaint(); });

    Result<Storage> storage = options.library_root ? Storage::open(*options.library_root)
                                                   : Result<Storage>(fail(options.library_root.error()));
    if (!storage) {
        // The window shows the reason only for a few seconds, so it also goes
        // to standard error.
        app->report_failure(fmt::format("Storage unavailable: {}", storage.error()));
        std::fprintf(stderr, "%s\n", app->status.c_str());
        return app;
    }
    app->storage = std::move(*storage);
    // A result wakes the loop; a frame follows only when it changes the screen.
    app->import_workers = ImportWorkers::start(*app->storage, [repaint = context.repaint] { repaint.wake(); },
                                               app->preview_uploads && !software_gl_renderer()
                                                   ? app->preview_uploads->factory()
                                                   : GpuContextFactory {});
    app->results_wake_the_loop = true;
    // A save put off, or written by its own thread, asks for the frame that
    // tries again or takes its answer.
    app->frame_save.ask_frame_after = [repaint = context.repaint](std::chrono::milliseconds delay) {
        repaint.request_repaint_after(delay);
    };
    app->board_watch = std::make_unique<BoardWatch>(*app->storage, [repaint = context.repaint] {
        repaint.request_repaint();
    });
    app->drop_keys.set_waker([repaint = context.repaint] { repaint.request_repaint(); });
    app->drop_card_sizes.set_waker([repaint = context.repaint] { repaint.request_repaint(); });
    app->status = "Library ready";
    // The library works without what the open left undone; each note is said
    // once, in the window and on standard error.
    for (auto const& note : app->storage->open_notes) {
        std::string line = fmt::format("Library ready, but {}", note);
        std::fprintf(stderr, "%s\n", line.c_str());
        app->report_failure(std::move(line));
    }

    // What of the session can be read is applied, on a live board; the
    // values that cannot be read are named in one line.
    if (auto session = app->storage->restore_user_session()) {
        app->apply_session(session->snapshot);
        std::vector<std::string> unread = std::move(session->unreadable);
        if (session->payload_refused)
            unread.push_back(fmt::format("Saved session unreadable: {}", *session->payload_refused));
        if (!unread.empty()) app->report_failure(fmt::format("{}", fmt::join(unread, "; ")));
    } else {
        // No board could be chosen: the watch still watches the one shown,
        // so the window leaves it for a live one once there is one.
        app->report_failure(session.error());
        app->show_board_id(app->active_board_id);
    }
    app->search_state.ensure_service(app->workspace_settings.semantic_search_enabled, app->storage,
                                     app->canvas_document);
    app->load_active_board();
    app->refresh_board_summaries();
    return app;
}

void App::refresh_board_summaries() {
    if (!storage) return;
    if (auto summaries = storage->load_board_summaries()) board_summaries = std::move(*summaries);
    else report_failure(summaries.error());
}

void App::persist_changes(std::chrono::steady_clock::time_point now) {
    auto saved = document::save_changes_in_frame(canvas_document, frame_save, last_saved_session, storage,
                                                 session_snapshot(), now);
    if (saved) return;
    if (logged_save_failures.insert(saved.error()).second) std::fprintf(stderr, "%s\n", saved.error().c_str());
    report_failure(std::move(saved).error());
    // The board may be gone: then the window leaves it without waiting for
    // the watch's next look.
    if (board_watch) board_watch->check_now();
}

void App::report_failure(std::string text) {
    failure_line = FailureLine { text, std::chrono::steady_clock::now() + FAILURE_SHOWN_FOR };
    status = std::move(text);
}

void App::on_exit() {
    // An open textbox editor is left as Escape leaves it: a new box left
    // blank goes, a typed one keeps its text.
    canvas_document.end_textbox_edit();
    // The edits already made are written before the wait for local work,
    // which can take seconds; what that work adds is written after it.
    take_drops_accepted_before_close();
    save_edits_before_exit();
    finish_local_imports();
    settle_drained_results();
    save_edits_before_exit();
    // The next start opens what the window closed last showed, so its board
    // and camera are written even unchanged; any other part only when this
    // window changed it, which keeps another window's settings.
    SessionFields const shown { .camera = true, .active_board = true };
    if (auto saved = document::save_session_snapshot(last_saved_session, storage, session_snapshot(), shown); !saved)
        report_failure(saved.error());
}

void App::save_edits_before_exit() {
    auto saved = document::save_all_changes(canvas_document, frame_save, last_saved_session, storage,
                                            session_snapshot());
    if (saved) return;
    std::size_t const unsaved = canvas_document.pending_rows();
    std::string text = unsaved == 0 ? std::move(saved).error()
                                    : fmt::format("{} board {} not saved: {}", unsaved,
                                                  unsaved == 1 ? "edit" : "edits", saved.error());
    if (logged_save_failures.insert(text).second) std::fprintf(stderr, "%s\n", text.c_str());
    report_failure(std::move(text));
}

bool App::stop_imports(std::chrono::milliseconds grace) {
    if (!import_workers) return true;
    bool const joined = import_workers->shutdown_within(grace, &imports_left_at_stop);
    import_workers.reset();
    return joined;
}

}  // namespace app
