/*
 * Drives drags of images, lines and textboxes through a Board and checks positions, selection and
 * dirty ids. A press arms a drag in the document, drag_to moves the pointer with the button held,
 * and release ends the drag and records the moved ids as dirty. Images wait for a hold of 0.15 s
 * and can then snap beside a neighbour, while lines and textboxes wait for 4 points of pointer
 * motion. The hold is measured on the board's time unless the input carries stamps, so an image
 * test must advance that time before it expects motion.
 */
#include "interaction_fixture.h"

using namespace interaction;
using interaction_test::Board;

namespace {

// At 0.1 s the pointer is already 300 units away, yet the image stays and the frame asks for a
// repaint after the 0.05 s still missing from the hold. At 0.2 s the image jumps the whole way,
// because the offset counts from the press and not from the end of the hold.
TEST(ImageMove, WaitsForTheHoldThenFollowsAndMarksDirtyOnce) {
    Board b;
    b.add_image(1, 0, 0);
    b.press(Board::screen(0, 0));
    EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1 }));
    ASSERT_TRUE(b.doc.image_move);
    b.time = 0.1;
    auto const waiting = b.drag_to(Board::screen(300, 0));
    ASSERT_TRUE(waiting.repaint_after);
    EXPECT_NEAR(*waiting.repaint_after, 0.05, 1e-9);
    EXPECT_EQ(b.image(1).record.item.x, 0.0f);
    b.time = 0.2;
    b.drag_to(Board::screen(300, 0));
    EXPECT_EQ(b.image(1).record.item.x, 300.0f);
    EXPECT_TRUE(b.doc.dirty_placement_ids.empty());   // written once, on release
    b.drag_to(Board::screen(320, 5));
    b.release(Board::screen(320, 5));
    EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
    EXPECT_FALSE(b.doc.image_move);
}

// Time decides, not distance: a release at 0.1 s discards 30 units of motion but keeps the
// selection made by the press, while a release after 0.3 s marks the image dirty even though it
// never left x = 0.
TEST(ImageMove, QuickClickMovesNothingAndHoldWithoutMotionMarksDirty) {
    Board quick;
    quick.add_image(1, 0, 0);
    quick.press(Board::screen(0, 0));
    quick.time = 0.1;
    quick.release(Board::screen(30, 0));
    EXPECT_EQ(quick.image(1).record.item.x, 0.0f);
    EXPECT_TRUE(quick.doc.dirty_placement_ids.empty());
    EXPECT_EQ(quick.doc.selected_placements, (std::vector<int64_t> { 1 }));

    Board held;
    held.add_image(1, 0, 0);
    held.press(Board::screen(0, 0));
    held.time = 0.3;
    held.drag_to(Board::screen(0, 0));
    held.release(Board::screen(0, 0));
    EXPECT_EQ(held.image(1).record.item.x, 0.0f);
    EXPECT_EQ(held.doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
}

// A release is held to its press by the stamps the window system put on
// them, not by the frames that take them up: a drag made while the frames
// stalled comes in frames moments apart, and a quick click taken up by a
// slow frame in frames far apart.
TEST(ImageMove, AReleaseIsHeldToItsPressByTheirStamps) {
    // The stamps run on a clock of their own, starting at 100 here, so only their difference
    // counts: 0.4 s passes the hold of 0.15 s and 0.05 s does not, whatever the frames say.
    // Without stamps the frame time of 0.5 s decides.
    struct Case {
        char const* name;
        double release_frame;
        std::optional<double> press_stamp;
        std::optional<double> release_stamp;
        float moved_to;
    } const cases[] = {
        { "held 0.4 s, taken up by frames 5 ms apart", 0.005, 100.0, 100.4, 300.0f },
        { "a click of 50 ms, released in a frame 0.5 s later", 0.5, 100.0, 100.05, 0.0f },
        { "no stamps: the frames measure the hold", 0.5, std::nullopt, std::nullopt, 300.0f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.add_image(1, 0, 0);
        CanvasInput press;
        press.primary_stamp = c.press_stamp;
        b.press(Board::screen(0, 0), press);
        b.time = c.release_frame;
        CanvasInput release;
        release.primary_stamp = c.release_stamp;
        // No drag frame comes between press and release, so the release itself has to carry the
        // image to x = 300.
        b.release(Board::screen(300, 0), release);
        EXPECT_EQ(b.image(1).record.item.x, c.moved_to);
        EXPECT_EQ(b.doc.dirty_placement_ids, c.moved_to != 0.0f ? std::vector<int64_t> { 1 } : std::vector<int64_t> {});
        EXPECT_EQ(b.doc.selected_placements, (std::vector<int64_t> { 1 }));
        EXPECT_FALSE(b.doc.image_move);
    }
}

// Image and annotation selections are separate: dragging image 1 takes image 2 along by the same
// -150, while the selected line stays at y = 200 and stays selected.
TEST(ImageMove, PressOnAMemberMovesTheWholeImageSelectionOnly) {
    Board b;
    b.add_image(1, 0, 0);
    b.add_image(2, 300, 0);
    b.add_annotation(canvas_test::annotation(5, AnnotationKind::Line, -200, 200, -150, 200));
    b.doc.selected_placements = { 1, 2 };
    b.doc.selected_annotations = { 5 };
    b.press(Board::screen(0, 0));
    b.time = 0.2;
    b.drag_to(Board::screen(0, -150));
    EXPECT_EQ(b.image(1).record.item.y, -150.0f);
    EXPECT_EQ(b.image(2).record.item.y, -150.0f);
    EXPECT_EQ(b.note(5).start_y, 200.0f);
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 5 }));
}

