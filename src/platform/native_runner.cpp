// The window's life: SDL and OpenGL start-up, the ImGui context and its
// OpenGL3 renderer, and the event loop. The loop sleeps in SDL until an
// event arrives or the nearest repaint deadline passes, so an idle window
// costs nothing; other threads wake it with a pushed user event.
#include "platform/platform.h"

#include "platform/log.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

namespace hobrel {

namespace {

// The longest the input that came with a close request is taken up for;
// the close's own bound counts it, from the request on.
constexpr std::chrono::seconds INPUT_BEFORE_CLOSE { 2 };

double thread_cpu_ms() {
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

struct RepaintHandle::Shared {
    uint32_t wake_event_type = 0;
    std::atomic<bool> asap{false};
    std::atomic<bool> wake_pending{false};
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> deadline;

    void wake() {
        if (wake_pending.exchange(true)) return;
        SDL_Event event{};
        event.type = wake_event_type;
        SDL_PushEvent(&event);
    }
};

void RepaintHandle::request_repaint() const {
    if (!shared_) return;
    shared_->asap = true;
    shared_->wake();
}

void RepaintHandle::request_repaint_after(std::chrono::milliseconds delay) const {
    if (!shared_) return;
    if (delay.count() <= 0) return request_repaint();
    auto const at = std::chrono::steady_clock::now() + delay;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->deadline && *shared_->deadline <= at) return;
        shared_->deadline = at;
    }
    shared_->wake();
}

void RepaintHandle::wake() const {
    if (shared_) shared_->wake();
}

Result<SDL_GLContext> create_shared_gl_context(SDL_Window* window, SDL_GLContext main_context) {
    SDL_GL_MakeCurrent(window, main_context);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // SDL makes the new context current: the main thread keeps its own.
    SDL_GL_MakeCurrent(window, main_context);
    if (!context) return fail(fmt::format("failed to create shared GL context: {}", SDL_GetError()));
    return context;
}

// Runs one window from creation to close; owns everything it creates.
class NativeRunner {
public:
    NativeRunner(NativeOptions const& options, AppCallbacks callbacks)
        : options_(options), callbacks_(std::move(callbacks)) {}

    ~NativeRunner() {
        unregister_native_drop();   // its handlers reach into the application
        if (imgui_renderer_) ImGui_ImplOpenGL3_Shutdown();
        if (ui_.imgui) ImGui::DestroyContext(ui_.imgui);
        state_.reset();  // the clipboard's helper window lives on SDL's display
        if (gl_context_) SDL_GL_DeleteContext(gl_context_);
        if (window_) SDL_DestroyWindow(window_);
        if (sdl_started_) SDL_Quit();
    }

    Result<void> run() {
        TRY(start());
        loop();
        if (callbacks_.on_exit) callbacks_.on_exit();
        return {};
    }

private:
    Result<void> start() {
        SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            return fail(fmt::format("failed to initialise SDL: {}", SDL_GetError()));
        sdl_started_ = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);

        IMGUI_CHECKVERSION();
        ui_.imgui = ImGui::CreateContext();
        ImGui::SetCurrentContext(ui_.imgui);
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini beside the working folder

        ViewportBuilder viewport = options_.viewport;
        if (viewport.inner_size) viewport.inner_size = fit_largest_monitor(*viewport.inner_size);
        window_ = TRY(open_native_window(ui_, viewport));
        gl_context_ = SDL_GL_CreateContext(window_);
        if (!gl_context_) return fail(fmt::format("failed to create OpenGL 3.3 context: {}", SDL_GetError()));
        SDL_GL_MakeCurrent(window_, gl_context_);
        SDL_GL_SetSwapInterval(options_.vsync ? 1 : 0);
        if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return fail("failed to start the OpenGL renderer");
        imgui_renderer_ = true;
        GLint max_texture_side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_side);

