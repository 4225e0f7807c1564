// Two programs on one library, each acting on what it last loaded while the
// other has changed the rows: a crop undone in one window after the other
// deleted or cropped the picture again, and an arrow dragged in one window
// after the other deleted it and drew a new one. The rows are read after
// both exit, and a fresh start must draw what the rows say.
#include "own_display.h"

#include "test_support/temp_library.h"

#include <csignal>

namespace {

using namespace own_display;
using test_support::query;

constexpr std::array<uint8_t, 4> RED { 220, 40, 40, 255 };
constexpr std::array<uint8_t, 4> BLUE { 40, 40, 220, 255 };

bool is_red(std::array<int, 3> pixel) { return pixel[0] > 180 && pixel[1] < 90 && pixel[2] < 90; }
bool is_blue(std::array<int, 3> pixel) { return pixel[2] > 180 && pixel[0] < 90; }

std::string raise(Window window) { return "xdotool windowraise " + std::to_string(window) + " && "; }

// A rectangle marked with C held, from one corner to the other.
std::string crop(Window window, int x0, int y0, int x1, int y1) {
    return raise(window) + focus(window) + at(window, x0, y0) + " keydown c sleep 0.2 mousedown 1 sleep 0.2 "
           + at(window, (x0 + x1) / 2, (y0 + y1) / 2) + " sleep 0.2 " + at(window, x1, y1)
           + " sleep 0.2 mouseup 1 sleep 0.2 keyup c";
}

class OtherWindow : public OwnDisplay {
protected:
    // A red 160 × 120 picture on the board origin, and a blue one left of
    // it that shows when a start has drawn the board.
    void seed_pictures() {
        seed_one_image(library, "red.png", 160, 120, RED);
        auto storage = Storage::open(library);
        ASSERT_TRUE(storage) << storage.error();
        fs::path const png = storage->originals_dir / "blue.png";
        std::ofstream(png, std::ios::binary) << png_of(120, 120, BLUE);
        ASSERT_TRUE(storage->import_to_board(1, png, "image/png", 120, 120, int64_t(fs::file_size(png)), -300, 0, 1));
    }

    // The second program, its window shown and its board drawn.
    std::optional<ShownWindow> start_other() {
        other.emplace(library, std::vector<std::string> {}, work.path() / "other-stderr.txt");
        auto shown = wait_for_window(display, *other);
        if (shown && !poll_until([&] { return is_blue(window_pixel(display, shown->window, shown->cx - 300, shown->cy)); },
                                 20s))
            return std::nullopt;
        return shown;
    }

    // The red picture's asset width and archived flag.
    std::vector<std::string> red_row() const {
        return query(database, "SELECT a.width || ',' || i.archived FROM board_items i JOIN assets a ON a.id = "
                               "i.asset_id WHERE i.id = 1");
    }

    enum class Ending { WindowManagerClose, Sigterm };
    void close_both(Window first, Window second, Ending ending = Ending::WindowManagerClose) {
        for (auto [program, window] : { std::pair { &*other, second }, std::pair { &*quorvel, first } }) {
            if (ending == Ending::Sigterm) kill(program->pid(), SIGTERM);
            else program->close(display, window);
            EXPECT_EQ(program->wait_exit_within(20s), std::optional(0));
        }
    }

    // A fresh start on the rows as they are: where it draws red.
    void expect_red_only_at(std::vector<std::pair<int, int>> const& drawn, std::vector<std::pair<int, int>> const& not_drawn) {
        auto const shown = start();
        ASSERT_TRUE(shown);
        auto const [window, cx, cy] = *shown;
        ASSERT_TRUE(poll_until([&] { return is_blue(window_pixel(display, window, cx - 300, cy)); }, 20s));
        for (auto [x, y] : drawn) EXPECT_TRUE(is_red(window_pixel(display, window, cx + x, cy + y))) << x << "," << y;
        for (auto [x, y] : not_drawn)
            EXPECT_FALSE(is_red(window_pixel(display, window, cx + x, cy + y))) << x << "," << y;
        EXPECT_EQ(close(window), 0);
    }

    std::optional<test_support::RunningQuorvel> other;
};

}  // namespace

