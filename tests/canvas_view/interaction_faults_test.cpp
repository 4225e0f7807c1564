// Gestures whose item disappears, and drags that would leave the range of
// finite, storable values.
#include "interaction_fixture.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace interaction;
using interaction_test::Board;

namespace {

// Image 1 at the origin, line 2 to its right, textbox 3 below it.
void add_items(Board& b) {
    // The items lie apart, so a press reaches just one: the image spans -50..50 both ways, the
    // line runs along y 50 from x 250, and the textbox covers 0..240 by 200..256.
    b.add_image(1, 0, 0);
    b.add_annotation(canvas_test::annotation(2, AnnotationKind::Line, 250, 50, 350, 50));
    b.add_annotation(canvas_test::annotation(3, AnnotationKind::Textbox, 0, 200, 240, 256, "t"));
}

// Turns image 1 by 45 degrees, selects it alone and presses a corner of its
// screen bounds, which starts a resize.
void press_bounds_corner(Board& b) {
    // Image 1 must be the first placement on the board. Without the turn, the bounds' corners
    // would coincide with the image's own corners, and the press would start a rotation instead.
    b.doc.placements[0].record.item.rotation = std::numbers::pi_v<float> / 4;
    b.doc.selected_placements = { 1 };
    float const half = 50 * std::numbers::sqrt2_v<float>;
    b.press(Board::screen(half, half));
}

void remove_placement(Board& b, int64_t id) {
    std::vector<int64_t> const ids { id };
    b.doc.remove_placements(ids);
}

TEST(VanishedTarget, EveryGestureEndsQuietly) {
    struct Case {
        char const* name;
        std::function<void(Board&)> start;    // starts the gesture
        std::function<void(Board&)> remove;   // the item goes away mid-gesture
    };
    // The start steps choose the gesture: a corner of the selected unturned image rotates, a
    // corner of the turned one's bounds resizes, and C over the image crops. Moves of the image
    // need the time set past the hold before the drag.
    Case const cases[] = {
        { "rotation",
          [](Board& b) { b.doc.selected_placements = { 1 }; b.press(Board::screen(50, 50)); },
          [](Board& b) { remove_placement(b, 1); } },
        { "resize",
          press_bounds_corner,
          [](Board& b) { remove_placement(b, 1); } },
        { "image move",
          [](Board& b) { b.press(Board::screen(0, 0)); b.time = 0.3; b.drag_to(Board::screen(10, 0)); },
          [](Board& b) { remove_placement(b, 1); } },
        { "crop drag",
          [](Board& b) { CanvasInput c; c.key_c = true; b.press(Board::screen(0, 0), c); },
          [](Board& b) { remove_placement(b, 1); } },
        { "line move",
          [](Board& b) { b.press(Board::screen(300, 50)); b.drag_to(Board::screen(320, 50)); },
          [](Board& b) { b.doc.remove_annotation(2); } },
        { "textbox move",
          [](Board& b) { b.press(Board::screen(100, 228)); b.drag_to(Board::screen(120, 228)); },
          [](Board& b) { b.doc.remove_annotation(3); } },
        { "textbox resize",
          [](Board& b) { b.doc.selected_annotations = { 3 }; b.press(Board::screen(240, 228)); },
          [](Board& b) { b.doc.remove_annotation(3); } },
        { "board switched",
          [](Board& b) { b.press(Board::screen(0, 0)); b.time = 0.3; b.drag_to(Board::screen(10, 0)); },
          [](Board& b) { b.doc.clear(); } },
    };
    // Through the document's own removal, and gone from the lists without
    // it (as after a reload of the items).
    for (bool const silently : { false, true })
    for (auto const& c : cases) {
        Board b;
        add_items(b);
        c.start(b);
        // Gestures keep their state in five separate fields, so all of them are looked at. Without
        // this check a case whose press missed its item would pass while testing nothing.
        bool const started = !b.doc.transform_drag.is_none() || !b.doc.drag.is_none() || b.doc.image_move
                             || b.doc.annotation_move || b.doc.crop_drag;
        ASSERT_TRUE(started) << c.name;
        if (silently) {
            b.doc.placements.clear();
            b.doc.annotations.clear();
        } else {
            c.remove(b);
        }
        // Emptied after the removal, so that an id found here at the end can only come from the
        // gesture's remaining frames.
        b.doc.dirty_placement_ids.clear();
        b.doc.dirty_annotation_ids.clear();
        // One more held frame is enough for the gesture to find its item gone and drop its state,
        // before any release arrives.
        b.drag_to(Board::screen(40, 40));
        EXPECT_TRUE(b.doc.transform_drag.is_none()) << c.name;
        EXPECT_TRUE(b.doc.drag.is_none()) << c.name;
        EXPECT_FALSE(b.doc.image_move) << c.name;
        EXPECT_FALSE(b.doc.annotation_move) << c.name;
        EXPECT_FALSE(b.doc.crop_drag) << c.name;
        // The release that follows must not save anything or ask for a crop on behalf of the
        // missing item.
        b.release(Board::screen(40, 40));
        EXPECT_TRUE(b.doc.dirty_placement_ids.empty()) << c.name;
        EXPECT_TRUE(b.doc.dirty_annotation_ids.empty()) << c.name;
        EXPECT_FALSE(b.doc.crop_request) << c.name;
    }
}

TEST(VanishedTarget, TheRestOfAGroupKeepsMoving) {
    // Gone from the list without a word (as after a reload of the items), and
    // through the document's removal (a delete or an undo in the same frame).
    for (bool const through_document : { false, true }) {
        // The image that was pressed, 1, is the one that goes away, so the group must not depend
        // on the item the drag began on.
        Board b;
        b.add_image(1, 0, 0);
        b.add_image(2, 300, 0);
        b.add_image(3, 600, 0);
        b.doc.selected_placements = { 1, 2, 3 };
        b.press(Board::screen(0, 0));
        b.time = 0.3;
        b.drag_to(Board::screen(0, 150));
        if (through_document) remove_placement(b, 1);
        else std::erase_if(b.doc.placements, [](ImagePlacement const& p) { return p.id() == 1; });
        b.drag_to(Board::screen(0, 170));
        // Positions follow the whole distance from the press, 170, and not just the 20 moved since
        // the removal.
        EXPECT_EQ(b.image(2).record.item.y, 170.0f) << through_document;
        EXPECT_EQ(b.image(3).record.item.y, 170.0f) << through_document;
        b.release(Board::screen(0, 170));
        // The removed image must not be marked for saving, while the two that moved must be.
        EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 2, 3 })) << through_document;
    }
}

