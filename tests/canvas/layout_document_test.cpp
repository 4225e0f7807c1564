// Layout work on the open board: snapping rectangles, the arrange and
// average-area commands, and the group and new-item previews.

#include "canvas/canvas.h"
#include "canvas/document_layout.h"
#include "canvas/layout.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace canvas_test;

namespace {

// Exercises the layout commands of CanvasDocument on small boards whose results can be worked out
// by hand. Each test fills a Board through place, runs a command on its doc, and reads the records
// back through item and centre. The arrange and average-area commands work on the selection, so a
// test selects first; the group preview takes its ids directly. A group preview also remembers its
// last spot between builds, so tests that need a fresh start use a new Board or clear it.
struct Board {
    FakeTextureMaker maker;
    CanvasDocument doc;

    // A placement of its own asset (id + 100), `w` x `h` pixels.
    void place(int64_t id, float x, float y, uint32_t w, uint32_t h, float scale = 1) {
        // Takes the preview route into the document, and the arrange tests rely on it leaving
        // dirty_placement_ids empty, so that the ids found there afterwards come from the command
        // under test.
        doc.apply_placement_preview(maker, loaded(record(id, id + 100, x, y, scale, 0, w, h)));
    }
    // The reference points into doc.placements, so placing more items can invalidate it.
    BoardItemRecord const& item(int64_t id) const {
        for (auto const& p : doc.placements)
            if (p.id() == id) return p.record.item;
        // An unknown id throws and fails the test, as there is no record to refer to.
        throw std::runtime_error("no placement");
    }
    Point centre(int64_t id) const { return { item(id).x, item(id).y }; }
};

// The same for every group preview here, so only the pointer, the zoom and the board vary.
ScreenRect const CANVAS { 0, 0, 800, 600 };

// The result is ordered by kind: placements, then textboxes, then import placeholders. The moving
// placement 2 and the line annotation add nothing.
TEST(SnapRects, OtherPlacementsTextboxesAndPlaceholders) {
    Board b;
    b.place(1, 50, 50, 100, 100);
    b.place(2, 500, 500, 100, 100);        // moving
    b.place(3, 0, 0, 1000, 10, 0);         // scale 0 counts as 0.01: 10 x 0.1
    b.doc.upsert_annotation(annotation(10, AnnotationKind::Line, 0, 0, 500, 500));
    // Corners given the other way round; 100 x 20 grows to 240 x 56.
    b.doc.upsert_annotation(annotation(11, AnnotationKind::Textbox, 400, 320, 300, 300));
    // Already larger than 240 x 56, so it keeps its size.
    b.doc.upsert_annotation(annotation(12, AnnotationKind::Textbox, 0, 0, 300, 100));
    // Position is the centre: 40 x 20 around (-100, -100) spans -120 to -80 and -110 to -90.
    b.doc.upsert_import_placeholder(7, -100, -100, 40, 20, "file.png");
    std::vector<int64_t> const moving { 2 };
    auto const rects = b.doc.snap_rects(moving);
    std::vector<BoardRect> const expected {
        { 0, 0, 100, 100 }, { -5, -0.05f, 5, 0.05f }, { 300, 300, 540, 356 }, { 0, 0, 300, 100 }, { -120, -110, -80, -90 },
    };
    // Stops the test on a wrong count, since the loop indexes both lists.
    ASSERT_EQ(rects.size(), expected.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_NEAR(rects[i].min_x, expected[i].min_x, 1e-4) << i;
        EXPECT_NEAR(rects[i].min_y, expected[i].min_y, 1e-4) << i;
        EXPECT_NEAR(rects[i].max_x, expected[i].max_x, 1e-4) << i;
        EXPECT_NEAR(rects[i].max_y, expected[i].max_y, 1e-4) << i;
    }
}

// The centre is the middle of the range of the centres, not their mean: y runs from -20 to 40,
// giving 10, where the mean would be about 6.7. Along x the row is 3 x 100 + 2 x 10 = 320 wide
// around 150, so it starts at -10.
TEST(Arrange, RowAlignsBottomsAroundTheCentreOfTheCentres) {
    Board b;
    b.place(1, 0, 0, 100, 100);
    b.place(2, 300, 40, 100, 200);
    b.place(3, 150, -20, 100, 50);
    b.doc.select_all();
    EXPECT_EQ(b.doc.arrange_row(10), 3u);
    // Left to right by x: 1, 3, 2; every bottom edge on y = 110; the tallest
    // spans -90 .. 110, its middle at the centres' centre y = 10.
    EXPECT_EQ(b.centre(1), (Point { 40, 60 }));
    EXPECT_EQ(b.centre(3), (Point { 150, 85 }));
    EXPECT_EQ(b.centre(2), (Point { 260, 10 }));
    // Placement 3 keeps its x of 150 but moves in y, so it is dirty as well.
    EXPECT_EQ(b.doc.dirty_placement_ids.size(), 3u);
}

// The column starts at y = 150 - 110 = 40, which puts 2 at 40 to 140 and 1 at 160 to 260. With the
// left edge at -80, the narrower placement 1 has its centre at -30.
TEST(Arrange, ColumnAlignsLeftEdges) {
    Board b;
    b.place(1, 0, 300, 100, 100);
    b.place(2, 40, 0, 200, 100);
    b.doc.select_all();
    EXPECT_EQ(b.doc.arrange_column(20), 2u);
    // Top to bottom by y: 2, 1, one gap apart; left edges on x = 20 - 100;
    // the column (220 tall) centred on the centres' centre (20, 150).
    EXPECT_EQ(b.centre(2), (Point { 20, 90 }));
    EXPECT_EQ(b.centre(1), (Point { -30, 210 }));
}

TEST(Arrange, CompactPacksAroundTheCentre) {
    Board b;
    // Placed and selected before 1, so neither order can explain 1 ending up on top.
    b.place(2, 500, 0, 100, 100);
    b.place(1, 0, 0, 100, 100);
    b.place(3, 0, 900, 50, 50);   // not selected
    std::vector<int64_t> const ids { 2, 1 };
    b.doc.select_placements(ids);
    EXPECT_EQ(b.doc.arrange_compact(24), 2u);
    // Equal sizes go by id: 1 on top of 2, the block centred on (250, 0).
    EXPECT_EQ(b.centre(1), (Point { 250, -62 }));
    // The block is 100 + 24 + 100 = 224 tall, so the centres sit 62 above and below 0.
    EXPECT_EQ(b.centre(2), (Point { 250, 62 }));
    EXPECT_EQ(b.centre(3), (Point { 0, 900 }));
}

// Each command runs on a board of its own, first with nothing selected and then with one
// placement. Returning 0 is not enough: the position and the dirty list must be untouched too.
TEST(Arrange, FewerThanTwoSelectedMovesNothing) {
    using Command = std::size_t (CanvasDocument::*)(float);
    for (Command command : { &CanvasDocument::arrange_compact, &CanvasDocument::arrange_row,
                             &CanvasDocument::arrange_column }) {
        Board b;
        b.place(1, 7, 9, 100, 100);
        b.place(2, 300, 9, 100, 100);
        EXPECT_EQ((b.doc.*command)(24), 0u);
        b.doc.select_single_placement(1);
        EXPECT_EQ((b.doc.*command)(24), 0u);
        EXPECT_EQ(b.centre(1), (Point { 7, 9 }));
        EXPECT_TRUE(b.doc.dirty_placement_ids.empty());
    }
}

// The scale is the square root of target area over pixel area. Placement 4 would get sqrt(40000 /
// 1000000) = 0.2, a short side of 20, so the limit of 24 raises it to 0.24.
TEST(AverageArea, ScalesTowardsTheTargetWithinLimits) {
    Board b;
    b.place(1, 0, 0, 100, 100);            // 40000 / 10000: scale 2
    b.place(2, 0, 0, 400, 100);            // already at the target scale 1
    b.place(3, 0, 0, 0, 100, 0.3f);        // no area: keeps its scale
    b.place(4, 0, 0, 10000, 100);          // stops where its short side is 24
    b.doc.select_all();
    // Zero, negative and not-a-number targets are refused before anything is changed or marked
    // dirty.
    EXPECT_EQ(b.doc.set_selection_average_area(0), 0u);
    EXPECT_EQ(b.doc.set_selection_average_area(-5), 0u);
    EXPECT_EQ(b.doc.set_selection_average_area(std::nanf("")), 0u);
    EXPECT_TRUE(b.doc.dirty_placement_ids.empty());

    b.doc.placements[0].record.item.scale = 1;
    // Counts changes, not selected items: 2 already fits and 3 has no area to scale.
    EXPECT_EQ(b.doc.set_selection_average_area(40000), 2u);
    EXPECT_EQ(b.item(1).scale, 2.0f);
    EXPECT_EQ(b.item(2).scale, 1.0f);
    EXPECT_EQ(b.item(3).scale, 0.3f);
    EXPECT_FLOAT_EQ(b.item(4).scale, 0.24f);
    EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 1, 4 }));
    // Centres stay where they were.
    EXPECT_EQ(b.centre(4), (Point { 0, 0 }));
}