        repaint_.shared_ = std::make_shared<RepaintHandle::Shared>();
        repaint_.shared_->wake_event_type = SDL_RegisterEvents(1);
        state_.emplace(&ui_, ROOT_VIEWPORT_ID, window_, pixels_per_point(UiContext{nullptr, 1.0f}, window_),
                       std::nullopt, static_cast<size_t>(max_texture_side));
        feeder_.install(ImGui::GetIO());

        StartContext start{window_, gl_context_, &ui_, repaint_, &state_->clipboard(), max_texture_side};
        if (callbacks_.on_start) callbacks_.on_start(start);
        return {};
    }

    // A window never opens larger than the largest monitor (in points).
    Vec2 fit_largest_monitor(Vec2 size) const {
        Vec2 largest{0.0f, 0.0f};
        for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
            SDL_Rect bounds{};
            if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
            largest.x = std::max(largest.x, static_cast<float>(bounds.w) / ui_.zoom_factor);
            largest.y = std::max(largest.y, static_cast<float>(bounds.h) / ui_.zoom_factor);
        }
        if (largest.x <= 0.0f || largest.y <= 0.0f) return size;
        return Vec2{std::min(size.x, largest.x), std::min(size.y, largest.y)};
    }

    // Milliseconds SDL may sleep; -1 for "until an event".
    int wait_timeout() {
        if (repaint_.shared_->asap) return 0;
        std::lock_guard lock(repaint_.shared_->mutex);
        if (!repaint_.shared_->deadline) return -1;
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(*repaint_.shared_->deadline -
                                                                         std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

    void handle(SDL_Event& event) {
        if (event.type == repaint_.shared_->wake_event_type) {
            repaint_.shared_->wake_pending = false;
            return;
        }
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
            close_requested_ = true;
        EventResponse const response = state_->handle_window_event(window_, event);
        if (response.repaint) repaint_.shared_->asap = true;
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
    }

    bool deadline_passed() {
        std::lock_guard lock(repaint_.shared_->mutex);
        auto& deadline = repaint_.shared_->deadline;
        if (!deadline || *deadline > std::chrono::steady_clock::now()) return false;
        deadline.reset();
        return true;
    }

    void loop() {
        repaint_.shared_->asap = true;  // the first frame
        bool first = true;
        while (!close_requested_) {
            SDL_Event event;
            int const timeout = wait_timeout();
            bool const got = timeout < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0;
            if (got) handle(event);
            while (SDL_PollEvent(&event)) handle(event);
            if (close_requested_) {
                if (callbacks_.on_close_requested) callbacks_.on_close_requested();
                apply_input_before_close(first);
                break;
            }
            if (callbacks_.on_wake) callbacks_.on_wake(repaint_);
            bool const due = deadline_passed();
            if (!repaint_.shared_->asap.exchange(false) && !due) continue;
            if (run_frame(first)) break;
            first = false;
        }
    }

    // Input that arrived before the close, in the same batch (the release
    // that ends a drag, text typed while the program stalled), still gets
    // its frames, so that the edit it makes is there for the exit to save.
    // The feeder hands ImGui one change of a button, and one key released
    // after typed text, per frame: the frames run until all of it is taken
    // up, for INPUT_BEFORE_CLOSE at most. No new input is read meanwhile.
    void apply_input_before_close(bool first) {
        auto const until = std::chrono::steady_clock::now() + INPUT_BEFORE_CLOSE;
        while (std::chrono::steady_clock::now() < until) {
            if (state_->pending_input().events.empty() && !feeder_.has_pending()) return;
            if (run_frame(first)) return;
            first = false;
        }
    }

    // One frame; true when the window is to close.
    bool run_frame(bool first) {
        using Clock = std::chrono::steady_clock;
        bool const timed = bool(options_.on_frame_times);
        FrameTimes times;
        double const cpu_start = timed ? thread_cpu_ms() : 0.0;
        if (timed) times.started = Clock::now();
        ImGuiIO& io = ImGui::GetIO();
        RawInput input = state_->take_input(window_);
        for (auto& shot : screenshots_) input.events.push_back(std::move(shot));
        screenshots_.clear();
        bool const had_events = !input.events.empty();
        if (feeder_.feed(io, input)) repaint_.shared_->asap = true;

        refresh_viewport_info(info_, ui_, window_, first);
        input.viewports[ROOT_VIEWPORT_ID] = info_;
        int drawable_w = 0, drawable_h = 0;
        SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
        float const ppp = pixels_per_point(ui_, window_);
        io.DisplayFramebufferScale = ImVec2(ppp, ppp);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        PlatformOutput output;
        std::vector<ViewportCommand> commands;
        Frame frame{input, info_, output, commands, state_->clipboard(), repaint_, window_};
        auto const update_start = timed ? Clock::now() : Clock::time_point {};
        if (callbacks_.on_frame) callbacks_.on_frame(frame);
        auto const update_end = timed ? Clock::now() : Clock::time_point {};
        ImGui::Render();
        feeder_.collect_output(output);
        auto const draw_start = timed ? Clock::now() : Clock::time_point {};

        glViewport(0, 0, drawable_w, drawable_h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        auto const draw_end = timed ? Clock::now() : Clock::time_point {};

        std::vector<RequestedAction> actions;
        for (auto& command : commands) apply_viewport_command(ui_, window_, std::move(command), info_, actions);
        bool const wants_text = output.ime.has_value();
        state_->apply_platform_output(window_, std::move(output));
        for (auto& action : actions) carry_out(action, drawable_w, drawable_h);
        auto const swap_start = timed ? Clock::now() : Clock::time_point {};
        SDL_GL_SwapWindow(window_);
        if (timed) {
            auto const end = Clock::now();
            times.update_ms = ms_since(update_start, update_end);
            times.render_ms = ms_since(update_end, draw_start);
            times.draw_ms = ms_since(draw_start, draw_end);
            times.swap_ms = ms_since(swap_start, end);
            times.total_ms = ms_since(times.started, end);
            times.cpu_ms = thread_cpu_ms() - cpu_start;
            options_.on_frame_times(times);
        }

        // ImGui settles hover and layout a frame after the input that moved
        // them; a text field's caret blinks.
        if (had_events) repaint_.request_repaint_after(std::chrono::milliseconds(16));
        if (wants_text) repaint_.request_repaint_after(std::chrono::milliseconds(500));

        bool close = false;
        for (ViewportEvent event : info_.events) close = close || event == ViewportEvent::Close;
        info_.events.clear();
        return close;
    }

    void carry_out(RequestedAction const& action, int width, int height) {
        if (auto* shot = std::get_if<ScreenshotAction>(&action)) {
            // The back buffer still holds this frame: it is read before the swap.
            screenshots_.push_back(ScreenshotEvent{
                shot->user_data, std::make_shared<ColorImage const>(capture_back_buffer(width, height))});
        } else if (std::holds_alternative<CutAction>(action)) {
            state_->push_event(CutEvent{});
        } else if (std::holds_alternative<CopyAction>(action)) {
            state_->push_event(CopyEvent{});
        } else {
            state_->request_paste();
        }
        repaint_.shared_->asap = true;
    }

    NativeOptions const& options_;
    AppCallbacks callbacks_;
    bool sdl_started_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_context_ = nullptr;
    bool imgui_renderer_ = false;
    UiContext ui_;
    RepaintHandle repaint_;
    std::optional<WindowInputState> state_;
    ImGuiInputFeeder feeder_;
    ViewportInfo info_;
    std::vector<UiEvent> screenshots_;
    bool close_requested_ = false;
};

Result<void> run_native_window(NativeOptions const& options, AppCallbacks callbacks) {
    NativeRunner runner(options, std::move(callbacks));
    return runner.run();
}

}  // namespace hobrel
