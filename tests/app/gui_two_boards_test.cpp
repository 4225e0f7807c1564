// Two windows on one library, each on a board of its own. What one window
// does stays on the board it shows, whatever board the other opens or
// creates meanwhile; and a board one window deletes is left by the other,
// which then shows the board a fresh start opens and says why. The rows are
// read after both programs ended, by a window-manager close or by SIGTERM,
// and a fresh start must draw what they hold.
#include <gtest/gtest.h>

#include "test_support/temp_library.h"  // before Xlib

#include "own_display.h"
#include "window_shot.h"

#include <csignal>

namespace {

using namespace own_display;
using test_support::query;

constexpr std::array<uint8_t, 4> RED { 220, 40, 40, 255 };
constexpr std::array<uint8_t, 4> BLUE { 40, 40, 220, 255 };
constexpr std::array<uint8_t, 4> GREEN { 40, 200, 40, 255 };

bool is_red(std::array<int, 3> p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }
bool is_blue(std::array<int, 3> p) { return p[2] > 180 && p[0] < 90 && p[1] < 90; }
bool is_green(std::array<int, 3> p) { return p[1] > 160 && p[0] < 90 && p[2] < 90; }

// A 160 x 120 image of one colour placed on a board, on top of its draw order.
void place(Storage const& storage, int64_t board, std::string const& name, std::array<uint8_t, 4> colour, float x) {
    fs::path const png = storage.originals_dir / name;
    std::ofstream(png, std::ios::binary) << png_of(160, 120, colour);
    if (!storage.import_to_board(board, png, "image/png", 160, 120, int64_t(fs::file_size(png)), x, 0, 1))
        throw std::runtime_error("cannot seed " + name);
}

// Red on My Board, green on a new board Trip; Trip's id.
int64_t place_red_and_green_on_trip(Storage const& storage) {
    place(storage, 1, "red.png", RED, 0);
    auto created = storage.create_board("Trip");
    if (!created) throw std::runtime_error("cannot create Trip: " + created.error());
    place(storage, created->id, "green.png", GREEN, 0);
    return created->id;
}

std::string raise(Window window) { return "xdotool windowraise " + std::to_string(window) + " "; }
std::string press(std::string const& keys) { return " keydown " + keys + " sleep 0.1 keyup " + keys + " "; }

enum class Ending { WindowManagerClose, Sigterm };

class TwoBoards : public OwnDisplay {
protected:
    // Every placement as board:x,y:archived, in id order.
    std::vector<std::string> placements() const {
        return query(database, "SELECT board_id || ':' || CAST(x AS INTEGER) || ',' || CAST(y AS INTEGER) || ':' || "
                               "archived FROM board_items ORDER BY id");
    }
    // Drags what lies under the window's centre 200 right and 120 down; the
    // shell's status.
    int drag_from_centre(Window window, int cx, int cy) const {
        return shell(raise(window) + "&& " + focus(window) + at(window, cx, cy) + " sleep 0.2 mousedown 1 sleep 0.1 "
                     + at(window, cx + 100, cy + 60) + " sleep 0.1 " + at(window, cx + 200, cy + 120)
                     + " sleep 0.1 mouseup 1 sleep 0.3");
    }
    std::vector<std::string> remembered() const {
        return query(database, "SELECT active_board_id FROM user_session");
    }
    // Ends both programs the way the case says; their exit statuses.
    std::pair<std::optional<int>, std::optional<int>> end_both(Ending ending, test_support::RunningQuorvel& other,
                                                              Window first, Window second) {
        if (ending == Ending::Sigterm) {
            kill(other.pid(), SIGTERM);
            kill(quorvel->pid(), SIGTERM);
        } else {
            other.close(display, second);
            quorvel->close(display, first);
        }
        return { quorvel->wait_exit_within(20s), other.wait_exit_within(20s) };
    }
};

}  // namespace

