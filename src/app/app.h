// The application shell: the `App` that owns all interface state for the
// whole run, its creation, its per-frame update and its exit.
#pragma once

#include "app/screenshot.h"
#include "app/startup_options.h"
#include "canvas/document.h"
#include "platform/platform.h"
#include "storage/storage.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class SidebarTab { Boards, Settings };

// The window's GL handles, copied from the start context.
struct RenderState {
    SDL_Window* window { nullptr };
    SDL_GLContext gl_context { nullptr };
};

// The most recent searches kept from a session, at most this many.
constexpr std::size_t RECENT_SEARCHES_MAX = 8;

// The window's content rectangle in points.
struct ContentRect {
    ImVec2 min;
    ImVec2 max;
};

class App {
public:
    // Fields are released in this order when the App goes.
    CanvasDocument canvas_document;
    screenshot::ScreenshotState screenshot;
    std::optional<RenderState> render_state;
    std::optional<Storage> storage;
    std::string status;
    std::optional<SessionSnapshot> last_saved_session;
    std::optional<std::chrono::steady_clock::time_point> perf_started_at;
    bool startup_visible_logged { false };
    int64_t active_board_id { 1 };
    std::size_t max_texture_side { 1 };
    WorkspaceSettings workspace_settings;
    bool sidebar_open { false };
    SidebarTab sidebar_tab { SidebarTab::Settings };
    // The recent searches restored from the session, newest first; written
    // back with every session save.
    std::vector<std::string> recent_searches;

    // The per-frame update.
    void update(hobrel::Frame& frame);
    // Writes the session once more; called when the window closes.
    void on_exit();
    // #0A0A0A, opaque: the canvas shows through wherever nothing is drawn.
    static std::array<float, 4> clear_color();

    // The session as it would be saved now.
    SessionSnapshot session_snapshot() const;
    // Takes over a session loaded from storage: camera, settings (semantic
    // search always on), sidebar, recent searches, document gap and snap.
    void apply_session(SessionSnapshot const& snapshot);
};

// Builds the App once the window and its GL context exist: fonts and theme,
// the library, the saved session. Never fails: a library that cannot be
// opened gives an App without storage whose status says why.
std::unique_ptr<App> create_app(hobrel::StartContext& context, StartupOptions const& options);

// The recent searches kept from a stored list: trimmed, blanks and repeats
// dropped, at most RECENT_SEARCHES_MAX, in their order.
std::vector<std::string> restore_recent_searches(std::vector<std::string> const& stored);

}  // namespace app