// The snapped centre is the neighbour's edge, the gap and half the moving image: 50 + 24 + 50 =
// 124. Snapping here changes x only, and y keeps the dragged 10. Once snapped, the whole place is
// held: at (143, 12) y stays at 10 too.
TEST(ImageMove, SnapsNextToANeighbourAndHoldsTheSnap) {
    Board b;
    b.add_image(1, 0, 0);     // neighbour: -50..50 on both axes
    b.add_image(2, 300, 10);
    b.press(Board::screen(300, 10));
    b.time = 0.2;
    // Unsnapped the group would land at (140, 10); the spot beside the
    // neighbour at the 24-unit gap is x = 124.
    b.drag_to(Board::screen(140, 10));
    EXPECT_EQ(b.image(2).record.item.x, 124.0f);
    EXPECT_EQ(b.image(2).record.item.y, 10.0f);
    ASSERT_TRUE(b.doc.image_move->snap_target);
    // A small motion keeps the group where it snapped.
    b.drag_to(Board::screen(143, 12));
    EXPECT_EQ(b.image(2).record.item.x, 124.0f);
    EXPECT_EQ(b.image(2).record.item.y, 10.0f);
    // Far away it follows the pointer freely again.
    b.drag_to(Board::screen(400, 300));
    EXPECT_EQ(b.image(2).record.item.x, 400.0f);
    EXPECT_EQ(b.image(2).record.item.y, 300.0f);
    EXPECT_FALSE(b.doc.image_move->snap_target);
}

TEST(ImageMove, SnapReachIsInScreenPoints) {
    // The same 16 board units are 16 points at zoom 1, 32 at zoom 2 and 8 at zoom 0.5. Only the 32
    // are out of reach, so the reach on the board shrinks as the zoom grows.
    struct Case { float zoom; float pointer_offset; bool snapped; };
    // The unsnapped spot lies 16 board units (right) of the aligned one.
    Case const cases[] = { { 1.0f, 16, true }, { 2.0f, 16, false }, { 0.5f, 16, true } };
    for (auto const& c : cases) {
        Board b;
        b.doc.zoom = c.zoom;
        b.add_image(1, 0, 0);
        b.add_image(2, 400, 0);
        // Puts a board point on screen at the zoom of the case: at zoom 2 board (400, 0) lies at
        // (1200, 300).
        auto on_screen = [&](float x, float y) { return Point { 400 + x * c.zoom, 300 + y * c.zoom }; };
        b.press(on_screen(400, 0));
        b.time = 0.2;
        b.drag_to(on_screen(124 + c.pointer_offset, 0));
        EXPECT_EQ(b.image(2).record.item.x == 124.0f, c.snapped) << "zoom " << c.zoom;
    }
}

