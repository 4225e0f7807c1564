// A moved image reaches library.db however the window ends and whoever else
// writes to the library meanwhile: a close by the window manager or by
// SIGTERM while another connection holds the write lock, an idle window
// behind such a lock, and a second window on the same library that still
// shows an image the first one deleted. The rows are checked after exit, and
// a fresh start must draw the image where the rows put it.
#include "own_display.h"
#include "window_shot.h"

#include "test_support/temp_library.h"

#include <csignal>
#include <functional>
#include <thread>

namespace {

using namespace own_display;
using test_support::query;

constexpr std::array<uint8_t, 4> RED { 220, 40, 40, 255 };
// Where the drag takes the image's centre, from the board origin.
constexpr int DX = 200;
constexpr int DY = 120;

bool is_red(std::array<int, 3> pixel) { return pixel[0] > 180 && pixel[1] < 90 && pixel[2] < 90; }

// Another connection takes the library's write lock at once and keeps it
// for `held`, as a second window storing a burst of imports does.
class HeldWriteLock {
public:
    HeldWriteLock(fs::path const& database, std::chrono::milliseconds held)
        : connection_(test_support::connect(database)) {
        if (!connection_.execute_batch("BEGIN IMMEDIATE;")) throw std::runtime_error("cannot take the write lock");
        auto const until = std::chrono::steady_clock::now() + held;
        // The hold itself is the load under test, not a wait for a result.
        holder_ = std::thread([this, until] {
            std::this_thread::sleep_until(until);
            (void)connection_.execute_batch("COMMIT;");
        });
    }
    ~HeldWriteLock() { holder_.join(); }

private:
    db::Connection connection_;
    std::thread holder_;
};

std::string drag_image(Window window, int cx, int cy) {
    return focus(window) + at(window, cx, cy) + " sleep 0.1 mousedown 1 sleep 0.1 " + at(window, cx + DX / 2, cy + DY / 2)
           + " sleep 0.1 " + at(window, cx + DX, cy + DY) + " sleep 0.1 mouseup 1";
}

class SavingEdits : public OwnDisplay {
protected:
    // The image's stored centre and archived flag.
    std::vector<std::string> image_row() const {
        return query(database, "SELECT CAST(x AS INTEGER) || ',' || CAST(y AS INTEGER) || ',' || archived "
                               "FROM board_items WHERE id = 1");
    }

    // Starts the program on the library as it is; whether it draws the
    // image at the drag's end (`moved`) or at the origin, and nowhere else.
    void expect_image_drawn(bool moved) {
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const [window, cx, cy] = *shown;
        auto const red_at = [&](int x, int y) { return is_red(window_pixel(display, window, x, y)); };
        bool const drawn = poll_until([&] { return red_at(moved ? cx + DX : cx, moved ? cy + DY : cy); }, 20s);
        EXPECT_TRUE(drawn) << (moved ? "not at the drag's end" : "not at the origin");
        EXPECT_FALSE(red_at(moved ? cx : cx + DX, moved ? cy : cy + DY));
        EXPECT_EQ(close(window), 0);
    }
};

}  // namespace

// Each move used to be lost: the save the lock put off waited for input
// that never came, the close saved only the session, and the release that
// came with a SIGTERM never reached a frame.
TEST_F(SavingEdits, AMoveBehindABusyLibrarySurvivesEveryEnding) {
    enum class Ending { WindowManagerClose, Sigterm, StaysOpen };
    struct Case {
        char const* name;
        Ending ending;
    } const cases[] = {
        { "closed 150 ms after the release", Ending::WindowManagerClose },
        { "SIGTERM with the release", Ending::Sigterm },
        { "left open and idle", Ending::StaysOpen },
    };
    for (auto const& [name, ending] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(library);
        seed_one_image(library, "red.png", 160, 120, RED);
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const [window, cx, cy] = *shown;
        ASSERT_TRUE(poll_until([&] { return is_red(window_pixel(display, window, cx, cy)); }, 20s));
        {
            HeldWriteLock lock(database, 1200ms);
            std::string const drag = drag_image(window, cx, cy);
            switch (ending) {
            case Ending::WindowManagerClose:
                ASSERT_EQ(shell(drag + " sleep 0.15"), 0);
                quorvel->close(display, window);
                break;
            case Ending::Sigterm:
                ASSERT_EQ(shell(drag), 0);
                kill(quorvel->pid(), SIGTERM);
                break;
            case Ending::StaysOpen:
                ASSERT_EQ(shell(drag), 0);
                EXPECT_TRUE(poll_until([&] { return image_row() == std::vector<std::string> { "200,120,0" }; }, 10s))
                    << "no frame saved the move after the lock went";
                quorvel->close(display, window);
                break;
            }
            EXPECT_EQ(quorvel->wait_exit_within(20s), std::optional(0));
        }
        EXPECT_EQ(image_row(), std::vector<std::string> { "200,120,0" });
        ASSERT_NO_FATAL_FAILURE(expect_image_drawn(true));
    }
}