// Window 2 makes Board 2 and opens it, which rewrites the board a fresh
// start opens. Window 1, still on My Board, brings its red image in front of
// the blue one (Ctrl+.), draws an arrow and types a textbox: all of it is
// My Board's. (The restack used to replace Board 2's draw order with window
// 1's items, and the arrow and the textbox were stored on Board 2.)
TEST_F(TwoBoards, EachWindowKeepsToItsOwnBoard) {
    struct Case {
        char const* name;
        Ending ending;
    } const cases[] = {
        { "closed by the window manager", Ending::WindowManagerClose },
        { "ended by SIGTERM", Ending::Sigterm },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        {
            // Red from -80 to 80, blue on top of it from 20 to 180.
            Storage storage = test_support::open_library(library);
            place(storage, 1, "red.png", RED, 0);
            place(storage, 1, "blue.png", BLUE, 100);
        }
        auto const first = start();
        ASSERT_TRUE(first);
        auto const [window, cx, cy] = *first;
        auto const pixel = [&](int x, int y) { return window_pixel(display, window, x, y); };
        ASSERT_TRUE(poll_until([&] { return is_red(pixel(cx - 50, cy)) && is_blue(pixel(cx + 50, cy)); }, 30s));

        test_support::RunningQuorvel other(library, {}, work.path() / "other-stderr.txt");
        auto const second = wait_for_window(display, other);
        ASSERT_TRUE(second);
        // A press a busy window missed is pressed again; a second board is
        // made only when none came of the first press.
        ASSERT_TRUE(poll_until(
            [&] {
                if (query(database, "SELECT COUNT(*) FROM boards") == std::vector<std::string> { "1" })
                    shell(raise(second->window) + "&& " + focus(second->window) + press("ctrl+n"));
                return poll_until([&] { return remembered() == std::vector<std::string> { "2" }; }, 5s);
            },
            30s))
            << "window 2 made and opened no Board 2";

        ASSERT_EQ(shell(raise(window) + "&& " + focus(window) + at(window, cx - 50, cy) + " sleep 0.2 click 1 sleep 0.3"
                        + press("ctrl+period")),
                  0);
        EXPECT_TRUE(poll_until([&] { return is_red(pixel(cx + 50, cy)); }, 10s)) << "red did not come in front";
        ASSERT_EQ(shell(focus(window) + at(window, cx - 300, cy + 150) + " keydown a sleep 0.2 mousedown 1 sleep 0.2 "
                        + at(window, cx - 250, cy + 180) + " sleep 0.2 " + at(window, cx - 200, cy + 210)
                        + " sleep 0.2 mouseup 1 sleep 0.4 keyup a sleep 0.3 " + at(window, cx + 100, cy + 150)
                        + " keydown t sleep 0.2 mousedown 1 sleep 0.2 " + at(window, cx + 180, cy + 180) + " sleep 0.2 "
                        + at(window, cx + 260, cy + 210)
                        + " sleep 0.2 mouseup 1 sleep 0.6 keyup t sleep 0.3 type --delay 40 hi"),
                  0);
        auto const annotations = [&] {
            return query(database, "SELECT board_id || ':' || kind || ':' || text FROM canvas_annotations "
                                   "WHERE archived = 0 ORDER BY id");
        };
        EXPECT_TRUE(
            poll_until([&] { return annotations().size() == 2 && annotations().back().ends_with(":hi"); }, 20s));
        ASSERT_EQ(shell(focus(window) + press("Escape") + "sleep 0.3"), 0);

        auto const [first_exit, second_exit] = end_both(c.ending, other, window, second->window);
        EXPECT_EQ(first_exit, std::optional(0));
        EXPECT_EQ(second_exit, std::optional(0));

        EXPECT_EQ(annotations(), (std::vector<std::string> { "1:arrow:", "1:textbox:hi" }));
        // My Board: blue, then red in front of it, then the arrow and the
        // textbox; Board 2 was never given a draw order.
        EXPECT_EQ(query(database, "SELECT board_id || ':' || item_kind || ':' || item_id FROM canvas_stack_items "
                                  "ORDER BY board_id, stack_index"),
                  (std::vector<std::string> { "1:placement:2", "1:placement:1", "1:annotation:1", "1:annotation:2" }));
        EXPECT_EQ(query(database, "SELECT board_id || ':' || archived FROM board_items ORDER BY id"),
                  (std::vector<std::string> { "1:0", "1:0" }));

        // A fresh start on My Board draws red in front of blue.
        ASSERT_TRUE(test_support::open_library(library).set_active_board(1));
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const again = [&](int x, int y) { return window_pixel(display, shown->window, x, y); };
        EXPECT_TRUE(poll_until([&] { return is_red(again(shown->cx + 50, shown->cy)); }, 30s));
        EXPECT_TRUE(poll_until([&] { return is_blue(again(shown->cx + 150, shown->cy)); }, 30s));
        EXPECT_EQ(close(shown->window), 0);
    }
}

