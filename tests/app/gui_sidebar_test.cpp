// The sidebar on the real window: opened with Ctrl+B, a board created and
// renamed by typing, boards switched with their own cameras, a board
// archived through its confirmation dialog; the library and the stored
// session show each step, and screenshots of both tabs are checked. Quick
// Ctrl+B chords that a busy window takes up in one go toggle it each time.
// A new name is kept by a click on the canvas and dropped by Escape or Tab.
// gtest comes before Xlib, whose macros (None, Bool…) clash with it.
#include <gtest/gtest.h>

#include "test_support/temp_library.h"   // before Xlib
#include "own_display.h"
#include "window_shot.h"

#include <png.h>

#include <csignal>
#include <cstdlib>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::poll_until;
using test_support::query;
using test_support::shell;

using window_test::screenshot;
using window_test::Shot;

constexpr std::array<int, 3> ACCENT { 0xE4, 0xCE, 0xB0 };
constexpr std::array<int, 3> SURFACE { 0x16, 0x15, 0x14 };
constexpr std::array<int, 3> BACKGROUND { 0x0A, 0x0A, 0x0A };
// The red confirm button's fill over the dialog's surface.
constexpr std::array<int, 3> DANGER_BUTTON { 52, 27, 23 };

using GuiSidebar = own_display::OwnDisplay;

int xdo(std::string const& args) { return shell("xdotool " + args); }

// The pointer rests over the target until the window has drawn its hover,
// so that the press lands on the item under it.
bool hover_over(Window window, int x, int y, fs::path const& work) {
    auto const before = screenshot(window, work / "before.png");
    if (xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y)) != 0)
        return false;
    poll_until([&] {
        auto const now = screenshot(window, work / "after.png");
        return before && now && now->rgba != before->rgba;
    }, 3s);
    return true;
}

