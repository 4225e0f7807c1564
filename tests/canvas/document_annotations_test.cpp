/*
 * Checks that the board document's annotations, draw order, selection, edit state and cached text
 * layouts stay in step when annotations are added, replaced, removed, restyled or resized. The
 * tests build fresh documents and read the document's lists directly after each operation. Style
 * and size changes queue positive ids in dirty_annotation_ids, while blank textboxes with a
 * positive id are queued in archived_annotation_ids when their editing ends. A textbox has to be
 * opened with begin_textbox_edit before the setters for the edited textbox do anything. The layout
 * tests use a fake layouter that counts its calls, which makes cache hits visible.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

using namespace canvas_test;

namespace {

// Counts the entries instead of only finding one, so that a replaced annotation listed twice in
// the draw order is noticed.
int stack_count(CanvasDocument const& doc, int64_t id) {
    return static_cast<int>(
        std::count(doc.stack_order.begin(), doc.stack_order.end(), StackEntry { StackItemKind::Annotation, id }));
}

}  // namespace

TEST(UpsertAnnotation, SelectsANewTextboxOnlyWhenNoneIsEdited) {
    CanvasDocument doc;
    // A placement selected beforehand shows that adding a textbox changes the annotation selection
    // only.
    doc.selected_placements = { 3 };
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox));
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 1 }));
    EXPECT_EQ(doc.selected_placements, (std::vector<int64_t> { 3 }));

    doc.upsert_annotation(annotation(2, AnnotationKind::Line));
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 1 }));

    doc.upsert_annotation(annotation(4, AnnotationKind::Textbox, 0, 0, 1, 1, "x"));
    doc.begin_textbox_edit(4);
    // Textbox 4 is being edited, so the new textbox 5 must not take the selection away from it.
    doc.upsert_annotation(annotation(5, AnnotationKind::Textbox));
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 4 }));
    // Adding an annotation does not count as a change to be queued, not even for positive ids.
    EXPECT_TRUE(doc.dirty_annotation_ids.empty());
}

TEST(UpsertAnnotation, ReplacingMovesItToTheEndAndDropsItsLayout) {
    FakeTextLayouter layouter;
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 0, 0, 1, 1, "a"));
    doc.upsert_annotation(annotation(2, AnnotationKind::Line));
    // Fills the cache first; otherwise the check that the layout is gone would pass without
    // proving anything.
    doc.text_layout(layouter, 1, "a", TextSize::M, AnnotationColor::Default, 100, 1);
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 0, 0, 1, 1, "b"));
    ASSERT_EQ(doc.annotations.size(), 2u);
    // The replaced annotation is now last in the list, behind the line, and has a single entry in
    // the draw order.
    EXPECT_EQ(doc.annotations[1].text, "b");
    EXPECT_EQ(stack_count(doc, 1), 1);
    EXPECT_FALSE(doc.text_layouts.contains(1));
}

TEST(ReplaceAnnotations, AppendsMissingStackEntriesInListOrder) {
    FakeTextLayouter layouter;
    CanvasDocument doc;
    // Annotation 2 already has a place in the draw order and must keep it. Only 3 and 1 lack one,
    // and they are appended in the order of the new list, not by id.
    doc.stack_order = { { StackItemKind::Placement, 9 }, { StackItemKind::Annotation, 2 } };
    // Layout 7 belongs to none of the new annotations; the whole cache is emptied, not just the
    // entries of replaced ids.
    doc.text_layouts[7] = {};
    doc.selected_annotations = { 42 };
    doc.replace_annotations({ annotation(3, AnnotationKind::Line), annotation(2, AnnotationKind::Arrow),
                              annotation(1, AnnotationKind::Line) });
    EXPECT_EQ(doc.stack_order, (std::vector<StackEntry> { { StackItemKind::Placement, 9 },
                                                          { StackItemKind::Annotation, 2 },
                                                          { StackItemKind::Annotation, 3 },
                                                          { StackItemKind::Annotation, 1 } }));
    EXPECT_TRUE(doc.text_layouts.empty());
    // Replacing the list leaves the selection alone, even when it names an id that the new list
    // does not contain.
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 42 }));
}

TEST(RemoveAnnotation, ClearsItsTracesAndTheDragOnlyWhenOneRuns) {
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 0, 0, 1, 1, "x"));
    doc.begin_textbox_edit(1);
    doc.dirty_annotation_ids = { 1 };
    doc.annotation_move = LineMove {};
    // The transform drag is reset by any removal here, while annotation_move depends on whether a
    // normal drag is running.
    doc.transform_drag.state = TransformDrag::RotateImage {};
    doc.remove_annotation(1);
    EXPECT_TRUE(doc.annotations.empty() && doc.stack_order.empty() && doc.selected_annotations.empty());
    EXPECT_FALSE(doc.editing_textbox_id || doc.focus_editor);
    EXPECT_TRUE(doc.transform_drag.is_none());
    EXPECT_TRUE(doc.dirty_annotation_ids.empty());
    // Removing alone does not queue the id for archiving. That happens when the editing of a blank
    // textbox ends.
    EXPECT_TRUE(doc.archived_annotation_ids.empty());
    EXPECT_TRUE(doc.annotation_move) << "drag was None, so the move stays";

    doc.upsert_annotation(annotation(2, AnnotationKind::Line));
    // The running drag is a textbox move and the removed annotation a line; the drag is ended all
    // the same, and this time the move left over from above is cleared with it.
    doc.drag.state = DragState::TextboxMove {};
    doc.remove_annotation(2);
    EXPECT_TRUE(doc.drag.is_none());
    EXPECT_FALSE(doc.annotation_move);
}

TEST(RemoveAnnotation, RemovesTheSelectionInSelectionOrder) {
    CanvasDocument doc;
    for (int64_t id : { 1, 2, 3 }) doc.upsert_annotation(annotation(id, AnnotationKind::Line));
    doc.selected_annotations = { 3, 1 };
    // The removed ids come back in the order they were selected, 3 before 1, not in document
    // order.
    EXPECT_EQ(doc.remove_selected_annotations(), (std::vector<int64_t> { 3, 1 }));
    ASSERT_EQ(doc.annotations.size(), 1u);
    EXPECT_EQ(doc.annotations[0].id, 2);
}

TEST(TextboxEdit, EndingRemovesOnlyBlankTextboxes) {
    // Blank means nothing but Unicode white space, which includes the no-break, ideographic and em
    // spaces but not the zero-width space. A blank textbox is always removed, but its id is queued
    // for archiving only if it is positive, so -1 disappears without a trace.
    struct Case { char const* name; int64_t id; AnnotationKind kind; std::string text; bool removed; bool archived; } const cases[] = {
        { "spaces and a line break", 7, AnnotationKind::Textbox, "  \n ", true, true },
        { "no-break and ideographic spaces", 7, AnnotationKind::Textbox, "\u00A0\u3000\u2003", true, true },
        { "empty, unsaved id", -1, AnnotationKind::Textbox, "", true, false },
        { "text", 7, AnnotationKind::Textbox, "  hi ", false, false },
        { "zero-width space is text", 7, AnnotationKind::Textbox, "\u200B", false, false },
    };
    for (auto const& c : cases) {
        CanvasDocument doc;
        doc.upsert_annotation(annotation(c.id, c.kind, 0, 0, 1, 1, c.text));
        doc.begin_textbox_edit(c.id);
        // Makes sure that editing really began; otherwise ending it would do nothing and the "not
        // removed" cases would pass for the wrong reason.
        ASSERT_EQ(doc.editing_textbox_id, c.id) << c.name;
        doc.end_textbox_edit();
        EXPECT_FALSE(doc.editing_textbox_id) << c.name;
        EXPECT_EQ(doc.annotations.empty(), c.removed) << c.name;
        EXPECT_EQ(doc.archived_annotation_ids.size(), c.archived ? 1u : 0u) << c.name;
    }
}

TEST(TextboxEdit, BeginNeedsATextboxAndEndForgetsAVanishedOne) {
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Line));
    // Neither a line nor an unknown id can be edited. Both calls are ignored without an error and
    // leave no edit running.
    doc.begin_textbox_edit(1);
    doc.begin_textbox_edit(99);
    EXPECT_FALSE(doc.editing_textbox_id);

    doc.upsert_annotation(annotation(2, AnnotationKind::Textbox, 0, 0, 1, 1, "x"));
    // Beginning an edit makes the textbox the whole selection, so this placement has to drop out
    // of it.
    doc.selected_placements = { 5 };
    doc.begin_textbox_edit(2);
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { 2 }));
    EXPECT_TRUE(doc.selected_placements.empty());
    EXPECT_TRUE(doc.focus_editor);

    // The edited textbox vanished from the list without a removal.
    doc.annotations.pop_back();
    // Ending must cope with an edited id that is no longer in the list: the selection lets go of
    // it, and nothing is queued for archiving.
    doc.end_textbox_edit();
    EXPECT_TRUE(doc.selected_annotations.empty());
    EXPECT_TRUE(doc.archived_annotation_ids.empty());
}

TEST(SetTextboxRect, NormalisesAppliesTheMinimumAndMarksOnlyChanges) {
    FakeTextLayouter layouter;
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 5, 5, 6, 6, "x"));
    doc.text_layout(layouter, 1, "x", TextSize::M, AnnotationColor::Default, 100, 1);
    // The corners arrive in reverse and are sorted to 0, 0 and 100, 100. The width of 100 is then
    // raised to the least width of 240, while the height of 100 is above the minimum of 56 and
    // stays.
    doc.set_textbox_rect(1, { 100, 100 }, { 0, 0 });
    // This refers to an element inside the list, so it must not be used after the upsert further
    // down, which can move the elements.
    Annotation const& box = doc.annotations[0];
    EXPECT_EQ((std::array { box.start_x, box.start_y, box.end_x, box.end_y }), (std::array { 0.f, 0.f, 240.f, 100.f }));
    EXPECT_EQ(doc.dirty_annotation_ids, (std::vector<int64_t> { 1 }));
    EXPECT_FALSE(doc.text_layouts.contains(1));

    doc.dirty_annotation_ids.clear();
    // The comparison uses the finished rectangle. These corners lead to the same 240 x 100 box as
    // before, so nothing is marked as changed.
    doc.set_textbox_rect(1, { 0, 0 }, { 100, 100 });
    EXPECT_TRUE(doc.dirty_annotation_ids.empty());

    doc.upsert_annotation(annotation(2, AnnotationKind::Line));
    doc.set_textbox_rect(2, { 0, 0 }, { 500, 500 });
    // The line keeps the end it was created with, because the setter acts on textboxes only.
    EXPECT_EQ(doc.annotations.back().end_x, 10.0f);
}

TEST(StyleSetters, ChangeOnlyWhatTheyMayAndReportIt) {
    FakeTextLayouter layouter;
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 0, 0, 1, 1, "x"));
    doc.upsert_annotation(annotation(2, AnnotationKind::Line));
    doc.upsert_annotation(annotation(-3, AnnotationKind::Arrow));

    // Nothing edited: the textbox setters refuse.
    EXPECT_FALSE(doc.set_editing_textbox_color(AnnotationColor::Gold));
    EXPECT_FALSE(doc.toggle_editing_textbox_background());

    doc.begin_textbox_edit(1);
    // Cleared by hand so that the check below can show that a setter asks for the focus again.
    doc.focus_editor = false;
    doc.text_layout(layouter, 1, "x", TextSize::M, AnnotationColor::Default, 100, 1);
    EXPECT_TRUE(doc.toggle_editing_textbox_background());
    EXPECT_TRUE(doc.text_layouts.contains(1)) << "the background keeps the layout";
    EXPECT_TRUE(doc.focus_editor);
    // M is already the size, so the setter reports no change; the caller can tell from false that
    // nothing needs to be redrawn or saved.
    EXPECT_FALSE(doc.set_editing_textbox_text_size(TextSize::M));
    EXPECT_TRUE(doc.set_editing_textbox_text_size(TextSize::XL));
    EXPECT_FALSE(doc.text_layouts.contains(1));
    // The size change has just dropped the layout, so it is stored again to let the colour change
    // show that it drops it too.
    doc.text_layout(layouter, 1, "x", TextSize::XL, AnnotationColor::Default, 100, 1);
    EXPECT_TRUE(doc.set_editing_textbox_color(AnnotationColor::Sky));
    EXPECT_FALSE(doc.text_layouts.contains(1));
    // Three changes to the same textbox queue its id once only.
    EXPECT_EQ(doc.dirty_annotation_ids, (std::vector<int64_t> { 1 }));
    doc.end_textbox_edit();

    // With two annotations selected the style setters refuse, even though a colour would suit
    // both; they act on a single selected one.
    doc.selected_annotations = { 1, 2 };
    EXPECT_FALSE(doc.set_selected_annotation_color(AnnotationColor::Coral));
    EXPECT_FALSE(doc.set_selected_stroke_width(StrokeWidth::L));
    doc.selected_annotations = { 1 };
    EXPECT_FALSE(doc.set_selected_stroke_width(StrokeWidth::L)) << "a textbox has no stroke";
    EXPECT_TRUE(doc.set_selected_annotation_color(AnnotationColor::Coral));
    doc.selected_annotations = { 2 };
    EXPECT_FALSE(doc.set_selected_stroke_width(StrokeWidth::M));
    EXPECT_TRUE(doc.set_selected_stroke_width(StrokeWidth::S));
    // An id below 1 can still be restyled and the change is reported; it is only left out of the
    // queue.
    doc.selected_annotations = { -3 };
    EXPECT_TRUE(doc.set_selected_annotation_color(AnnotationColor::Mint));
    EXPECT_EQ(doc.dirty_annotation_ids, (std::vector<int64_t> { 1, 2 })) << "ids below 1 are never queued";
    EXPECT_EQ(doc.annotations[0].color, AnnotationColor::Coral);
    EXPECT_EQ(doc.annotations[1].stroke_width, StrokeWidth::S);
}

TEST(TextLayoutCache, LaysOutOncePerFingerprint) {
    FakeTextLayouter layouter(20);
    CanvasDocument doc;
    auto first = doc.text_layout(layouter, 1, "hello", TextSize::M, AnnotationColor::Default, 200, 1);
    auto again = doc.text_layout(layouter, 1, "hello", TextSize::M, AnnotationColor::Default, 200, 1);
    EXPECT_EQ(layouter.calls, 1);
    EXPECT_EQ(again.text, first.text);
    EXPECT_EQ(first.height, 56.0f);   // 20 + 16 is below the least height

    // Each of these calls differs from the one before in one value: first the zoom, then the wrap
    // width, then the text. Each needs a new layout, which makes four with the first.
    doc.text_layout(layouter, 1, "hello", TextSize::M, AnnotationColor::Default, 200, 2);
    doc.text_layout(layouter, 1, "hello", TextSize::M, AnnotationColor::Default, 150, 2);
    doc.text_layout(layouter, 1, "hello!", TextSize::M, AnnotationColor::Default, 150, 2);
    EXPECT_EQ(layouter.calls, 4);

    layouter.height = 184;
    auto tall = doc.text_layout(layouter, 2, "a\nb\nc", TextSize::XL, AnnotationColor::Gold, 200, 2);
    EXPECT_EQ(tall.height, 100.0f);   // (184 + 16) / 2
    // Stores a finished layout without asking the layouter. Its height of 4 plus 16, divided by
    // 0.01, gives 2000.
    auto stored = doc.store_text_layout(2, "abc", TextSize::S, AnnotationColor::Gold, 10, 0,
                                        std::make_shared<FakeLaidOutText>(4));
    EXPECT_EQ(stored.height, 2000.0f);   // zoom 0 divides by 0.01
    // The wrap width of 10 is raised to 24 before it enters the key, so widths below that limit do
    // not make separate layouts.
    EXPECT_EQ(doc.text_layouts.at(2).key.wrap_width, 24.0f);
}

TEST(AnnotationIdLists, KeepTheGivenOrderAndSkipMissingIds) {
    CanvasDocument doc;
    doc.upsert_annotation(annotation(1, AnnotationKind::Textbox, 1, 2, 3, 4, "x"));
    doc.upsert_annotation(annotation(2, AnnotationKind::Line, 5, 6, 7, 8));
    doc.upsert_annotation(annotation(3, AnnotationKind::Arrow));
    // The order is deliberately not that of the document, and id 9 does not exist. It is skipped,
    // so results can be shorter than the ids given and must not be matched to them by position.
    std::vector<int64_t> const ids { 3, 9, 1, 2 };
    EXPECT_EQ(document::textbox_ids_of(doc, ids), (std::vector<int64_t> { 1 }));
    // Arrows count as lines here, so 3 is included.
    EXPECT_EQ(document::line_ids_of(doc, ids), (std::vector<int64_t> { 3, 2 }));
    EXPECT_EQ(document::textbox_rects_of(doc, ids), (std::vector<AnnotationEndpoints> { { 1, { 1, 2 }, { 3, 4 } } }));
    auto all = document::annotation_endpoints_of(doc, ids);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], (AnnotationEndpoints { 2, { 5, 6 }, { 7, 8 } }));
}