// The program started twice on one library: the image deleted in the first
// window stays deleted when the second, which still shows it, moves it (the
// move used to write every column of its stale row, the archived flag too).
TEST_F(SavingEdits, ADeleteInOneWindowSurvivesAMoveInAnother) {
    seed_one_image(library, "red.png", 160, 120, RED);
    {
        // A blue image left of it shows when a fresh start has drawn the board.
        auto storage = Storage::open(library);
        ASSERT_TRUE(storage) << storage.error();
        fs::path const png = storage->originals_dir / "blue.png";
        std::ofstream(png, std::ios::binary) << png_of(120, 120, { 40, 40, 220, 255 });
        ASSERT_TRUE(storage->import_to_board(1, png, "image/png", 120, 120, int64_t(fs::file_size(png)), -300, 0, 1));
    }
    auto const first = start();
    ASSERT_TRUE(first);
    test_support::RunningQuorvel other(library, {}, work.path() / "other-stderr.txt");
    auto const second = wait_for_window(display, other);
    ASSERT_TRUE(second);
    auto const raise = [&](Window window) { return "xdotool windowraise " + std::to_string(window) + " "; };
    auto const red_at = [&](Window window, int x, int y) { return is_red(window_pixel(display, window, x, y)); };

    ASSERT_EQ(shell(raise(second->window)), 0);
    ASSERT_TRUE(poll_until([&] { return red_at(second->window, second->cx, second->cy); }, 20s));

    auto const [window, cx, cy] = *first;
    ASSERT_EQ(shell(raise(window) + "&& " + focus(window) + at(window, cx, cy)
                    + " sleep 0.2 click 1 sleep 0.3 key Delete"),
              0);
    ASSERT_TRUE(poll_until([&] { return image_row() == std::vector<std::string> { "0,0,1" }; }, 10s));
    EXPECT_TRUE(poll_until([&] { return !red_at(window, cx, cy); }, 10s));

    ASSERT_EQ(shell(raise(second->window) + "&& " + drag_image(second->window, second->cx, second->cy)), 0);
    EXPECT_TRUE(poll_until([&] { return red_at(second->window, second->cx + DX, second->cy + DY); }, 10s))
        << "the second window did not move the image";
    other.close(display, second->window);
    EXPECT_EQ(other.wait_exit_within(20s), std::optional(0));
    EXPECT_EQ(close(window), 0);

    EXPECT_EQ(image_row(), std::vector<std::string> { "0,0,1" });
    EXPECT_EQ(query(database, "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
    auto const shown = start();
    ASSERT_TRUE(shown);
    auto const blue = [&] {
        auto const pixel = window_pixel(display, shown->window, shown->cx - 300, shown->cy);
        return pixel[2] > 180 && pixel[0] < 90;
    };
    ASSERT_TRUE(poll_until(blue, 20s));
    EXPECT_FALSE(red_at(shown->window, shown->cx, shown->cy));
    EXPECT_FALSE(red_at(shown->window, shown->cx + DX, shown->cy + DY));
    EXPECT_EQ(close(shown->window), 0);
}

// A gesture made while the program's frames stall reaches it all at once,
// and its events are taken up by frames moments apart. The program is held
// stopped while the gesture goes in: a press held past the hold and dragged
// in five steps moves the image as it was made; a quick click that slides is
// still a click; a textbox drawn with T held and typed into right after
// keeps every letter and none of the T's repeats.
TEST_F(SavingEdits, AGestureMadeWhileTheFramesStallIsTakenAsItWasMade) {
    // Where the test looks for the red image, and where it must not be.
    struct Red {
        int dx;
        int dy;
    };
    struct Case {
        char const* name;
        bool image;
        std::function<std::string(Window, int, int)> gesture;
        char const* rows_query;
        char const* row;
        std::optional<Red> red;
        // The window is asked to close while the program is still stopped:
        // the whole gesture comes in one batch with the close.
        bool closed_while_stopped = false;
    };
    auto const drag = [](char const* hold, int steps) {
        return [hold, steps](Window window, int cx, int cy) {
            std::string made = at(window, cx, cy) + " mousedown 1" + hold;
            for (int step = 1; step <= steps; ++step)
                made += " " + at(window, cx + DX * step / steps, cy + DY * step / steps);
            return made + " mouseup 1";
        };
    };
    char const* const image_row = "SELECT CAST(x AS INTEGER) || ',' || CAST(y AS INTEGER) || ',' || archived "
                                  "FROM board_items WHERE id = 1";
    auto const textbox = [](Window window, int cx, int cy) {
        return at(window, cx - 200, cy - 100) + " keydown t sleep 0.2 mousedown 1 sleep 0.2 " + at(window, cx - 100, cy - 50)
               + " sleep 0.2 " + at(window, cx, cy)
               + " sleep 0.2 mouseup 1 sleep 0.9 keyup t sleep 0.3 type --delay 40 'Hello board'";
    };
    char const* const textbox_row =
        "SELECT kind || '|' || text || '|' || CAST(start_x AS INTEGER) || ',' || CAST(start_y AS INTEGER) || ',' "
        "|| CAST(end_x AS INTEGER) || ',' || CAST(end_y AS INTEGER) FROM canvas_annotations WHERE archived = 0";
    Case const cases[] = {
        { "an image held 0.4 s, then dragged", true, drag(" sleep 0.4", 5), image_row, "200,120,0", Red { DX, DY } },
        { "an image clicked quickly", true, drag("", 1), image_row, "0,0,0", Red { 0, 0 } },
        { "a textbox drawn with T held, then typed", false, textbox, textbox_row, "textbox|Hello board|-200,-100,40,0",
          std::nullopt },
        { "a textbox drawn, typed and closed before the program took any of it", false, textbox, textbox_row,
          "textbox|Hello board|-200,-100,40,0", std::nullopt, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        if (c.image) seed_one_image(library, "red.png", 160, 120, RED);
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const [window, cx, cy] = *shown;
        auto const red_at = [&](int x, int y) { return is_red(window_pixel(display, window, x, y)); };
        if (c.image) {
            ASSERT_TRUE(poll_until([&] { return red_at(cx, cy); }, 20s));
        }
        ASSERT_EQ(shell(focus(window) + at(window, cx, cy) + " sleep 0.3"), 0);
        kill(quorvel->pid(), SIGSTOP);
        int const sent = shell("xdotool " + c.gesture(window, cx, cy));
        if (c.closed_while_stopped) quorvel->close(display, window);
        kill(quorvel->pid(), SIGCONT);
        ASSERT_EQ(sent, 0);
        auto const rows = [&] { return query(database, c.rows_query); };
        if (c.closed_while_stopped) {
            EXPECT_EQ(quorvel->wait_exit(), 0);
            EXPECT_EQ(rows(), std::vector<std::string> { c.row });
            continue;
        }
        if (c.red) {
            EXPECT_TRUE(poll_until([&] { return red_at(cx + c.red->dx, cy + c.red->dy); }, 10s));
            // The other of the two places.
            EXPECT_FALSE(red_at(c.red->dx ? cx : cx + DX, c.red->dy ? cy : cy + DY));
        } else {
            EXPECT_TRUE(poll_until([&] { return rows() == std::vector<std::string> { c.row }; }, 20s));
            // The typed text shows on the box's first row, light on the
            // dark board, inside its outline: "Hello board" lights some 380
            // pixels there, its last three letters under 150.
            auto const shot = window_test::screenshot(window, fs::current_path() / "gui_stalled_textbox.png");
            ASSERT_TRUE(shot);
            int inked = 0;
            for (int y = cy - 95; y < cy - 65; ++y)
                for (int x = cx - 190; x < cx + 30; ++x) {
                    auto const [r, g, b] = shot->at(x, y);
                    inked += r > 150 && g > 150 && b > 150;
                }
            EXPECT_GT(inked, 250) << "the typed text is not drawn in the box";
            EXPECT_EQ(shell(focus(window) + "key Escape sleep 0.3"), 0);
        }
        EXPECT_EQ(close(window), 0);
        EXPECT_EQ(rows(), std::vector<std::string> { c.row });
    }
}
