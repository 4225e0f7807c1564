/*
 * Checks which cursor a frame asks for when the pointer merely hovers over the handles of a single
 * selected item. Each case builds a fresh Board, selects its item directly in the document and
 * runs one frame without any button, so no gesture state is involved.
 */
#include "interaction_fixture.h"

#include <numbers>

using namespace interaction;
using interaction_test::Board;

namespace {

TEST(Cursor, HandlesOfTheOnlySelectedItem) {
    struct Case { char const* name; bool textbox; float rotation; Point pointer; std::optional<CanvasCursor> cursor; };
    // A 100 × 100 image turned by 45 degrees reaches 50 * sqrt(2), about 70.7, from its centre
    // along each axis, so its bounds' corners lie there.
    float const half = 50 * std::numbers::sqrt2_v<float>;
    // On an unturned image both kinds of corner coincide, and the rotation hand wins over the
    // resize arrows.
    Case const cases[] = {
        { "image corner: open hand", false, 0, Board::screen(50, -50), CanvasCursor::Grab },
        { "bounds corner of a turned image", false, std::numbers::pi_v<float> / 4, Board::screen(half, -half),
          CanvasCursor::ResizeNeSw },
        { "inside the image", false, 0, Board::screen(0, 0), std::nullopt },
        { "textbox top-left", true, 0, Board::screen(0, 0), CanvasCursor::ResizeNwSe },
        { "textbox bottom-left", true, 0, Board::screen(0, 56), CanvasCursor::ResizeNeSw },
        { "textbox top band", true, 0, Board::screen(120, 0), CanvasCursor::ResizeVertical },
        { "textbox right band", true, 0, Board::screen(240, 28), CanvasCursor::ResizeHorizontal },
        { "inside the textbox", true, 0, Board::screen(120, 28), std::nullopt },
    };
    for (auto const& c : cases) {
        Board b;
        if (c.textbox) {
            b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "x"));
            b.doc.selected_annotations = { 1 };
        } else {
            b.add_image(1, 0, 0, 100, 100, 1, c.rotation);
            b.doc.selected_placements = { 1 };
        }
        EXPECT_EQ(b.frame({ .pointer = c.pointer }).cursor, c.cursor) << c.name;
    }
}

}  // namespace
