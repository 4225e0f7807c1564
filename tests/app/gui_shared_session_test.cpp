// Two windows on one library share its session: what one window changed
// stays when the other, which changed nothing, closes after it. The rows
// are read after both exits, and a fresh start must draw what they hold.
#include "own_display.h"
#include "window_shot.h"

#include "test_support/temp_library.h"

#include <csignal>

namespace {

using namespace own_display;
using test_support::query;
using window_test::screenshot;
using window_test::Shot;

constexpr std::array<int, 3> CANVAS { 0x0A, 0x0A, 0x0A };
// The first row of the Settings tab: the background's Grid button, and the
// Textbox background toggle two rows below it.
constexpr int GRID_X = 87;
constexpr int GRID_Y = 152;
constexpr int TEXTBOX_TOGGLE_X = 36;
constexpr int TEXTBOX_TOGGLE_Y = 312;

constexpr std::array<int, 3> SIDEBAR { 0x16, 0x15, 0x14 };

// Along one row of the canvas right of the sidebar: how many columns show
// the bare canvas, and how many are lit by the grid's lines, 64 points
// apart at the first zoom. A window not drawn yet shows neither.
struct CanvasRow {
    int bare { 0 };
    int lit { 0 };
};
CanvasRow canvas_row(Shot const& shot) {
    CanvasRow row;
    int const y = int(shot.height) * 3 / 4;
    for (int x = int(shot.width) / 2; x < int(shot.width) - 10; ++x) {
        if (shot.near(x, y, CANVAS, 2)) ++row.bare;
        else if (shot.at(x, y)[0] > CANVAS[0] + 2) ++row.lit;
    }
    return row;
}

class SharedSession : public OwnDisplay {
protected:
    // The board's background, then the textbox-background setting and the
    // sidebar's state each as its column and as the payload holds it.
    std::vector<std::string> stored() const {
        return query(database,
                     "SELECT b.canvas_background || ',' || s.default_textbox_background || ',' "
                     "|| json_extract(s.session_payload, '$.workspace_settings.default_textbox_background') || ',' "
                     "|| s.sidebar_open || ',' || json_extract(s.session_payload, '$.sidebar.open') "
                     "FROM boards b, user_session s WHERE b.id = 1");
    }
    std::string stored_text() const {
        auto const rows = stored();
        return rows.empty() ? "no row" : rows.front();
    }
};

}  // namespace

// Window 2's close used to write its whole session back, the background it
// read at its start (None) and its settings with it.
TEST_F(SharedSession, AWindowThatChangedNothingKeepsWhatAnotherWindowChanged) {
    enum class Ending { WindowManagerClose, Sigterm };
    struct Case {
        char const* name;
        Ending ending;
    } const cases[] = {
        { "the other window closed by the window manager", Ending::WindowManagerClose },
        { "the other window ended by SIGTERM", Ending::Sigterm },
    };
    std::vector<std::string> const changed { "grid,1,1,1,1" };
    for (auto const& [name, ending] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(library);
        test_support::open_library(library);
        auto const first = start();
        ASSERT_TRUE(first);
        test_support::RunningQuorvel other(library, {}, work.path() / "other-stderr.txt");
        auto const second = wait_for_window(display, other);
        ASSERT_TRUE(second);

        // Window 1 opens its Settings tab and picks Grid and a textbox
        // background; each change is saved at once.
        Window const window = first->window;
        std::string const w = std::to_string(window);
        ASSERT_EQ(shell("xdotool windowraise " + w + " && " + focus(window) + "keydown ctrl+b sleep 0.1 keyup ctrl+b"),
                  0);
        auto const settings_shown = [&] {
            auto const shot = screenshot(window, work.path() / "settings.png");
            return shot && !shot->near(GRID_X, GRID_Y - 40, CANVAS, 2);
        };
        ASSERT_TRUE(poll_until(settings_shown, 20s)) << "the Settings tab did not open";
        // The pointer rests over the button until the window draws its
        // hover, so that a slow frame still sees the press land on it.
        auto const click = [&](int x, int y) {
            auto const before = screenshot(window, work.path() / "before.png");
            if (shell("xdotool " + at(window, x, y)) != 0) return false;
            poll_until([&] {
                auto const now = screenshot(window, work.path() / "hover.png");
                return before && now && now->rgba != before->rgba;
            }, 3s);
            return shell("xdotool mousedown 1 sleep 0.1 mouseup 1") == 0;
        };
        ASSERT_TRUE(click(GRID_X, GRID_Y));
        ASSERT_TRUE(poll_until([&] { return stored() == std::vector<std::string> { "grid,0,0,1,1" }; }, 10s))
            << stored_text();
        ASSERT_TRUE(click(TEXTBOX_TOGGLE_X, TEXTBOX_TOGGLE_Y));
        ASSERT_TRUE(poll_until([&] { return stored() == changed; }, 10s)) << stored_text();
        EXPECT_EQ(close(window), 0);
        EXPECT_EQ(stored(), changed);

        // Window 2 changed nothing and ends later.
        if (ending == Ending::WindowManagerClose) other.close(display, second->window);
        else kill(other.pid(), SIGTERM);
        EXPECT_EQ(other.wait_exit_within(20s), std::optional(0));
        EXPECT_EQ(stored(), changed);

        // A fresh start draws the grid right of the sidebar that window 1 opened.
        auto const shown = start();
        ASSERT_TRUE(shown);
        std::optional<Shot> shot;
        bool const grid = poll_until([&] {
            shot = screenshot(shown->window, fs::current_path() / "gui_shared_session_grid.png");
            if (!shot) return false;
            auto const row = canvas_row(*shot);
            return row.bare > int(shot->width) / 4 && row.lit >= 4 && shot->near(3, 300, SIDEBAR);
        }, 20s);
        EXPECT_TRUE(grid) << "no grid lines beside the sidebar: " << (shot ? canvas_row(*shot).lit : -1)
                          << " lit columns, sidebar " << (shot && shot->near(3, 300, SIDEBAR) ? "open" : "closed");
        EXPECT_EQ(close(shown->window), 0);
    }
}