// The spot is worked out from where the neighbour is now: its right edge goes from 50 to 40, and
// 40 + 24 + 50 = 114. The snap holds although the pointer is 27 units from the new spot.
TEST(ImageMove, SnapFollowsANeighbourMovedDuringTheDrag) {
    Board b;
    b.add_image(1, 0, 0);
    b.add_image(2, 300, 10);
    b.press(Board::screen(300, 10));
    b.time = 0.2;
    b.drag_to(Board::screen(140, 10));
    ASSERT_EQ(b.image(2).record.item.x, 124.0f);
    // The neighbour moves 10 units left while the drag goes on: the spot
    // beside it moves along instead of staying where it was.
    b.doc.placements[0].record.item.x = -10;
    b.drag_to(Board::screen(141, 10));
    EXPECT_EQ(b.image(2).record.item.x, 114.0f);
    EXPECT_EQ(b.image(2).record.item.y, 10.0f);
}

// What a drag keeps from frame to frame changes nothing: a drag that keeps
// it and one that starts afresh every frame put every placement in the same
// place on every frame, also when the board changes under the drag.
TEST(ImageMove, KeptStateGivesTheSamePlacesAsAFreshStartEveryFrame) {
    struct Change {
        char const* name;
        void (*apply)(CanvasDocument&);
    };
    // Vector positions are one less than the ids, so index 30 is image 31, which stays put, and
    // index 22 is image 23, which is being moved. Erasing or inserting shifts the placements
    // behind it, so an index kept from an earlier frame would then mean another image.
    Change const changes[] = {
        { "none", [](CanvasDocument&) {} },
        { "neighbour moved", [](CanvasDocument& d) { d.placements[30].record.item.x += 37; } },
        { "neighbour scaled", [](CanvasDocument& d) { d.placements[31].record.item.scale = 1.5f; } },
        { "neighbour removed", [](CanvasDocument& d) { d.placements.erase(d.placements.begin() + 1); } },
        { "moving member removed", [](CanvasDocument& d) { d.placements.erase(d.placements.begin() + 22); } },
        { "placement added first",
          [](CanvasDocument& d) {
              ImagePlacement p;
              p.record = canvas_test::record(900, 900, 1500, 200, 1, 0, 120, 90);
              d.placements.insert(d.placements.begin(), std::move(p));
          } },
        { "textbox added",
          [](CanvasDocument& d) {
              Annotation a;
              a.id = 77;
              a.kind = AnnotationKind::Textbox;
              a.start_x = 900;
              a.start_y = 300;
              a.end_x = 1200;
              a.end_y = 400;
              d.annotations.push_back(a);
          } },
    };
    // Lays out 40 images in 8 columns, 280 units apart. The longest side is 240, so no two
    // overlap, and the mixed sides give many different edges to line up with.
    auto board = [] {
        Board b;
        b.doc.zoom = 0.25f;
        uint32_t const sides[] = { 80, 130, 210, 95, 160, 240, 120 };
        for (int64_t i = 0; i < 40; ++i) {
            uint32_t const w = sides[i % 7];
            uint32_t const h = sides[(i * 3 + 2) % 7];
            b.add_image(i + 1, static_cast<float>((i % 8) * 280), static_cast<float>((i / 8) * 280), w, h);
        }
        return b;
    };
    for (auto const& change : changes) {
        Board kept = board();
        Board fresh = board();
        for (Board* b : { &kept, &fresh }) {
            b->doc.selected_placements = { 21, 22, 23, 29, 30 };
            // The centre of image 21 on screen: board (1120, 560) at zoom 0.25 gives (680, 440).
            Point const at { 400 + b->image(21).record.item.x * 0.25f, 300 + b->image(21).record.item.y * 0.25f };
            b->press(at);
            b->time = 0.2;
        }
        for (int step = 0; step < 40; ++step) {
            if (step == 12) {
                change.apply(kept.doc);
                change.apply(fresh.doc);
            }
            Point const p { 360 + 6.5f * static_cast<float>(step), 330 - 2.25f * static_cast<float>(step) };
            ASSERT_TRUE(fresh.doc.image_move);
            // Only the cache is emptied. The snap target and the rest of the drag carry over, so
            // this board has to work out again whatever the other one kept.
            fresh.doc.image_move->cache = {};
            kept.drag_to(p);
            fresh.drag_to(p);
            ASSERT_EQ(kept.doc.placements.size(), fresh.doc.placements.size());
            for (std::size_t i = 0; i < kept.doc.placements.size(); ++i) {
                auto const& a = kept.doc.placements[i].record.item;
                auto const& e = fresh.doc.placements[i].record.item;
                // Compared without a tolerance: the cache may save work but not change a single
                // bit of the result.
                ASSERT_TRUE(a.x == e.x && a.y == e.y) << change.name << ", step " << step << ", placement " << a.id;
            }
            ASSERT_EQ(kept.doc.image_move->snap_target.has_value(), fresh.doc.image_move->snap_target.has_value())
                << change.name << ", step " << step;
        }
    }
}

