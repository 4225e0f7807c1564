/*
 * Drives a CanvasDocument through its selection calls and checks the state they leave behind: the
 * two lists of selected ids, the textbox edit, the drags and the camera. Some tests make a
 * selection call; others write the id lists directly, so that bounds and camera fitting are
 * checked apart from the selection rules. The expected rectangles rest on placements being
 * positioned by their centre and measuring 100 by 50 units unless a record gives another size.
 * Board units become screen points by multiplying with the zoom and then adding the pan, measured
 * from the canvas centre.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace canvas_test;

namespace {

// Placements 1 and 2, a line 10 and a textbox 20 being edited with some text.
CanvasDocument board(FakeTextureMaker& maker) {
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10)));
    doc.apply_placement_preview(maker, loaded(record(2, 11, 200, 0)));
    doc.upsert_annotation(annotation(10, AnnotationKind::Line));
    doc.upsert_annotation(annotation(20, AnnotationKind::Textbox, 0, 0, 300, 100, "note"));
    // The tests start with no annotation selected, so a 20 that shows up later was put there by
    // begin_textbox_edit.
    doc.selected_annotations.clear();
    return doc;
}

// Sets three drags that a selection change must end, and a marquee that it must leave running.
void start_gestures(CanvasDocument& doc) {
    doc.drag.state = DragState::TextboxMove {};
    doc.transform_drag.state = TransformDrag::RotateImage {};
    doc.annotation_move = LineMove {};
    doc.marquee = Marquee {};
}

}  // namespace

TEST(Selection, EveryChangeEndsTheEditAndResetsTheDrags) {
    using Change = void (*)(CanvasDocument&);
    // Ids that are not on the board are treated differently: add_placement_to_selection(99) keeps
    // 99, while select_placements and set_selection drop unknown ids. select_placements does not
    // remove repeats either, so { 2, 99, 2, 1 } becomes { 2, 2, 1 }. The add calls leave the other
    // list as it is, which is why the edited textbox 20 is still selected after them.
    struct Case {
        char const* name;
        Change change;
        std::vector<int64_t> placements;
        std::vector<int64_t> annotations;
    } const cases[] = {
        { "single", [](CanvasDocument& d) { d.select_single_placement(2); }, { 2 }, {} },
        { "add placement", [](CanvasDocument& d) { d.add_placement_to_selection(1); }, { 1 }, { 20 } },
        { "add absent placement", [](CanvasDocument& d) { d.add_placement_to_selection(99); }, { 99 }, { 20 } },
        { "add annotation", [](CanvasDocument& d) { d.add_annotation_to_selection(10); }, {}, { 20, 10 } },
        { "select placements", [](CanvasDocument& d) { d.select_placements(std::vector<int64_t> { 2, 99, 2, 1 }); },
          { 2, 2, 1 }, {} },
        { "set", [](CanvasDocument& d) { d.set_selection(std::vector<int64_t> { 5, 1 }, std::vector<int64_t> { 10, 7 }); },
          { 1 }, { 10 } },
        { "set empty", [](CanvasDocument& d) { d.set_selection({}, {}); }, {}, {} },
        { "all", [](CanvasDocument& d) { d.select_all(); }, { 1, 2 }, { 10, 20 } },
        { "clear", [](CanvasDocument& d) { d.clear_selection(); }, {}, {} },
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc = board(maker);
        // The edit and the gestures must be running before the change; otherwise the checks below
        // would hold without the call doing anything.
        doc.begin_textbox_edit(20);
        start_gestures(doc);
        c.change(doc);
        EXPECT_EQ(doc.selected_placements, c.placements) << c.name;
        EXPECT_EQ(doc.selected_annotations, c.annotations) << c.name;
        EXPECT_FALSE(doc.editing_textbox_id) << c.name;
        EXPECT_FALSE(doc.focus_editor) << c.name;
        EXPECT_TRUE(doc.drag.is_none() && doc.transform_drag.is_none()) << c.name;
        EXPECT_FALSE(doc.annotation_move) << c.name;
        EXPECT_TRUE(doc.marquee) << c.name << ": other gestures are left alone";
    }
}

// The add calls skip an id that is already in the list, in contrast to select_placements, which
// keeps repeats.
TEST(Selection, AddingTwiceKeepsOneEntry) {
    FakeTextureMaker maker;
    CanvasDocument doc = board(maker);
    doc.add_placement_to_selection(1);
    doc.add_placement_to_selection(1);
    doc.add_annotation_to_selection(10);
    doc.add_annotation_to_selection(10);
    EXPECT_EQ(doc.selected_placements, (std::vector<int64_t> { 1 }));
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 10 }));
    EXPECT_TRUE(doc.is_placement_selected(1));
    EXPECT_FALSE(doc.is_placement_selected(2));
}

TEST(Selection, ABlankTextboxBeingEditedDisappearsAndIsNotSelected) {
    FakeTextureMaker maker;
    CanvasDocument doc = board(maker);
    doc.upsert_annotation(annotation(30, AnnotationKind::Textbox, 0, 0, 10, 10, " \n\t"));
    doc.begin_textbox_edit(30);
    // Annotation 30 is asked for while its own edit is open. The edit has to end before the ids
    // are filtered: its text is nothing but white space, so ending it removes the textbox, and 30
    // is then dropped as unknown. In the other order a removed id would stay selected.
    doc.set_selection(std::vector<int64_t> { 1 }, std::vector<int64_t> { 30, 10 });
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 10 }));
    EXPECT_EQ(doc.archived_annotation_ids, (std::vector<int64_t> { 30 }));
    EXPECT_EQ(std::count(doc.stack_order.begin(), doc.stack_order.end(), StackEntry { StackItemKind::Annotation, 30 }), 0);
}

TEST(SelectionBounds, UnitesPlacementsAndAnnotations) {
    // Sizes have lower limits: the 10 by 10 textbox counts as 240 by 56, which gives 10 + 240 =
    // 250 and 10 + 56 = 66, and scale 0.001 is raised to 0.01, so the image becomes 1 by 0.5. The
    // line's corners are sorted. The doubled image covers x 0 to 200 and y 50 to 150, and the
    // arrow widens that to x -10 and y 0 to 300.
    struct Case {
        char const* name;
        std::vector<BoardItemWithAsset> placements;
        std::vector<Annotation> annotations;
        std::optional<BoardRect> expected;
    } const cases[] = {
        { "small textbox", {}, { annotation(1, AnnotationKind::Textbox, 10, 10, 20, 20) }, BoardRect { 10, 10, 250, 66 } },
        { "backwards line", {}, { annotation(1, AnnotationKind::Line, 5, 9, 1, 2) }, BoardRect { 1, 2, 5, 9 } },
        { "tiny scale", { record(1, 10, 0, 0, 0.001f) }, {}, BoardRect { -0.5f, -0.25f, 0.5f, 0.25f } },
        { "image and arrow", { record(1, 10, 100, 100, 2) }, { annotation(2, AnnotationKind::Arrow, -10, 0, 0, 300) },
          BoardRect { -10, 0, 200, 300 } },
        { "nothing", {}, {}, std::nullopt },
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        std::vector<int64_t> placement_ids;
        // No case adds 404 to the board, so a stale id must add nothing to the bounds and, in the
        // last case, must not count as a selection.
        std::vector<int64_t> annotation_ids { 404 };
        for (auto const& r : c.placements) {
            doc.apply_placement_preview(maker, loaded(r));
            placement_ids.push_back(r.item.id);
        }
        for (auto const& a : c.annotations) {
            doc.upsert_annotation(a);
            annotation_ids.push_back(a.id);
        }
        // Written straight into the lists, because set_selection would have dropped 404.
        doc.selected_placements = placement_ids;
        doc.selected_annotations = annotation_ids;
        EXPECT_EQ(doc.selection_bounds(), c.expected) << c.name;
    }
}

TEST(SelectionScreenBounds, FollowsRotationPanAndZoom) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    BoardItemWithAsset r = record(1, 10, 10, 0);   // 100 × 50
    r.item.rotation = std::numbers::pi_v<float> / 2;
    doc.apply_placement_preview(maker, loaded(r));
    doc.selected_placements = { 1 };
    doc.pan = { 5, 0 };
    doc.zoom = 2;
    // The placement's centre lands at x = 100 + 5 + 2 * 10 = 125 and y = 50; the pan is in points
    // and is not scaled by the zoom.
    auto bounds = doc.selection_screen_bounds({ 0, 0, 200, 100 });   // centre (100, 50)
    ASSERT_TRUE(bounds);
    // A quarter turn swaps the sides: 50 × 100 board units, 100 × 200 points.
    EXPECT_NEAR(bounds->min_x, 75, 1e-3);
    EXPECT_NEAR(bounds->max_x, 175, 1e-3);
    EXPECT_NEAR(bounds->min_y, -50, 1e-3);
    EXPECT_NEAR(bounds->max_y, 150, 1e-3);

    // A line of no length still gets a box 20 points wide and high, here around (105, 50).
    doc.upsert_annotation(annotation(2, AnnotationKind::Line, 0, 0, 0, 0));
    doc.selected_annotations = { 2 };
    bounds = doc.selection_screen_bounds({ 0, 0, 200, 100 });
    EXPECT_NEAR(bounds->min_x, 75, 1e-3);   // the line's box (95..115) lies inside
    doc.selected_placements.clear();
    EXPECT_EQ(doc.selection_screen_bounds({ 0, 0, 200, 100 }), (ScreenRect { 95, 40, 115, 60 }));
}

TEST(FocusSelection, FitsTheSelectionIntoTheVisibleRectangle) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    EXPECT_FALSE(doc.focus_selection({ 0, 0, 800, 600 }, { 0, 0, 800, 600 }));
    EXPECT_EQ(doc.zoom, 1.0f);
    EXPECT_EQ(doc.pan, (Point { 0, 0 }));

    // 1408 units wide is twice the available 704; a visible rectangle off the canvas centre.
    doc.apply_placement_preview(maker, loaded(record(1, 10, 1000, 0, 1, 0, 1408, 100)));
    doc.selected_placements = { 1 };
    // The visible rectangle is 800 wide with its centre at x = 600, while the canvas centre is at
    // 500. The width decides the zoom, 704 / 1408 = 0.5, since a height of 100 would allow more.
    // The pan becomes 600 - 500 - 0.5 * 1000 = -400.
    ASSERT_TRUE(doc.focus_selection({ 0, 0, 1000, 600 }, { 200, 0, 1000, 600 }));
    EXPECT_EQ(doc.zoom, 0.5f);
    // The centre of the bounds shows at the centre of the visible rectangle.
    EXPECT_EQ(doc.pan.x + 500 + doc.zoom * 1000, 600.0f);
    EXPECT_EQ(doc.pan.y + 300 + doc.zoom * 0, 300.0f);

    doc.upsert_annotation(annotation(2, AnnotationKind::Line, 3, 3, 3, 3));
    doc.selected_placements.clear();
    doc.selected_annotations = { 2 };
    ASSERT_TRUE(doc.focus_selection({ 0, 0, 1000, 600 }, { 0, 0, 1000, 600 }));
    // Bounds without width or height would allow any zoom, so the upper limit of 64 applies.
    EXPECT_EQ(doc.zoom, 64.0f);
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
}

// Space on an item at the board's edge: the view's middle may not go past
// the edge, where float steps of the pattern would stand still.
TEST(FocusSelection, KeepsTheCameraOnTheBoard) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10, -1.0e7f, 1.0e7f, 1, 0, 1, 1)));
    doc.selected_placements = { 1 };
    // Off-centre visible rectangle: the fitted pan lies 134 points past the edge.
    ASSERT_TRUE(doc.focus_selection({ 0, 0, 960, 640 }, { 268, 0, 960, 640 }));
    EXPECT_EQ(doc.zoom, 64.0f);
    // The visible centre is at 614 and the canvas centre at 480, so the unlimited pan would be 64
    // * 1.0e7 + 134. Floats near 6.4e8 are 64 apart, so the excess would survive as 128 and this
    // exact comparison would notice it.
    EXPECT_EQ(doc.pan, (Point { 6.4e8f, -6.4e8f }));
}

TEST(SelectionHelpers, FootprintsAndMergedLists) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10, 5, 6, 0.5f, 1)));
    doc.apply_placement_preview(maker, loaded(record(2, 11, 0, 0, 0, 0)));
    doc.selected_placements = { 1, 2, 3 };
    // Scale 0 is raised to 0.01 as well, and id 3, which is not on the board, is skipped. The
    // result runs 2, 1, which is neither the order of adding nor that of the selection.
    EXPECT_EQ(document::selected_placement_rects(doc),
              (std::vector<PlacementRect> { { 2, 0, 0, 1, 0.5f }, { 1, 5, 6, 50, 25 } }));
    // Ids keep the order of their first appearance, and repeats are dropped even within one list.
    EXPECT_EQ(document::merge_id_lists(std::vector<int64_t> { 1, 2 }, std::vector<int64_t> { 2, 3, 3 }),
              (std::vector<int64_t> { 1, 2, 3 }));
}