TEST_F(GuiSidebar, BoardsAreCreatedRenamedSwitchedAndArchived) {
    int64_t trip = 0;
    {
        Storage storage = test_support::open_library(library);
        auto created = storage.create_board("Trip");
        ASSERT_TRUE(created);
        trip = created->id;
        auto db = test_support::connect(storage.database_path);
        ASSERT_TRUE(db.execute_batch("UPDATE boards SET camera_pan_x = 50, camera_pan_y = -20, camera_zoom = 2 WHERE name = 'Trip'"));
    }

    auto const shown = start();
    ASSERT_TRUE(shown);
    Window const window = shown->window;
    std::string const w = std::to_string(window);
    auto hover = [&](int x, int y) { return hover_over(window, x, y, work.path()); };
    auto click = [&](int x, int y) { return hover(x, y) && xdo("click 1") == 0; };
    std::optional<Shot> shot;
    auto shows = [&](char const* name, auto test) {
        return poll_until([&] { return (shot = screenshot(window, fs::current_path() / (std::string("gui_sidebar_") + name))) && test(*shot); }, 30s);
    };
    auto session = [&](char const* column) {
        return query(database, (std::string("SELECT ") + column + " FROM user_session").c_str());
    };
    auto board_rows = [&] { return query(database, "SELECT name || ':' || archived FROM boards ORDER BY id"); };

    // Once the first frame shows the collapsed-sidebar chip, Ctrl+B opens
    // the sidebar on its Settings tab.
    ASSERT_TRUE(shows("start.png", [](Shot const& s) { return s.near(20, s.height - 30, { 0x22, 0x21, 0x1F }, 3); }));
    ASSERT_EQ(xdo("windowfocus --sync " + w), 0);
    // Keys are held for a moment, as a hand does, so a slow frame still
    // sees them down.
    ASSERT_EQ(xdo("keydown ctrl+b sleep 0.1 keyup ctrl+b"), 0);
    bool const settings_tab = shows("sidebar-settings.png", [](Shot const& s) { return s.near(195, 71, ACCENT, 10); });
    EXPECT_TRUE(settings_tab) << "the Settings tab's underline";
    if (shot) {
        EXPECT_TRUE(shot->near(3, 300, SURFACE)) << "the panel's fill left of the card";
        EXPECT_TRUE(shot->near(600, 300, BACKGROUND)) << "the canvas beside the panel";
        EXPECT_FALSE(shot->near(73, 71, ACCENT, 10)) << "no underline under Boards";
    }
    EXPECT_TRUE(poll_until([&] { return session("sidebar_open") == std::vector<std::string> { "1" }; }, 30s));

    // The Boards tab: My Board is open, its marker lit.
    ASSERT_TRUE(click(73, 56));
    bool const boards_tab = shows("sidebar-boards.png", [](Shot const& s) { return s.near(73, 71, ACCENT, 10); });
    EXPECT_TRUE(boards_tab) << "the Boards tab's underline";
    if (shot) {
        EXPECT_TRUE(shot->near(9, 105, ACCENT, 10)) << "the open board's marker";
    }

    // "+  New board" below the two rows creates Board 2 and opens it.
    ASSERT_TRUE(click(134, 211));
    EXPECT_TRUE(poll_until([&] { return board_rows().size() == 3; }, 30s));
    EXPECT_EQ(board_rows(), (std::vector<std::string> { "My Board:0", "Trip:0", "Board 2:0" }));
    int64_t const created = trip + 1;
    EXPECT_TRUE(poll_until(
        [&] { return session("active_board_id") == std::vector<std::string> { std::to_string(created) }; }, 30s));

    // A double click on its name, typing and Enter rename it.
    ASSERT_TRUE(hover(100, 202));
    ASSERT_EQ(xdo("click --repeat 2 --delay 60 1"), 0);
    // The edit shows from the frame after the double click: its frame
    // covers the row's fill.
    bool const editing = shows("rename.png", [](Shot const& s) { return !s.near(150, 202, { 0x22, 0x21, 0x1F }, 3); });
    EXPECT_TRUE(editing);
    ASSERT_EQ(xdo("keydown ctrl+a sleep 0.1 keyup ctrl+a"), 0);
    ASSERT_EQ(xdo("type --delay 30 Moodboard"), 0);
    ASSERT_EQ(xdo("keydown Return sleep 0.1 keyup Return"), 0);
    EXPECT_TRUE(poll_until([&] { return board_rows().back() == "Moodboard:0"; }, 30s)) << board_rows().back();

    // Ctrl+2 opens Trip, Ctrl+1 goes back; each board keeps its camera
    // in its own row.
    auto active = [&] { return session("active_board_id"); };
    // On a loaded machine a frame can take longer than the press: a press
    // the window never saw is pressed again (opening the open board again
    // changes nothing).
    auto open_with = [&](std::string const& keys, std::string const& board) {
        return poll_until([&] {
            return xdo("keydown " + keys + " sleep 0.1 keyup " + keys) == 0 &&
                   poll_until([&] { return active() == std::vector<std::string> { board }; }, 5s);
        }, 30s);
    };
    EXPECT_TRUE(open_with("ctrl+2", std::to_string(trip)));
    EXPECT_TRUE(open_with("ctrl+1", "1"));

    // Trip's "Delete" opens the dialog; its red button archives the board.
    ASSERT_TRUE(click(228, 157));
    std::optional<std::pair<int, int>> button;
    EXPECT_TRUE(shows("delete-dialog.png", [&](Shot const& s) {
        long sx = 0, sy = 0, n = 0;
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 280; x < s.width; ++x)
                if (s.near(int(x), int(y), DANGER_BUTTON, 4)) sx += x, sy += y, ++n;
        if (n < 50) return false;
        button = std::pair { int(sx / n), int(sy / n) };
        return true;
    }));
    ASSERT_TRUE(button);
    ASSERT_TRUE(click(button->first, button->second));
    EXPECT_TRUE(poll_until([&] { return board_rows().at(1) == "Trip:1"; }, 30s));

    EXPECT_EQ(close(window), 0);

    EXPECT_EQ(board_rows(), (std::vector<std::string> { "My Board:0", "Trip:1", "Moodboard:0" }));
    EXPECT_EQ(session("sidebar_open || ':' || sidebar_tab || ':' || active_board_id"),
              std::vector<std::string> { "1:boards:1" });
    // Each board kept its own camera.
    EXPECT_EQ(query(database, "SELECT camera_pan_x || ':' || camera_pan_y || ':' || camera_zoom FROM boards ORDER BY id"),
              (std::vector<std::string> { "0.0:0.0:1.0", "50.0:-20.0:2.0", "0.0:0.0:1.0" }));
}