TEST(GroupPreview, NothingOnTheBoardClearsIt) {
    Board b;
    b.place(1, 0, 0, 100, 100);
    std::vector<int64_t> ids { 1 };
    // Builds a real preview first, so that the second call has something to clear.
    b.doc.build_group_preview(ids, { 500, 500 }, CANVAS);
    ASSERT_TRUE(b.doc.group_preview);
    ids = { 99 };
    b.doc.build_group_preview(ids, { 500, 500 }, CANVAS);
    EXPECT_FALSE(b.doc.group_preview);
}

// Copies are listed in the order of the ids passed in, 3 then 2, while the packing stacks by id, 2
// above 3. The block is 224 tall around y = 1000, hence 938 and 1062.
TEST(GroupPreview, SeveralPlacementsAsOnePackedBlockAtTheTarget) {
    Board b;
    b.place(2, 0, 0, 100, 100);
    b.place(3, 500, 0, 100, 100);
    std::vector<int64_t> const ids { 3, 2 };
    b.doc.build_group_preview(ids, { 1000, 1000 }, CANVAS);
    ASSERT_TRUE(b.doc.group_preview);
    auto const& g = *b.doc.group_preview;
    ASSERT_EQ(g.group_preview_copies.size(), 2u);
    EXPECT_EQ(g.group_preview_copies[0].id(), 3);
    EXPECT_EQ(g.group_preview_copies[1].id(), 2);
    EXPECT_EQ(g.group_preview_copies[0].record.item.x, 1000.0f);
    EXPECT_EQ(g.group_preview_copies[0].record.item.y, 1062.0f);
    EXPECT_EQ(g.group_preview_copies[1].record.item.y, 938.0f);
    // Both placements on the board are sources, which leaves no neighbour to snap to.
    EXPECT_FALSE(g.group_preview_snapped);
    EXPECT_EQ(g.group_preview_target, (Point { 1000, 1000 }));
    // The sources stay; the copies share their textures.
    EXPECT_EQ(b.centre(2), (Point { 0, 0 }));
    EXPECT_EQ(b.centre(3), (Point { 500, 0 }));
    // Index 0 on the board and index 1 among the copies are both placement 2; equal pointers show
    // that the texture was not duplicated.
    auto const& source_texture = std::get<CanvasTexture::Managed>(b.doc.placements[0].texture.kind).handle;
    auto const& copy_texture = std::get<CanvasTexture::Managed>(g.group_preview_copies[1].texture.kind).handle;
    EXPECT_EQ(copy_texture.get(), source_texture.get());
}

