#include "app/startup.h"

#include "app/app.h"
#include "app/app_icon.h"
#include "perf/perf.h"
#include "support/allocator_tuning.h"
#include "perf/startup_trace.h"
#include "perf/timing_lines.h"
#include "platform/platform.h"

#include <SDL.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace app {

namespace {

constexpr char const* APP_NAME = "Quorvel";

// How long a closing window waits for import workers after asking them to
// stop. By then the local work was finished, or given up at the close's
// bound, and downloads were stopped, so only a step that cannot be
// interrupted (decoding one large image) outlasts this.
constexpr std::chrono::milliseconds IMPORT_STOP_GRACE { 500 };

// Whether a close request came after the first: the window manager's close
// again, or a quit. Other events stay queued.
bool another_close_request() {
    SDL_PumpEvents();
    SDL_Event events[16];
    bool asked = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0;
    for (int count; (count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0;)
        for (int i = 0; i < count; ++i) asked = asked || events[i].window.event == SDL_WINDOWEVENT_CLOSE;
    return asked;
}

// From the close request to the end of the process: what follows the
// close, the window's teardown and the last "Error: " line included, is
// bounded by it too.
std::optional<CloseWatch> close_watch;

constexpr char const* UNSTORED_AT_CLOSE = "the close ended with work not stored";

// The exit status of a run; a failure is told on standard error.
int exit_status(Result<void> const& result) {
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
}

std::optional<std::string> environment_library_root() {
    if (char const* value = std::getenv("QUORVEL_LIBRARY_ROOT")) return std::string(value);
    return std::nullopt;
}

// The window needs a real display: without one SDL would fall back to its
// offscreen driver and run invisibly. Wayland is tried only inside a Wayland
// session, since probing it elsewhere prints its own complaint. The
// SDL_VIDEODRIVER variable still overrides this.
void require_display_video_driver() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
}

Result<void> run_window(StartupOptions const& options) {
    require_display_video_driver();
    hobrel::NativeOptions native;
    native.viewport.title = APP_NAME;
    native.viewport.inner_size = hobrel::Vec2 { 960.0f, 640.0f };
    native.viewport.icon = app_icon();
    if (options.perf_log)
        native.on_frame_times = [](hobrel::FrameTimes const& times) { perf::write_line(perf::frame_line(times)); };

    std::unique_ptr<App> app;
    std::optional<std::string> exit_failure;
    hobrel::AppCallbacks callbacks;
    SDL_Window* window = nullptr;
    callbacks.on_start = [&](hobrel::StartContext& context) {
        window = context.window;
        app = create_app(context, options);
    };
    callbacks.on_frame = [&](hobrel::Frame& frame) {
        if (app) app->update(frame);
    };
    callbacks.on_wake = [&](hobrel::RepaintHandle const& repaint) {
        if (app) app->take_import_results_between_frames(repaint);
    };
    std::optional<std::chrono::steady_clock::time_point> close_requested_at;
    callbacks.on_close_requested = [&] { close_requested_at = std::chrono::steady_clock::now(); };
    callbacks.on_exit = [&] {
        if (!app) return;
        // The bound runs from the request: the frames that took up the
        // input that came with it are part of the close.
        auto const spent = close_requested_at ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - *close_requested_at)
                                              : std::chrono::milliseconds { 0 };
        close_watch.emplace(std::chrono::milliseconds(CLOSE_BOUND) - spent);
        app->close_watch = &*close_watch;
        app->close_requested_again = another_close_request;
        // The person is done with the window; the work it showed may still
        // take seconds to store.
        if (window) SDL_HideWindow(window);
        app->on_exit();
        // Named once the workers ended: a running import may still store.
        bool const stopped = app->stop_imports(IMPORT_STOP_GRACE);
        app->report_unstored_work();
        exit_failure = app->screenshot.failure;
        if (app->close_left_work_unstored && !exit_failure) exit_failure = UNSTORED_AT_CLOSE;
        if (!stopped) {
            // A worker is still inside such a step. Tearing the window and
            // the libraries down under it could crash it, and waiting would
            // keep a closed window on screen. The session is saved, the
            // library's transactions keep it sound, and a half-written
            // original stays a temporary file for the next sweep.
            int const status = exit_status(exit_failure ? Result<void>(fail(*exit_failure)) : Result<void> {});
            std::fflush(nullptr);
            std::_Exit(status);
        }
        // released while the window's GL context still exists
        app.reset();
    };
    TRY(hobrel::run_native_window(native, std::move(callbacks)));
    app.reset();
    if (exit_failure) return fail(*exit_failure);
    return {};
}

}  // namespace

Result<void> run(std::span<std::string const> args) {
    auto root = resolve_library_root(current_executable_path(), environment_library_root());
    StartupOptions options = parse_command_line(args, std::move(root));

    if (options.startup_trace) {
        if (!options.library_root) return fail(options.library_root.error());
        return import::run_startup_trace(*options.library_root);
    }
    if (options.perf_report) return import::run_perf_report();
    if (options.perf_decode) return import::run_perf_decode(*options.perf_decode);
    if (options.perf_import) return import::run_perf_import(*options.perf_import);
    return run_window(options);
}

int run(int argc, char** argv) {
    // Before any thread starts: a refused setting only costs speed.
    (void)support::tune_allocator();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return exit_status(run(args));
}

}  // namespace app