// Key tools send a chord's four events within a few milliseconds, Ctrl let
// go before B; a window busy elsewhere takes them up together, Ctrl already
// up when the frame starts. The program is held stopped while the keys go
// in, so that its batches are exactly these: Ctrl down, B down and Ctrl up
// in one with B's release after that frame, or all four in one.
TEST_F(GuiSidebar, QuickChordsTakenUpTogetherToggleEachTime) {
    test_support::open_library(library);
    auto const shown = start();
    ASSERT_TRUE(shown);
    Window const window = shown->window;
    auto shows = [&](char const* name, auto test) {
        return poll_until([&] {
            auto const shot = screenshot(window, fs::current_path() / (std::string("gui_sidebar_") + name));
            return shot && test(*shot);
        }, 30s);
    };
    auto chip = [](Shot const& s) { return s.near(20, s.height - 30, { 0x22, 0x21, 0x1F }, 3); };
    auto settings_tab = [](Shot const& s) { return s.near(195, 71, ACCENT, 10); };
    ASSERT_TRUE(shows("chords-start.png", chip));
    ASSERT_EQ(xdo("windowfocus --sync " + std::to_string(window)), 0);
    auto while_stopped = [&](std::string const& keys) {
        kill(quorvel->pid(), SIGSTOP);
        int const status = xdo(keys);
        kill(quorvel->pid(), SIGCONT);
        return status;
    };

    struct Chord {
        char const* name;
        char const* sent_while_stopped;
        char const* sent_after_the_frame;
    } const chords[] = {
        { "Ctrl up before the frame, B up after it", "keydown ctrl+b keyup ctrl", "keyup b" },
        { "all four before the frame", "key --delay 0 ctrl+b", nullptr },
        { "Ctrl up before the frame again", "keydown ctrl+b keyup ctrl", "keyup b" },
    };
    bool open = false;
    for (auto const& chord : chords) {
        ASSERT_EQ(while_stopped(chord.sent_while_stopped), 0) << chord.name;
        open = !open;
        bool const toggled = open ? shows("chords-open.png", settings_tab)
                                  : shows("chords-closed.png", [&](Shot const& s) { return chip(s) && !settings_tab(s); });
        EXPECT_TRUE(toggled) << chord.name;
        if (chord.sent_after_the_frame) {
            ASSERT_EQ(xdo(chord.sent_after_the_frame), 0) << chord.name;
        }
    }

    EXPECT_EQ(close(window), 0);
    EXPECT_EQ(query(database, "SELECT sidebar_open FROM user_session"), std::vector<std::string> { "1" });
}