// The reach in board units is 32 divided by the zoom. At zoom 1 from (194, 60), the beside spot 20
// away wins over the lined-up spot 10 away, because touching ranks above mere alignment whatever
// the distance.
TEST(GroupPreview, SnapsWithinThirtyTwoScreenPoints) {
    struct Case {
        char const* name;
        float zoom;
        Point target;
        Point expected;
        bool snapped;
    } const cases[] = {
        // One gap right of the square, 6 units away.
        { "snaps beside", 1, { 180, 60 }, { 174, 60 }, true },
        // At zoom 2 the search reaches 16 units: the beside spot 20 units
        // away is never taken, the top edge lined up 10 units away is.
        { "beside spot out of reach at zoom 2", 2, { 194, 60 }, { 194, 50 }, true },
        { "beside spot in reach at zoom 1", 1, { 194, 60 }, { 174, 60 }, true },
        { "far from everything", 1, { 900, 900 }, { 900, 900 }, false },
    };
    for (auto const& c : cases) {
        // A board per case, as a remembered spot from the previous case could hold the next target
        // in place.
        Board b;
        b.place(1, 50, 50, 100, 100);
        b.place(2, 1000, 1000, 100, 100);
        b.doc.zoom = c.zoom;
        std::vector<int64_t> const ids { 2 };
        b.doc.build_group_preview(ids, c.target, CANVAS);
        ASSERT_TRUE(b.doc.group_preview) << c.name;
        auto const& g = *b.doc.group_preview;
        EXPECT_EQ(g.group_preview_target, c.expected) << c.name;
        EXPECT_EQ(g.group_preview_snapped, c.snapped) << c.name;
        ASSERT_EQ(g.group_preview_copies.size(), 1u);
        EXPECT_EQ(g.group_preview_copies[0].record.item.x, c.expected.x) << c.name;
        EXPECT_EQ(g.group_preview_copies[0].record.item.y, c.expected.y) << c.name;
    }
}

