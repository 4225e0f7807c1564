/*
 * Drives frames through a Board to check zoom, pan, crop drags, marquee selection and the context
 * press. The tests feed in the input of one or more frames and then read the document, which holds
 * the view, the selection and a drag in progress from frame to frame. Zoom and scroll are dropped
 * when the pointer is off the usable canvas or when a draft, a crop drag or an image press is
 * under way. What a press starts depends on the keys held and on what lies under it.
 */
#include "interaction_fixture.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace interaction;
using interaction_test::Board;

namespace {

// The board point under the pointer must stay under it. Results outside 0.01 to 64 are cut off: 40
// x 2 = 80 stops at 64, and 0.02 x 0.1 = 0.002 stops at 0.01. A factor that is not finite is
// dropped, since it would spoil the view for the frames after it.
TEST(Zoom, AboutThePointerWithinTheRange) {
    struct Case { char const* name; float zoom; float factor; float expected; };
    Case const cases[] = {
        { "doubles", 1, 2, 2 },
        { "factor within epsilon changes nothing", 1, 1 + 1e-8f, 1 },
        { "stops at 64", 40, 2, 64 },
        { "stops at 0.01", 0.02f, 0.1f, 0.01f },
        { "infinite factor ignored", 1, std::numeric_limits<float>::infinity(), 1 },
        { "not a number ignored", 1, std::numeric_limits<float>::quiet_NaN(), 1 },
    };
    for (auto const& c : cases) {
        Board b;
        b.doc.zoom = c.zoom;
        // With the pointer off the centre and a pan already set, a zoom about another point would
        // show up as a shift.
        b.doc.pan = { 30, -20 };
        Point const pointer { 612, 101 };
        Point const before = screen_to_world(b.doc, pointer, b.canvas);
        b.frame({ .pointer = pointer, .zoom_factor = c.factor });
        EXPECT_FLOAT_EQ(b.doc.zoom, c.expected) << c.name;
        Point const after = screen_to_world(b.doc, pointer, b.canvas);
        // The tolerance grows with the coordinate, as at zoom 0.02 board coordinates run into the
        // thousands.
        EXPECT_NEAR(after.x, before.x, std::fabs(before.x) * 1e-5f) << c.name;
        EXPECT_NEAR(after.y, before.y, std::fabs(before.y) * 1e-5f) << c.name;
    }
}

TEST(Zoom, ThenScrollInOneFrameAndNotWhereThePointerIsNotUsable) {
    Board b;
    // The pointer is on the canvas centre, so the zoom leaves the pan at zero and the scroll
    // arrives unscaled.
    b.frame({ .pointer = Point { 400, 300 }, .zoom_factor = 2, .scroll_delta = { 5, -7 } });
    EXPECT_EQ(b.doc.zoom, 2.0f);
    EXPECT_EQ(b.doc.pan, (Point { 5, -7 }));

    struct Case { char const* name; std::function<void(Board&, CanvasInput&)> arrange; };
    Case const cases[] = {
        { "over the toolbar", [](Board& x, CanvasInput&) { x.toolbar = ScreenRect { 300, 200, 500, 400 }; } },
        { "outside the visible canvas", [](Board& x, CanvasInput&) { x.visible = { 450, 0, 800, 600 }; } },
        { "pointer gone", [](Board&, CanvasInput& in) { in.pointer.reset(); } },
        { "during a draft", [](Board& x, CanvasInput&) { x.doc.draft.tool = CanvasTool::Line; } },
        { "during a crop drag",
          [](Board& x, CanvasInput&) {
              x.add_image(1, 300, 0);
              x.doc.crop_drag = CropDrag { 1, {}, {} };
          } },
        { "delete with annotations selected",
          [](Board& x, CanvasInput& in) {
              x.add_annotation(canvas_test::annotation(1, AnnotationKind::Line));
              x.doc.selected_annotations = { 1 };
              in.delete_pressed = true;
          } },
        { "during the hold of an image press",
          [](Board& x, CanvasInput& in) {
              x.add_image(1, 300, 0);
              x.doc.selected_placements = { 1 };
              x.doc.image_move = ImageMove { document::selected_placement_rects(x.doc), {}, 0.0, {}, {}, false, {} };
              in.primary_down = true;
          } },
    };
    for (auto const& c : cases) {
        Board x;
        CanvasInput in { .pointer = Point { 400, 300 }, .zoom_factor = 2, .scroll_delta = { 5, -7 } };
        c.arrange(x, in);
        x.frame(in);
        EXPECT_EQ(x.doc.zoom, 1.0f) << c.name;
        EXPECT_EQ(x.doc.pan, (Point {})) << c.name;
    }
}

TEST(Pan, MiddleButtonDragOfTheCanvas) {
    Board b;
    b.frame({ .pointer = Point { 100, 100 }, .middle_down = true }, { true, { 12, -3 } });
    EXPECT_EQ(b.doc.pan, (Point { 12, -3 }));
    // The same drag offset is ignored once the middle button is up.
    b.frame({ .pointer = Point { 100, 100 }, .middle_down = false }, { true, { 12, -3 } });
    EXPECT_EQ(b.doc.pan, (Point { 12, -3 }));
}

// The rectangle is clipped to the image and widened to whole pixels, while the offset runs from
// the image centre to the middle of the drag before that rounding. In the "one point" case 50.2 to
// 51 covers pixel 50 only, and its middle, 50.6, lies 0.6 from the centre at 50. A drag of zero
// width clears the earlier request.
TEST(CropDrag, MapsTheRectangleOntoSourcePixels) {
    struct Case { char const* name; Point from; Point to; std::optional<CropRect> rect; Point offset; };
    // A 100 x 80 pixel image at scale 1: screen 350..450, 260..340.
    Case const cases[] = {
        { "top-left quarter", { 350, 260 }, { 400, 300 }, CropRect { 0, 0, 50, 40 }, { -25, -20 } },
        { "dragged past the image", { 400, 300 }, { 900, 900 }, CropRect { 50, 40, 50, 40 }, { 25, 20 } },
        { "dragged up and left", { 400, 300 }, { 375, 280 }, CropRect { 25, 20, 25, 20 }, { -12.5f, -10 } },
        { "one point", { 400.2f, 300.2f }, { 401, 301 }, CropRect { 50, 40, 1, 1 }, { 0.6f, 0.6f } },
        { "zero width", { 400, 300 }, { 400, 330 }, std::nullopt, {} },
    };
    for (auto const& c : cases) {
        Board b;
        b.add_image(1, 0, 0, 100, 80);
        b.doc.crop_request = CropRequest {};   // replaced in every case
        CanvasInput c_held;
        c_held.key_c = true;
        // The key is passed for the press only; the drag goes on without it.
        b.press(c.from, c_held);
        ASSERT_TRUE(b.doc.crop_drag) << c.name;
        EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1 }));
        b.drag_to(c.to);
        b.release(c.to);
        EXPECT_FALSE(b.doc.crop_drag);
        ASSERT_EQ(b.doc.crop_request.has_value(), c.rect.has_value()) << c.name;
        if (!c.rect) continue;
        EXPECT_EQ(b.doc.crop_request->rect, *c.rect) << c.name;
        EXPECT_NEAR(b.doc.crop_request->offset_x, c.offset.x, 1e-3f) << c.name;
        EXPECT_NEAR(b.doc.crop_request->offset_y, c.offset.y, 1e-3f) << c.name;
        EXPECT_EQ(b.doc.crop_request->item_id, 1);
        EXPECT_EQ(b.doc.crop_request->asset.width, 100u);
    }
}