// Window 1 crops the picture, window 2 (still showing the whole picture)
// deletes it, and Ctrl+Z in window 1 used to bring it back.
TEST_F(OtherWindow, AnUndoDoesNotBringBackAPictureDeletedThere) {
    ASSERT_NO_FATAL_FAILURE(seed_pictures());
    auto const first = start();
    ASSERT_TRUE(first);
    auto const second = start_other();
    ASSERT_TRUE(second);
    auto const [window, cx, cy] = *first;
    ASSERT_EQ(shell(raise(window) + "true"), 0);
    ASSERT_TRUE(poll_until([&] { return is_red(window_pixel(display, window, cx, cy)); }, 20s));

    // The top-left quarter: an 80 × 60 asset centred on (−40, −30).
    ASSERT_EQ(shell(crop(window, cx - 80, cy - 60, cx, cy)), 0);
    ASSERT_TRUE(poll_until([&] { return red_row() == std::vector<std::string> { "80,0" }; }, 30s)) << "no crop";

    ASSERT_EQ(shell(raise(second->window) + focus(second->window) + at(second->window, second->cx + 40, second->cy + 30)
                    + " sleep 0.2 click 1 sleep 0.3 key Delete"),
              0);
    ASSERT_TRUE(poll_until([&] { return red_row() == std::vector<std::string> { "80,1" }; }, 10s)) << "no delete";

    ASSERT_EQ(shell(raise(window) + focus(window) + "keydown ctrl+z sleep 0.1 keyup ctrl+z"), 0);
    EXPECT_FALSE(poll_until([&] { return red_row() != std::vector<std::string> { "80,1" }; }, 3s))
        << "the undo wrote the placement back";
    // Nor does the window go back to the whole picture on its own.
    EXPECT_TRUE(is_red(window_pixel(display, window, cx - 40, cy - 30)));
    EXPECT_FALSE(is_red(window_pixel(display, window, cx + 40, cy + 30)));
    close_both(window, second->window);

    EXPECT_EQ(red_row(), std::vector<std::string> { "80,1" });
    EXPECT_EQ(query(database, "SELECT COUNT(*) FROM assets"), std::vector<std::string> { "3" });
    ASSERT_NO_FATAL_FAILURE(expect_red_only_at({}, { { 0, 0 }, { -40, -30 } }));
}

// Both windows crop the picture, one after the other, each from what it
// shows; Ctrl+Z in the window that cropped first used to return the picture
// to its original and throw the later crop away.
TEST_F(OtherWindow, AnUndoKeepsTheOtherWindowsLaterCrop) {
    struct Case {
        char const* name;
        bool first_window_crops_first;
        Ending ending;
    } const cases[] = {
        { "window 1 crops first and undoes", true, Ending::WindowManagerClose },
        { "window 2 crops first and undoes, SIGTERM", false, Ending::Sigterm },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        ASSERT_NO_FATAL_FAILURE(seed_pictures());
        auto const first = start();
        ASSERT_TRUE(first);
        auto const second = start_other();
        ASSERT_TRUE(second);
        ShownWindow const earlier = c.first_window_crops_first ? *first : *second;
        ShownWindow const later = c.first_window_crops_first ? *second : *first;
        ASSERT_EQ(shell(raise(first->window) + "true"), 0);
        ASSERT_TRUE(poll_until([&] { return is_red(window_pixel(display, first->window, first->cx, first->cy)); }, 20s));

        // The earlier crop: the top-left quarter, 80 × 60 around (−40, −30).
        ASSERT_EQ(shell(crop(earlier.window, earlier.cx - 80, earlier.cy - 60, earlier.cx, earlier.cy)), 0);
        ASSERT_TRUE(poll_until([&] { return red_row() == std::vector<std::string> { "80,0" }; }, 30s));
        // The later one, of the whole picture the other window still shows:
        // 60 × 40 around (40, 30).
        ASSERT_EQ(shell(crop(later.window, later.cx + 10, later.cy + 10, later.cx + 70, later.cy + 50)), 0);
        ASSERT_TRUE(poll_until([&] { return red_row() == std::vector<std::string> { "60,0" }; }, 30s));
        auto const later_crop = query(database, "SELECT a.original_path FROM board_items i JOIN assets a ON "
                                                "a.id = i.asset_id WHERE i.id = 1");

        ASSERT_EQ(shell(raise(earlier.window) + focus(earlier.window) + "keydown ctrl+z sleep 0.1 keyup ctrl+z"), 0);
        EXPECT_FALSE(poll_until([&] { return red_row() != std::vector<std::string> { "60,0" }; }, 3s))
            << "the undo threw the later crop away";
        close_both(first->window, second->window, c.ending);

        EXPECT_EQ(red_row(), std::vector<std::string> { "60,0" });
        ASSERT_EQ(later_crop.size(), 1u);
        EXPECT_TRUE(fs::is_regular_file(later_crop[0]));
        ASSERT_NO_FATAL_FAILURE(expect_red_only_at({ { 40, 30 } }, { { -40, -30 }, { 0, 0 } }));
    }
}