// Window 1 shows Trip, the board a fresh start would open; window 2, on My
// Board, deletes Trip through the sidebar. Within a moment window 1 shows My Board, the board a fresh start
// opens, with a failure line saying why, and a move made there is stored on
// My Board while Trip's rows stay as the delete left them. (Window 1 used
// to keep showing Trip and take moves that were never stored.)
TEST_F(TwoBoards, ABoardDeletedInOneWindowIsLeftByTheOther) {
    int64_t trip = 0;
    {
        Storage storage = test_support::open_library(library);
        trip = place_red_and_green_on_trip(storage);
    }
    // Window 2 first, on My Board; then window 1, which opens Trip (Ctrl+2).
    test_support::RunningQuorvel other(library, {}, work.path() / "other-stderr.txt");
    auto const second = wait_for_window(display, other);
    ASSERT_TRUE(second);
    Window const w2 = second->window;
    ASSERT_TRUE(poll_until([&] { return is_red(window_pixel(display, w2, second->cx, second->cy)); }, 30s));

    auto const first = start();
    ASSERT_TRUE(first);
    auto const [window, cx, cy] = *first;
    auto const pixel = [&](int x, int y) { return window_pixel(display, window, x, y); };
    ASSERT_TRUE(poll_until([&] { return is_red(pixel(cx, cy)); }, 30s));
    ASSERT_TRUE(poll_until(
        [&] {
            shell(raise(window) + "&& " + focus(window) + press("ctrl+2"));
            return poll_until([&] { return is_green(pixel(cx, cy)); }, 5s);
        },
        30s))
        << "window 1 did not open Trip";

    // The bottom band of window 1 right of its chip: the failure line's text.
    auto const shot = [&](char const* name) { return window_test::screenshot(window, fs::current_path() / name); };
    auto const light_in_band = [](window_test::Shot const& s) {
        int light = 0;
        for (int y = int(s.height) - 50; y < int(s.height) - 10; ++y)
            for (int x = 200; x < int(s.width); ++x) {
                auto const p = s.at(x, y);
                light += p[0] > 160 && p[1] > 160 && p[2] > 160;
            }
        return light;
    };
    auto const before = shot("gui_two_boards_before_delete.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(light_in_band(*before), 0);

    // Window 2: the sidebar's Boards tab, Trip's "Delete", then the dialog's
    // red button, found by its colour.
    auto const w2_shot = [&](char const* name) { return window_test::screenshot(w2, fs::current_path() / name); };
    auto const click_w2 = [&](int x, int y) {
        return shell("xdotool mousemove --window " + std::to_string(w2) + " " + std::to_string(x) + " "
                     + std::to_string(y) + " sleep 0.4 click 1 sleep 0.3")
               == 0;
    };
    ASSERT_EQ(shell(raise(w2) + "&& " + focus(w2) + press("ctrl+b") + "sleep 0.5"), 0);
    ASSERT_TRUE(click_w2(73, 56));
    ASSERT_TRUE(click_w2(228, 157));
    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(poll_until(
        [&] {
            auto const s = w2_shot("gui_two_boards_delete_dialog.png");
            if (!s) return false;
            long sx = 0, sy = 0, n = 0;
            for (uint32_t y = 0; y < s->height; ++y)
                for (uint32_t x = 280; x < s->width; ++x)
                    if (s->near(int(x), int(y), { 52, 27, 23 }, 4)) sx += x, sy += y, ++n;
            if (n < 50) return false;
            button = std::pair { int(sx / n), int(sy / n) };
            return true;
        },
        30s))
        << "no delete dialog in window 2";
    ASSERT_TRUE(click_w2(button->first, button->second));
    auto const trip_row = [&] {
        return query(database, fmt::format("SELECT archived FROM boards WHERE id = {}", trip).c_str());
    };
    ASSERT_TRUE(poll_until([&] { return trip_row() == std::vector<std::string> { "1" }; }, 30s));
    auto const deleted_at = std::chrono::steady_clock::now();

    // Window 1, untouched since, leaves Trip by itself. Window 2 moves off
    // the screen first, so no pixel of its own is taken for window 1's.
    ASSERT_EQ(shell("xdotool windowmove --sync " + std::to_string(w2) + " 2000 0 && " + raise(window)), 0);
    bool const left = poll_until([&] { return is_red(pixel(cx, cy)); }, 10s);
    auto const took = std::chrono::steady_clock::now() - deleted_at;
    ASSERT_TRUE(left) << "window 1 still shows the deleted board";
    RecordProperty("left_deleted_board_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::optional<window_test::Shot> after;
    EXPECT_TRUE(poll_until([&] { return (after = shot("gui_two_boards_left.png")) && light_in_band(*after) > 20; }, 5s))
        << "no failure line says why the board changed";

    // A move in window 1 now lands on My Board.
    ASSERT_EQ(drag_from_centre(window, cx, cy), 0);
    std::vector<std::string> const expected { "1:200,120:0", fmt::format("{}:0,0:1", trip) };
    EXPECT_TRUE(poll_until([&] { return placements() == expected; }, 10s));

    other.close(display, w2);
    EXPECT_EQ(other.wait_exit_within(20s), std::optional(0));
    kill(quorvel->pid(), SIGTERM);
    EXPECT_EQ(quorvel->wait_exit_within(20s), std::optional(0));
    EXPECT_EQ(placements(), expected);
    EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
}

// The session remembers My Board, which another window deleted, and its
// image gap holds text. A start opens Trip, the live board, where a move is
// stored; after a close the next start shows the image where it was moved.
// (The window used to stay on the deleted board and refuse every edit.)
TEST_F(TwoBoards, AStartWithAnUnreadableSessionValueOpensTheLiveBoard) {
    int64_t trip = 0;
    {
        Storage storage = test_support::open_library(library);
        trip = place_red_and_green_on_trip(storage);
        ASSERT_TRUE(storage.save_user_session(SessionSnapshot {}));
        ASSERT_TRUE(storage.delete_board(1, trip));
        auto sql = test_support::connect(database);
        ASSERT_TRUE(sql.execute_batch("UPDATE user_session SET active_board_id = 1, import_gap = 'wide'"));
    }
    auto const first = start();
    ASSERT_TRUE(first);
    auto const [window, cx, cy] = *first;
    auto const pixel = [&](int x, int y) { return window_pixel(display, window, x, y); };
    ASSERT_TRUE(poll_until([&] { return is_green(pixel(cx, cy)); }, 30s)) << "the live board is not shown";
    auto const opened = window_test::screenshot(window, fs::current_path() / "gui_unreadable_session_opened.png");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(is_green(opened->at(cx, cy)));

    ASSERT_EQ(drag_from_centre(window, cx, cy), 0);
    std::vector<std::string> const expected { "1:0,0:1", fmt::format("{}:200,120:0", trip) };
    EXPECT_TRUE(poll_until([&] { return placements() == expected; }, 10s));
    EXPECT_EQ(close(window), 0);
    EXPECT_EQ(placements(), expected);

    auto const again = start();
    ASSERT_TRUE(again);
    int const x = again->cx + 200;
    int const y = again->cy + 120;
    EXPECT_TRUE(poll_until([&] { return is_green(window_pixel(display, again->window, x, y)); }, 30s));
    auto const reopened
        = window_test::screenshot(again->window, fs::current_path() / "gui_unreadable_session_reopened.png");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(is_green(reopened->at(x, y)));
    EXPECT_FALSE(is_green(reopened->at(again->cx, again->cy)));
    EXPECT_EQ(close(again->window), 0);
    EXPECT_EQ(placements(), expected);
}
