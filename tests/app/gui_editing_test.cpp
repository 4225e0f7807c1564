// Editing the board with real X input on the program's own window: a
// textbox drawn with T held and typed into, the style toolbars, and zooming
// with Ctrl and the wheel. Each edit must be in library.db once the window
// has closed.
#include "own_display.h"

#include "storage/storage.h"

#include <cmath>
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