// Window 2 deletes the arrow and draws a new one; window 1, which still
// shows the deleted arrow, drags it. The new arrow used to take the deleted
// one's id, and the drag then wrote the old arrow, moved, over it.
TEST_F(OtherWindow, ADragOfADeletedArrowLeavesTheNewOneAlone) {
    ASSERT_NO_FATAL_FAILURE(seed_pictures());
    {
        auto sql = test_support::connect(database);
        ASSERT_TRUE(sql.execute_batch("INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y, "
                                      "stroke_width) VALUES (1, 'arrow', -150, -100, 150, -100, 'l'); "
                                      "INSERT INTO canvas_stack_items VALUES (1, 'annotation', last_insert_rowid(), 9)"));
    }
    auto const arrows = [&] {
        return query(database, "SELECT CAST(ROUND(start_x) AS INTEGER) || ',' || CAST(ROUND(start_y) AS INTEGER) "
                               "|| ',' || CAST(ROUND(end_x) AS INTEGER) || ',' || CAST(ROUND(end_y) AS INTEGER) || "
                               "',' || archived FROM canvas_annotations ORDER BY id");
    };
    // Light pixels of an arrow across x, within a few pixels of y.
    auto const arrow_at = [&](Window window, int x, int y) {
        for (int dy = -4; dy <= 4; ++dy) {
            auto const p = window_pixel(display, window, x, y + dy);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) return true;
        }
        return false;
    };
    auto const first = start();
    ASSERT_TRUE(first);
    auto const second = start_other();
    ASSERT_TRUE(second);
    auto const [window, cx, cy] = *first;
    ASSERT_TRUE(poll_until([&] { return arrow_at(second->window, second->cx + 100, second->cy - 100); }, 20s));
    ASSERT_EQ(shell(raise(window) + "true"), 0);
    ASSERT_TRUE(poll_until([&] { return arrow_at(window, cx + 100, cy - 100); }, 20s));

    auto const [other_window, ox, oy] = *second;
    ASSERT_EQ(shell(raise(other_window) + focus(other_window) + at(other_window, ox + 100, oy - 100)
                    + " sleep 0.2 click 1 sleep 0.3 key Delete"),
              0);
    ASSERT_TRUE(poll_until([&] { return arrows().empty(); }, 10s)) << "the arrow was not deleted";
    ASSERT_EQ(shell(raise(other_window) + focus(other_window) + at(other_window, ox - 150, oy + 100)
                    + " keydown a sleep 0.2 mousedown 1 sleep 0.2 " + at(other_window, ox, oy + 100) + " sleep 0.2 "
                    + at(other_window, ox + 150, oy + 100) + " sleep 0.2 mouseup 1 sleep 0.2 keyup a"),
              0);
    std::vector<std::string> const drawn { "-150,100,150,100,0" };
    ASSERT_TRUE(poll_until([&] { return arrows() == drawn; }, 10s)) << "no new arrow was stored";

    // Window 1 drags its copy of the deleted arrow 50 down.
    ASSERT_EQ(shell(raise(window) + focus(window) + at(window, cx + 100, cy - 100) + " sleep 0.1 mousedown 1 sleep 0.1 "
                    + at(window, cx + 100, cy - 75) + " sleep 0.1 " + at(window, cx + 100, cy - 50)
                    + " sleep 0.1 mouseup 1"),
              0);
    EXPECT_TRUE(poll_until([&] { return arrow_at(window, cx + 100, cy - 50); }, 10s)) << "window 1 did not drag";
    EXPECT_FALSE(poll_until([&] { return arrows() != drawn; }, 3s)) << "the drag wrote over the new arrow";
    close_both(window, other_window, Ending::Sigterm);

    EXPECT_EQ(arrows(), drawn);
    auto const shown = start();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(poll_until([&] { return is_blue(window_pixel(display, shown->window, shown->cx - 300, shown->cy)); }, 20s));
    EXPECT_TRUE(arrow_at(shown->window, shown->cx + 100, shown->cy + 100));
    EXPECT_FALSE(arrow_at(shown->window, shown->cx + 100, shown->cy - 50));
    EXPECT_FALSE(arrow_at(shown->window, shown->cx + 100, shown->cy - 100));
    EXPECT_EQ(close(shown->window), 0);
}
