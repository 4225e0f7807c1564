#include "interaction_fixture.h"

using namespace interaction;
using interaction_test::Board;

namespace {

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
    struct Case { float zoom; float pointer_offset; bool snapped; };
    // The unsnapped spot lies 16 board units (right) of the aligned one.
    Case const cases[] = { { 1.0f, 16, true }, { 2.0f, 16, false }, { 0.5f, 16, true } };
    for (auto const& c : cases) {
        Board b;
        b.doc.zoom = c.zoom;
        b.add_image(1, 0, 0);
        b.add_image(2, 400, 0);
        auto on_screen = [&](float x, float y) { return Point { 400 + x * c.zoom, 300 + y * c.zoom }; };
        b.press(on_screen(400, 0));
        b.time = 0.2;
        b.drag_to(on_screen(124 + c.pointer_offset, 0));
        EXPECT_EQ(b.image(2).record.item.x == 124.0f, c.snapped) << "zoom " << c.zoom;
    }
}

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