// A name typed into a board's rename edit is kept by a click anywhere, the
// canvas included (such a click took the edit's focus before the edit was
// drawn, and the name was dropped); Escape or Tab still discard it, and a
// click after them changes nothing. The collapsed-sidebar chip grows with
// the longer name, and the row holds it after either kind of close.
TEST_F(GuiSidebar, ARenameIsKeptByAClickOnTheCanvasAndDiscardedByEscapeOrTab) {
    enum class CloseBy { WindowManager, Terminate };
    struct Case {
        char const* name;
        char const* keys_before_the_click;  // none: the click ends the edit
        CloseBy close_by;
        char const* stored_name;
    } const cases[] = {
        { "a click on the canvas, closed by the window manager", nullptr, CloseBy::WindowManager, "Summer moodboard" },
        { "a click on the canvas, then SIGTERM", nullptr, CloseBy::Terminate, "Summer moodboard" },
        { "Escape, then a click on the canvas", "Escape", CloseBy::WindowManager, "My Board" },
        { "Tab, then a click on the canvas", "Tab", CloseBy::Terminate, "My Board" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        test_support::open_library(library);
        auto const shown = start();
        ASSERT_TRUE(shown);
        Window const window = shown->window;
        std::string const w = std::to_string(window);
        std::optional<Shot> shot;
        auto shows = [&](char const* name, auto test) {
            return poll_until([&] { return (shot = screenshot(window, fs::current_path() / (std::string("gui_rename_") + name))) && test(*shot); }, 30s);
        };
        auto chip = [](Shot const& s) { return s.near(20, s.height - 30, { 0x22, 0x21, 0x1F }, 3); };
        // The chip's right edge: the last pixel of its band that is not the
        // canvas, in the window's left half.
        auto chip_right = [](Shot const& s) {
            int right = 0;
            for (int y = int(s.height) - 50; y < int(s.height) - 10; ++y)
                for (int x = 0; x < int(s.width) / 2; ++x)
                    if (!s.near(x, y, BACKGROUND, 10)) right = std::max(right, x);
            return right;
        };
        auto hover = [&](int x, int y) { return hover_over(window, x, y, work.path()); };
        // The chip's right edge once the panel has gone and the chip has
        // taken the size of its text: the same in two shots in a row.
        auto settled_chip_right = [&](char const* name) {
            int last = -1;
            std::optional<int> settled;
            shows(name, [&](Shot const& s) {
                if (!chip(s) || !s.near(3, 300, BACKGROUND, 3)) return false;
                if (chip_right(s) == std::exchange(last, chip_right(s))) settled = last;
                return settled.has_value();
            });
            return settled;
        };
        auto board_name = [&] { return query(database, "SELECT name FROM boards WHERE id = 1"); };

        auto const chip_right_before = settled_chip_right("start.png");
        ASSERT_TRUE(chip_right_before);
        ASSERT_EQ(xdo("windowfocus --sync " + w), 0);
        ASSERT_EQ(xdo("keydown ctrl+b sleep 0.1 keyup ctrl+b"), 0);
        ASSERT_TRUE(shows("sidebar.png", [](Shot const& s) { return s.near(195, 71, ACCENT, 10); }));
        ASSERT_TRUE(hover(73, 56));
        ASSERT_EQ(xdo("click 1"), 0);
        ASSERT_TRUE(shows("boards.png", [](Shot const& s) { return s.near(73, 71, ACCENT, 10); }));
        // A double click on My Board's name opens its edit, whose frame
        // covers the row's fill.
        ASSERT_TRUE(hover(100, 98));
        ASSERT_EQ(xdo("click --repeat 2 --delay 60 1"), 0);
        ASSERT_TRUE(shows("editing.png", [](Shot const& s) { return !s.near(150, 98, { 0x22, 0x21, 0x1F }, 3); }));
        ASSERT_EQ(xdo("keydown ctrl+a sleep 0.1 keyup ctrl+a"), 0);
        ASSERT_EQ(xdo("type --delay 30 'Summer moodboard'"), 0);
        if (c.keys_before_the_click) {
            ASSERT_EQ(xdo(std::string("keydown ") + c.keys_before_the_click + " sleep 0.1 keyup " + c.keys_before_the_click + " sleep 0.3"), 0);
        }
        // The click on the canvas also closes the sidebar: the chip shows.
        ASSERT_TRUE(hover(600, 300));
        ASSERT_EQ(xdo("click 1"), 0);
        auto const chip_right_after = settled_chip_right("chip.png");
        ASSERT_TRUE(chip_right_after) << "the sidebar stayed open";
        if (std::string(c.stored_name) == "My Board") EXPECT_EQ(*chip_right_after, *chip_right_before);
        else EXPECT_GT(*chip_right_after, *chip_right_before + 30) << "the chip shows the old name";
        EXPECT_EQ(board_name(), std::vector<std::string> { c.stored_name }) << "before the close";

        if (c.close_by == CloseBy::WindowManager) quorvel->close(display, window);
        else kill(quorvel->pid(), SIGTERM);
        EXPECT_EQ(quorvel->wait_exit_within(30s), std::optional(0));
        EXPECT_EQ(board_name(), std::vector<std::string> { c.stored_name });
    }
}

}  // namespace