// An SVG, recognised whatever the letter case of its type, and an image with a crop pending both
// swallow the press and leave the selection alone. The same press on empty canvas clears the
// selection.
TEST(CropDrag, RefusedImagesDoNothingAndEmptyCanvasStartsAMarquee) {
    Board svg;
    svg.add_image(1, 0, 0, 100, 80, 1, 0, "Image/SVG+XML");
    svg.add_image(2, 300, 0);
    svg.doc.selected_placements = { 2 };
    svg.doc.pending_crop_ids = { 2 };
    CanvasInput c_held;
    c_held.key_c = true;
    for (float x : { 0.0f, 300.0f }) {
        svg.press(Board::screen(x, 0), c_held);
        EXPECT_FALSE(svg.doc.crop_drag);
        EXPECT_FALSE(svg.doc.marquee);
        EXPECT_EQ(svg.doc.selected_placements, (std::vector<int64_t> { 2 }));
    }
    svg.press(Board::screen(0, 300), c_held);
    EXPECT_TRUE(svg.doc.marquee);
    EXPECT_TRUE(svg.doc.selected_placements.empty());
}

// The selection is worked out again as the rectangle changes, so shrinking it drops items.
// Touching counts: x = 350 reaches image 1 and x = 340 does not. The line has 10 points of slack
// that the image lacks: it begins at x = 200, and a marquee ending at 190 takes it.
TEST(Marquee, ReplacesOrAddsLive) {
    Board b;
    b.add_image(1, 0, 0);        // 350..450, 250..350
    b.add_image(2, 200, 0);      // 550..650
    b.add_image(3, 0, 200, 100, 100, 1, std::numbers::pi_v<float> / 4);
    b.add_annotation(canvas_test::annotation(4, AnnotationKind::Line, -200, -200, -100, -200));
    b.doc.selected_placements = { 2 };
    b.press({ 100, 240 });
    EXPECT_TRUE(b.doc.selected_placements.empty());
    b.drag_to({ 350, 250 });     // touches the corner of image 1
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1 }));
    b.drag_to({ 340, 250 });     // shrunk: gone again
    EXPECT_TRUE(b.doc.selected_placements.empty());
    b.drag_to({ 209, 250 });
    b.drag_to({ 190, 90 });      // upward over the line, grown by 10 points
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 4 }));
    b.release({ 190, 90 });
    EXPECT_FALSE(b.doc.marquee);
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 4 }));

    // With shift an item once touched stays selected.
    CanvasInput shift;
    shift.shift = true;
    // Shift keeps the selected line through the press. The rectangle reaches image 2 at (600, 260)
    // and then shrinks away from it, yet the image stays selected.
    b.press({ 700, 200 }, shift);
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 4 }));
    b.drag_to({ 600, 260 }, shift);
    b.drag_to({ 700, 200 }, shift);
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 2 }));
    // A click in the corner of a turned image's bounds outside the image.
    Board corner;
    corner.add_image(3, 0, 0, 100, 100, 1, std::numbers::pi_v<float> / 4);
    // 65 is within the half side of the bounds, about 70.7. The turned image is a diamond that
    // ends where |x| + |y| is 70.7, and the 130 here lies well outside it.
    corner.press({ 400 - 65, 300 - 65 });
    EXPECT_EQ(corner.doc.selected_placements, (std::vector<int64_t> { 3 }));
}