// No hold time is needed here: 3 points leave the line in place, and 4 move both ends by the full
// 4, as the offset counts from the press.
TEST(LineMove, FollowsFromFourPointsAndMarksDirty) {
    Board b;
    b.add_annotation(canvas_test::annotation(1, AnnotationKind::Line, 0, 0, 100, 0));
    b.add_annotation(canvas_test::annotation(2, AnnotationKind::Arrow, 0, 100, 100, 100));
    b.doc.selected_annotations = { 1, 2 };
    b.press(Board::screen(50, 0));
    EXPECT_EQ(b.doc.selected_annotations, (std::vector<int64_t> { 1 }));   // a press on a line moves it alone
    b.drag_to(Board::screen(53, 0));
    EXPECT_EQ(b.note(1).start_x, 0.0f);
    b.drag_to(Board::screen(54, 0));
    EXPECT_EQ(b.note(1).start_x, 4.0f);
    EXPECT_EQ(b.note(1).end_x, 104.0f);
    b.drag_to(Board::screen(52, 0));   // back within 4 points: stays where last moved
    EXPECT_EQ(b.note(1).start_x, 4.0f);
    EXPECT_EQ(b.note(2).start_x, 0.0f);
    b.release(Board::screen(52, 0));
    EXPECT_EQ(b.doc.dirty_annotation_ids, (std::vector<int64_t> { 1 }));
}

// Reaching the threshold only turns PendingTextboxMove into TextboxMove. The next frame applies
// the whole offset from the press, (20, 10) here, to the selected textboxes but not to the
// selected line. Pressing a textbox also clears the image selection.
TEST(TextboxMove, ArmsAtFourPointsAndMovesFromTheNextFrame) {
    Board b;
    b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "a"));
    b.add_annotation(canvas_test::annotation(2, AnnotationKind::Textbox, 0, 200, 240, 256, "b"));
    b.add_annotation(canvas_test::annotation(3, AnnotationKind::Line, 0, 400, 100, 400));
    b.add_image(9, -300, 0);
    b.doc.selected_annotations = { 1, 2, 3 };
    b.doc.selected_placements = { 9 };
    b.press(Board::screen(100, 28));
    EXPECT_TRUE(b.doc.selected_placements.empty());
    EXPECT_TRUE(std::holds_alternative<DragState::PendingTextboxMove>(b.doc.drag.state));
    b.drag_to(Board::screen(110, 28));
    EXPECT_TRUE(std::holds_alternative<DragState::TextboxMove>(b.doc.drag.state));
    EXPECT_EQ(b.note(1).start_x, 0.0f);   // armed only
    b.drag_to(Board::screen(120, 38));
    EXPECT_EQ(b.note(1).start_x, 20.0f);
    EXPECT_EQ(b.note(2).start_y, 210.0f);
    EXPECT_EQ(b.note(3).start_x, 0.0f);   // lines stay
    b.release(Board::screen(120, 38));
    EXPECT_EQ(b.doc.dirty_annotation_ids, (std::vector<int64_t> { 1, 2 }));
}

// 2 points stay under the threshold, so the drag is still pending at the release and leaves
// nothing to save.
TEST(TextboxMove, ReleaseWhilePendingChangesNothing) {
    Board b;
    b.add_annotation(canvas_test::annotation(1, AnnotationKind::Textbox, 0, 0, 240, 56, "a"));
    b.press(Board::screen(100, 28));
    b.drag_to(Board::screen(102, 28));
    b.release(Board::screen(102, 28));
    EXPECT_EQ(b.note(1).start_x, 0.0f);
    EXPECT_TRUE(b.doc.dirty_annotation_ids.empty());
    EXPECT_TRUE(b.doc.drag.is_none());
}

}  // namespace
