// Editing the board with real X input on the program's own window: a
// textbox drawn with T held and typed into, the style toolbars, and zooming
// with Ctrl and the wheel. Each edit must be in library.db once the window
// has closed; an editor still open at the close is left as Escape leaves it.
#include "own_display.h"

#include "storage/storage.h"
#include "test_support/sanitizer.h"

#include <cmath>
#include <csignal>
#include <string>

namespace {

using namespace own_display;
using test_support::query;

// Seeds a line from board point (-150, -100) to (150, -100) and a textbox
// "note" from (-100, 100) to (140, 156).
void seed_line_and_textbox(fs::path const& library) {
    auto storage = Storage::open(library);
    if (!storage) throw std::runtime_error(storage.error());
    if (!storage->create_annotation(1, AnnotationKind::Line, -150, -100, 150, -100, "", TextSize::M, StrokeWidth::M,
                                    AnnotationColor::Default, false))
        throw std::runtime_error("cannot seed the line");
    if (!storage->create_annotation(1, AnnotationKind::Textbox, -100, 100, 140, 156, "note", TextSize::M, StrokeWidth::M,
                                    AnnotationColor::Default, false))
        throw std::runtime_error("cannot seed the textbox");
}

}  // namespace

// Hold T, drag out a box, type, Escape: the textbox row holds the text.
TEST_F(OwnDisplay, TextboxDrawnWithTAndTypedIsStored) {
    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    // The T stays down a moment after the release, as a hand's does; its
    // repeats must not reach the new box.
    EXPECT_EQ(shell(focus(window) + at(window, cx - 200, cy - 100) + " keydown t sleep 0.2 mousedown 1 sleep 0.2 "
                    + at(window, cx - 100, cy - 50) + " sleep 0.2 " + at(window, cx, cy)
                    + " sleep 0.2 mouseup 1 sleep 0.6 keyup t sleep 0.3 type --delay 40 'Hello board'"),
              0);
    auto const text = [&] { return query(database, "SELECT text FROM canvas_annotations WHERE archived = 0"); };
    bool const typed = poll_until([&] { return text() == std::vector<std::string> { "Hello board" }; }, 20s);
    EXPECT_EQ(shell(focus(window) + "keydown Escape sleep 0.1 keyup Escape sleep 0.3"), 0);
    EXPECT_EQ(close(window), 0);
    EXPECT_TRUE(typed) << "rows: " << (text().empty() ? "none" : text().front());
    EXPECT_EQ(query(database, "SELECT kind || '|' || text || '|' || CAST(start_x AS INTEGER) || ',' || "
                              "CAST(start_y AS INTEGER) || ',' || CAST(end_x AS INTEGER) || ',' || "
                              "CAST(end_y AS INTEGER) FROM canvas_annotations WHERE archived = 0"),
              std::vector<std::string> { "textbox|Hello board|-200,-100,40,0" });
}