// On empty canvas or on a selected item the selection stays, while an unselected item replaces it.
// The last of these presses also ends the draft that was started.
TEST(ContextPress, SelectsAnUnselectedItemAndRequestsTheMenu) {
    Board b;
    b.add_image(1, 0, 0);
    b.add_image(2, 200, 0);
    b.doc.selected_placements = { 1, 2 };
    b.frame({ .pointer = Board::screen(0, 300), .secondary_pressed = true });
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1, 2 }));
    EXPECT_EQ(b.doc.context_menu_request, Board::screen(0, 300));
    b.frame({ .pointer = Board::screen(200, 0), .secondary_pressed = true });
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1, 2 }));
    b.doc.selected_placements = { 1 };
    b.doc.draft.tool = CanvasTool::Line;
    b.frame({ .pointer = Board::screen(200, 0), .secondary_pressed = true });
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 2 }));
    EXPECT_EQ(b.doc.draft.tool, CanvasTool::None);
    // Over the toolbar: no request.
    b.doc.context_menu_request.reset();
    b.toolbar = ScreenRect { 0, 0, 100, 100 };
    b.frame({ .pointer = Point { 50, 50 }, .secondary_pressed = true });
    b.press({ 50, 50 });
    EXPECT_FALSE(b.doc.context_menu_request);
    EXPECT_FALSE(b.doc.marquee);
}

}  // namespace