TEST(GroupPreview, StaysOnItsSpotWhileTheBestSpotIsNear) {
    Board b;
    b.place(1, 50, 50, 100, 100);
    b.place(2, 1000, 1000, 100, 100);
    std::vector<int64_t> const ids { 2 };
    // The preview is not cleared between calls, so each result depends on the one before; the
    // order of the expectations below is part of the test.
    auto target_after = [&](Point pointer) {
        b.doc.build_group_preview(ids, pointer, CANVAS);
        return b.doc.group_preview->group_preview_target;
    };
    EXPECT_EQ(target_after({ 180, 60 }), (Point { 174, 60 }));
    // The best spot is now (174, 64), 4 points from the last one: stay.
    EXPECT_EQ(target_after({ 180, 64 }), (Point { 174, 60 }));
    // (174, 70) is 10 points away: move.
    EXPECT_EQ(target_after({ 180, 70 }), (Point { 174, 70 }));
    // A cleared preview forgets its spot.
    b.doc.clear_group_preview();
    EXPECT_FALSE(b.doc.group_preview);
    // The same pointer that stayed at (174, 60) above now gets its own best spot.
    EXPECT_EQ(target_after({ 180, 64 }), (Point { 174, 64 }));
}

// The target overlaps the place of placement 1 itself, which as the source neither pushes the copy
// away nor draws it to a snap.
TEST(GroupPreview, ItsOwnSourcesAreNoNeighbours) {
    Board b;
    b.place(1, 50, 50, 100, 100);
    std::vector<int64_t> const ids { 1 };
    b.doc.build_group_preview(ids, { 60, 60 }, CANVAS);
    ASSERT_TRUE(b.doc.group_preview);
    EXPECT_EQ(b.doc.group_preview->group_preview_target, (Point { 60, 60 }));
    EXPECT_FALSE(b.doc.group_preview->group_preview_snapped);
}

// The two previews are separate lists, and setting one leaves the other alone. The size of 1 after
// two entries shows that a new set replaces and does not append.
TEST(ItemPreviews, SetReplacesAndEmptyClears) {
    Board b;
    b.doc.set_new_item_preview({ { 1, 2, 3, 4 }, { 5, 6, 7, 8 } });
    b.doc.set_drop_preview({ { 9, 9, 10, 10 } });
    EXPECT_EQ(b.doc.new_item_preview,
              (std::vector<ImportPlaceholder> { { "", 0, 1, 2, 3, 4 }, { "", 0, 5, 6, 7, 8 } }));
    EXPECT_EQ(b.doc.drop_preview, (std::vector<ImportPlaceholder> { { "", 0, 9, 9, 10, 10 } }));
    b.doc.set_new_item_preview({ { 0, 0, 1, 1 } });
    EXPECT_EQ(b.doc.new_item_preview.size(), 1u);
    b.doc.set_drop_preview({});
    EXPECT_TRUE(b.doc.drop_preview.empty());
    b.doc.clear_new_item_preview();
    EXPECT_TRUE(b.doc.new_item_preview.empty());
}

}  // namespace