// A textbox whose editor is still open at the close is left as Escape
// leaves it: a new box left empty is archived (it used to stay behind as an
// invisible live row), a typed one keeps its text.
TEST_F(OwnDisplay, ATextboxEditorOpenAtTheCloseIsLeftAsEscapeLeavesIt) {
    enum class CloseBy { WindowManager, Terminate };
    struct Case {
        char const* name;
        char const* typed;
        CloseBy close_by;
        std::vector<std::string> live_rows;
    } const cases[] = {
        { "empty, closed by the window manager", "", CloseBy::WindowManager, {} },
        { "empty, then SIGTERM", "", CloseBy::Terminate, {} },
        { "typed, closed by the window manager", "Kept", CloseBy::WindowManager, { "textbox|Kept" } },
        { "typed, then SIGTERM", "Kept", CloseBy::Terminate, { "textbox|Kept" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        auto const shown_window = start();
        ASSERT_TRUE(shown_window);
        auto const [window, cx, cy] = *shown_window;
        auto const live_rows = [&] {
            return query(database, "SELECT kind || '|' || text FROM canvas_annotations WHERE archived = 0");
        };
        ASSERT_EQ(shell(focus(window) + at(window, cx - 200, cy - 100) + " keydown t sleep 0.2 mousedown 1 sleep 0.2 "
                        + at(window, cx, cy) + " sleep 0.2 mouseup 1 sleep 0.6 keyup t sleep 0.3"),
                  0);
        // The new box is stored at once, with its editor open.
        ASSERT_TRUE(poll_until([&] { return live_rows() == std::vector<std::string> { "textbox|" }; }, 20s));
        if (*c.typed) {
            ASSERT_EQ(shell(focus(window) + "type --delay 40 '" + c.typed + "'"), 0);
            ASSERT_TRUE(poll_until([&] { return live_rows() == c.live_rows; }, 20s));
        }
        if (c.close_by == CloseBy::WindowManager) quorvel->close(display, window);
        else kill(quorvel->pid(), SIGTERM);
        EXPECT_EQ(quorvel->wait_exit_within(30s), std::optional(0));
        EXPECT_EQ(live_rows(), c.live_rows);
        EXPECT_EQ(query(database, "SELECT COUNT(*) FROM canvas_annotations"), std::vector<std::string> { "1" });
    }
}

// The line toolbar over a selected line and the textbox toolbar over an
// edited textbox restyle them; the new styles are stored.
TEST_F(OwnDisplay, ToolbarStylesAreStored) {
    seed_line_and_textbox(library);
    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    // The line's toolbar: 36 points above its bounds (grown by 10), flush
    // left: S, M, L, then the swatches from 144 on, 32 apart.
    int const lx = cx - 160;
    int const ly = cy - 100 - 10 - 36 + 14;
    EXPECT_EQ(shell(focus(window) + at(window, cx, cy - 100) + " sleep 0.3 click 1 sleep 0.4 " + at(window, lx + 118, ly)
                    + " sleep 0.3 click 1 sleep 0.3 " + at(window, lx + 190, ly) + " sleep 0.3 click 1 sleep 0.3"),
              0);
    auto const line = [&] {
        return query(database, "SELECT stroke_width || ',' || color FROM canvas_annotations WHERE kind = 'line'");
    };
    bool const line_styled = poll_until([&] { return line() == std::vector<std::string> { "l,coral" }; }, 20s);

    // A double click opens the textbox; its toolbar: S, M, L, XL, the
    // swatches from 192 on, BG at 352.
    int const tx = cx - 100;
    int const ty = cy + 100 - 36 + 14;
    EXPECT_EQ(shell(focus(window) + at(window, cx - 80, cy + 120) + " sleep 0.3 click --repeat 2 --delay 80 1 sleep 0.5 "
                    + at(window, tx + 166, ty) + " sleep 0.3 click 1 sleep 0.3 " + at(window, tx + 334, ty)
                    + " sleep 0.3 click 1 sleep 0.3 " + at(window, tx + 370, ty)
                    + " sleep 0.3 click 1 sleep 0.3 keydown Escape sleep 0.1 keyup Escape sleep 0.3"),
              0);
    auto const box = [&] {
        return query(database, "SELECT text_size || ',' || color || ',' || background_enabled || ',' || text "
                               "FROM canvas_annotations WHERE kind = 'textbox'");
    };
    bool const box_styled = poll_until([&] { return box() == std::vector<std::string> { "xl,sky,1,note" }; }, 20s);
    EXPECT_EQ(close(window), 0);
    EXPECT_TRUE(line_styled) << line().front();
    EXPECT_TRUE(box_styled) << box().front();
}

// Ctrl + wheel zooms about the pointer; the camera is in the session after
// the window closes.
TEST_F(OwnDisplay, CtrlWheelZoomIsStored) {
    auto const shown_window = start();
    ASSERT_TRUE(shown_window);
    auto const [window, cx, cy] = *shown_window;
    EXPECT_EQ(shell(focus(window) + at(window, cx, cy) + " sleep 0.2 keydown ctrl sleep 0.1 click 4 sleep 0.1 click 4 "
                    "sleep 0.1 click 4 sleep 0.1 click 5 sleep 0.1 keyup ctrl sleep 0.3"),
              0);
    EXPECT_EQ(close(window), 0);
    auto const camera = query(database, "SELECT camera_zoom FROM boards WHERE id = 1 UNION ALL "
                                        "SELECT camera_pan_x FROM boards WHERE id = 1 UNION ALL "
                                        "SELECT camera_pan_y FROM boards WHERE id = 1");
    ASSERT_EQ(camera.size(), 3u);
    // Three lines in, one out: e^(2 × 50 / 200). At the canvas centre the
    // pointer's board point is the origin, so the pan stays.
    EXPECT_NEAR(std::stod(camera[0]), std::exp(0.5), 0.01);
    EXPECT_NEAR(std::stod(camera[1]), 0.0, 1.0);
    EXPECT_NEAR(std::stod(camera[2]), 0.0, 1.0);
}

// A wheel notch zooms or pans by the modifiers held when it was turned. The
// program is held stopped while the notch goes in, so that the frame that
// takes it up runs after Ctrl has changed: let go after a Ctrl notch, or
// pressed after a plain one.
TEST_F(OwnDisplay, AWheelNotchKeepsTheModifiersItWasTurnedWith) {
    struct Case {
        char const* name;
        char const* sent_while_stopped;
        char const* sent_after;
        double zoom;
        double pan_y;  // magnitude
    } const cases[] = {
        { "Ctrl let go before the frame", "keydown ctrl click 4 keyup ctrl", nullptr, std::exp(0.25), 0.0 },
        { "Ctrl pressed after a plain notch", "click 4 keydown ctrl", "keyup ctrl", 1.0, 50.0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        auto const shown_window = start();
        ASSERT_TRUE(shown_window);
        auto const [window, cx, cy] = *shown_window;
        ASSERT_EQ(shell(focus(window) + at(window, cx, cy) + " sleep 0.5"), 0);
        kill(quorvel->pid(), SIGSTOP);
        int const sent = shell(std::string("xdotool ") + c.sent_while_stopped);
        kill(quorvel->pid(), SIGCONT);
        ASSERT_EQ(sent, 0);
        if (c.sent_after) {
            ASSERT_EQ(shell(std::string("xdotool sleep 0.5 ") + c.sent_after), 0);
        }
        // A pan glides over a few frames; a sanitizer's slow frames take longer.
        ASSERT_EQ(shell(test_support::UNDER_A_SANITIZER ? "sleep 3" : "sleep 0.5"), 0);
        EXPECT_EQ(close(window), 0);
        auto const camera = query(database, "SELECT camera_zoom || '|' || camera_pan_y FROM boards WHERE id = 1");
        ASSERT_EQ(camera.size(), 1u);
        auto const bar = camera[0].find('|');
        EXPECT_NEAR(std::stod(camera[0].substr(0, bar)), c.zoom, 0.01) << camera[0];
        EXPECT_NEAR(std::abs(std::stod(camera[0].substr(bar + 1))), c.pan_y, 1.0) << camera[0];
    }
}