TEST(VanishedTarget, AResizeGoesOnWhenAnotherImageIsRemoved) {
    Board b;
    add_items(b);
    // A bystander that takes no part in the resize. Removing it changes the list of placements
    // while the gesture is running.
    b.add_image(4, 600, 0);
    press_bounds_corner(b);
    ASSERT_FALSE(b.doc.transform_drag.is_none());
    // The corner was pressed about 70.7 out on each axis, so dragging it to 100 enlarges the
    // image.
    b.drag_to(Board::screen(100, 100));
    float const scaled = b.image(1).record.item.scale;
    EXPECT_GT(scaled, 1.0f);
    remove_placement(b, 4);
    // Released at the point of the last drag, so the scale must come out unchanged. A resize
    // cancelled by the removal would show up as a reset scale or a missing dirty id.
    b.release(Board::screen(100, 100));
    EXPECT_EQ(b.image(1).record.item.scale, scaled);
    EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
}

TEST(OutOfRange, DragsStopAtTheLastValidValue) {
    // Still a finite float, so a test for infinity alone would let it through. Drags have to
    // refuse it for being out of range.
    float const huge = 1e30f;
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        std::function<void(Board&)> start;
        std::function<std::vector<float>(Board const&)> values;
    };
    auto image_values = [](Board const& b) {
        auto const& item = b.image(1).record.item;
        return std::vector<float> { item.x, item.y, item.scale, item.rotation };
    };
    // The inner lambda copies the id because it is called long after note_values has returned.
    auto note_values = [](int64_t id) {
        return [id](Board const& b) {
            auto const& a = b.note(id);
            return std::vector<float> { a.start_x, a.start_y, a.end_x, a.end_y };
        };
    };
    Case const cases[] = {
        { "image move", [](Board& b) { b.press(Board::screen(0, 0)); b.time = 0.3; }, image_values },
        { "image resize",
          press_bounds_corner,
          image_values },
        { "line move", [](Board& b) { b.press(Board::screen(300, 50)); }, note_values(2) },
        { "textbox move",
          [](Board& b) { b.press(Board::screen(100, 228)); b.drag_to(Board::screen(120, 228)); }, note_values(3) },
        { "textbox resize",
          [](Board& b) { b.doc.selected_annotations = { 3 }; b.press(Board::screen(240, 228)); }, note_values(3) },
        { "draft", [](Board& b) { CanvasInput t; t.key_l = true; b.press(Board::screen(500, 500), t); },
          [](Board const& b) { return std::vector<float> { b.doc.draft.end.x, b.doc.draft.end.y }; } },
    };
    for (auto const& c : cases) {
        Board b;
        add_items(b);
        c.start(b);
        // An ordinary drag first, to get the values that the bad ones must leave untouched.
        b.drag_to(Board::screen(60, 70));
        auto const valid = c.values(b);
        // These are raw screen points. The second has an ordinary y, and the expected values show
        // that it is not applied on its own when x is out of range.
        for (Point far : { Point { huge, huge }, Point { -huge, 10 }, Point { inf, 0 } }) {
            b.drag_to(far);
            EXPECT_EQ(c.values(b), valid) << c.name << " to " << far.x;
        }
        // The gesture survives the refused frames and ends normally at a valid point.
        b.release(Board::screen(60, 70));
        for (float v : c.values(b)) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(OutOfRange, TheCameraStaysFinite) {
    Board b;
    b.doc.zoom = 64;
    // An infinite scroll is dropped whole and leaves the pan at zero.
    b.frame({ .pointer = Point { 400, 300 }, .scroll_delta = { std::numeric_limits<float>::infinity(), 0 } });
    EXPECT_EQ(b.doc.pan, (Point {}));
    b.frame({ .pointer = Point { 400, 300 }, .middle_down = true },
             { true, { std::numeric_limits<float>::quiet_NaN(), 1 } });
    // The y part of the drag was a valid 1, yet it is not applied either: one bad coordinate
    // discards the whole pan.
    EXPECT_EQ(b.doc.pan, (Point {}));
    b.frame({ .pointer = Point { 400, 300 }, .zoom_factor = 1e30f });
    // 64 * 1e30 would still fit in a float, so this shows a limit on the zoom itself and not just
    // a check for infinity.
    EXPECT_EQ(b.doc.zoom, 64.0f);
    EXPECT_TRUE(std::isfinite(b.doc.pan.x) && std::isfinite(b.doc.pan.y));
}

// The view's middle stays on the board: a scroll or zoom that would take it
// beyond ten million units writes nothing, so the camera never reaches where
// float steps stand still.
TEST(OutOfRange, TheCameraStaysOnTheBoard) {
    Board b;
    // At zoom 1 the view's middle is at the negated pan, here x = 9,000,000.
    b.doc.pan = { -0.9e7f, 0 };
    b.frame({ .pointer = Point { 400, 300 }, .scroll_delta = { -2.0e6f, 0 } });
    // The scroll would reach 11,000,000. It is refused as a whole and not shortened to end at the
    // edge, while the next one lands exactly on ten million and is accepted.
    EXPECT_EQ(b.doc.pan, (Point { -0.9e7f, 0 })) << "scrolled past the edge";
    b.frame({ .pointer = Point { 400, 300 }, .scroll_delta = { -0.1e7f, 0 } });
    EXPECT_EQ(b.doc.pan, (Point { -1.0e7f, 0 })) << "scrolled to the edge";

    // Zooming out about a point nearer the origin moves the middle further
    // out: beyond the edge, so nothing changes. Zooming in there stays on
    // the board.
    b.frame({ .pointer = Point { 0, 300 }, .zoom_factor = 0.5f });
    // The pointer is 400 points left of the middle, over x = 9,999,600. Halving the zoom about it
    // would put the middle 800 units away, at 10,000,400.
    EXPECT_EQ(b.doc.zoom, 1.0f);
    EXPECT_EQ(b.doc.pan, (Point { -1.0e7f, 0 }));
    b.frame({ .pointer = Point { 0, 300 }, .zoom_factor = 2.0f });
    EXPECT_EQ(b.doc.zoom, 2.0f);
    // Doubling the zoom keeps 9,999,600 under the pointer: pan = -400 - 2 * 9,999,600 =
    // -19,999,600. The middle is now at 9,999,800, inside the edge.
    EXPECT_EQ(b.doc.pan, (Point { -2.0e7f + 400, 0 }));
}

}  // namespace
