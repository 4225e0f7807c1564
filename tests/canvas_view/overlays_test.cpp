/*
 * Checks what is painted over the board: the shimmer on import cards, the crop rectangle,
 * selection bounds, drafts and image outlines. Geometry functions are called with plain
 * rectangles, while paint functions read a hand-filled CanvasDocument and draw into the fixture's
 * draw list. Vertices pile up in that list during a test, so a test notes vertex_count() before a
 * call and then compares the growth, or passes the noted count to vertex_bounds to look at newer
 * vertices of one colour. Each TEST_F gets a fresh fixture, which is why a count of 0 can be
 * expected at its start.
 */
#include "canvas_view/render/colors.h"
#include "canvas_view/render/overlays.h"
#include "draw_list_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The position is the card's centre in board units, and the fixture's canvas puts board (0, 0) at
// screen (400, 300). So card(-100, 0, 40, 40) covers screen x 280 to 320.
ImportPlaceholder card(float x, float y, float width, float height) {
    return ImportPlaceholder { "", 0, x, y, width, height };
}

// x and y are the image's centre and rotation is in radians. Scale keeps its default, so image(1,
// 0, 0, 100, 100) spans screen x 350 to 450.
ImagePlacement image(int64_t id, float x, float y, uint32_t width, uint32_t height, float rotation = 0) {
    ImagePlacement p;
    p.record.item.id = id;
    p.record.item.x = x;
    p.record.item.y = y;
    p.record.item.rotation = rotation;
    p.record.asset.width = width;
    p.record.asset.height = height;
    return p;
}

// Just the end point is given; the start keeps the type's default. The test that uses it asks
// whether bounds are drawn for a kind of annotation, not where.
Annotation annotation(int64_t id, AnnotationKind kind) {
    Annotation a;
    a.id = id;
    a.kind = kind;
    a.end_x = 50;
    a.end_y = 20;
    return a;
}

}  // namespace

TEST(ShimmerBand, CrossesTheCardOncePerPeriod) {
    ScreenRect const r { 100, 100, 200, 150 };   // 100 × 50: band 35, skew 12.5
    auto at_start = render::shimmer_band(r, 0.0f);
    // The band starts one band width and one skew left of the card: 100 - 35 - 12.5 = 52.5 for the
    // middle of its top edge. Half a band further right is 70, so nothing touches the card yet.
    EXPECT_FLOAT_EQ(at_start[1].x, 100 - 47.5f);
    for (auto const& v : at_start) EXPECT_LE(v.x, r.min_x);   // all left of the card
    EXPECT_FLOAT_EQ(at_start[0].x, at_start[1].x - 17.5f);
    EXPECT_FLOAT_EQ(at_start[4].x, at_start[1].x - 12.5f);
    EXPECT_FLOAT_EQ(at_start[3].y, 150);
    // The phase wraps to 0 before it reaches 1, so the last float below 1 stands for the end. The
    // top middle is then at 200 + 35 = 235 and the leftmost foot at 235 - 17.5 - 12.5 = 205, past
    // the card, so the jump back to the start is not visible.
    auto at_end = render::shimmer_band(r, std::nextafter(1.0f, 0.0f));
    EXPECT_NEAR(at_end[1].x, 235, 1e-3f);
    for (auto const& v : at_end) EXPECT_GE(v.x, r.max_x - 1e-3f);   // all right of it
    // A narrow card still gets the least band of 24.
    auto narrow = render::shimmer_band({ 0, 0, 20, 40 }, 0.5f);
    EXPECT_FLOAT_EQ(narrow[2].x - narrow[0].x, 24.0f);

    // One period lasts 1.8, so 0.9 is halfway. Times before zero wrap upwards: -0.45 / 1.8 = -0.25
    // becomes 0.75, where std::fmod would keep the minus sign. 3.78 / 1.8 = 2.1 keeps just its
    // fraction.
    EXPECT_FLOAT_EQ(render::shimmer_phase(0.9), 0.5f);
    EXPECT_NEAR(render::shimmer_phase(-0.45), 0.75f, 1e-6f);
    EXPECT_NEAR(render::shimmer_phase(3.6 + 0.18), 0.1f, 1e-5f);
}

TEST(CropRectOnScreen, StopsAtTheImageBoxAndVanishesWithoutArea) {
    ScreenRect const box { 100, 100, 300, 200 };
    // The second argument is the press point and the third the pointer's present place. The drag
    // may go any way, so the corners are sorted into a minimum and a maximum.
    auto inside = render::crop_rect_on_screen(box, { 150, 120 }, { 250, 180 });
    EXPECT_EQ(inside, (ScreenRect { 150, 120, 250, 180 }));
    // Dragged up and left past the box: stops at its edges.
    auto outside = render::crop_rect_on_screen(box, { 150, 120 }, { 20, 500 });
    // (20, 500) is first clamped to (100, 200), then sorted against the press point (150, 120).
    EXPECT_EQ(outside, (ScreenRect { 100, 120, 150, 200 }));
    // The press point itself is not clamped.
    EXPECT_EQ(render::crop_rect_on_screen(box, { 50, 50 }, { 120, 130 }), (ScreenRect { 50, 50, 120, 130 }));
    // Both points have x 150, which leaves a width of 0, and the answer is empty rather than a
    // rectangle without area.
    EXPECT_FALSE(render::crop_rect_on_screen(box, { 150, 120 }, { 150, 180 }).has_value());
}

using Overlays = DrawListTest;

TEST_F(Overlays, PlaceholderCardsDrawnWhereTheyMeetTheCanvasAndShimmerOnlyWhenWide) {
    ImU32 const card_colour = IM_COL32(0x22, 0x21, 0x1F, 0xFF);
    CanvasDocument document;
    EXPECT_FALSE(render::paint_import_placeholders(painter(), CANVAS, document));
    EXPECT_EQ(vertex_count(), 0);

    // Far off the canvas (beyond 128 points): skipped, no repaint wanted.
    document.import_placeholders = { card(2000, 0, 100, 50) };
    // The card's left edge is at 400 + 2000 - 50 = 2350.
    EXPECT_FALSE(render::paint_import_placeholders(painter(), CANVAS, document));
    EXPECT_EQ(vertex_count(), 0);

    // Partly within the 128-point margin: drawn.
    document.import_placeholders = { card(-500, 0, 100, 50) };   // screen x -150..-50
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    int const wide = vertex_count();

    // The first list has to be emptied, or its card would be painted and counted again. The
    // 1-point card is still drawn and still asks for a repaint; it just goes without the band.
    document.import_placeholders.clear();
    document.new_item_preview = { card(0, 0, 1, 50) };
    int const before = vertex_count();
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    int const thin = vertex_count() - before;
    EXPECT_EQ(wide - thin, 6);   // the shimmer band's six vertices

    // Each list is drawn: pending imports, hovering files, new items.
    document.import_placeholders = { card(-100, 0, 40, 40) };
    document.drop_preview = { card(0, 0, 40, 40) };
    document.new_item_preview = { card(100, 0, 40, 40) };
    int const start = vertex_count();
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    // The outer two cards set the bounds: 400 - 100 - 20 = 280 on the left and 400 + 100 + 20 =
    // 520 on the right.
    auto cards = vertex_bounds(start, card_colour);
    ASSERT_TRUE(cards.has_value());
    EXPECT_NEAR(cards->min_x, 280, 0.5f);
    EXPECT_NEAR(cards->max_x, 520, 0.5f);
    EXPECT_TRUE(has_color(render::premultiplied(0, 0, 0, 120)));
}

TEST(HiddenUnderLater, OnlyCardsWhollyInsideALaterCard) {
    ScreenRect const big { 0, 0, 100, 100 };
    ScreenRect const inner { 10, 10, 90, 90 };
    ScreenRect const shifted { 50, 0, 150, 100 };
    struct Case {
        char const* name;
        std::vector<ScreenRect> cards;
        // Entry i is true when a later card, which is painted on top, contains card i, shared
        // edges included. Looking at later cards alone matters for equal ones: if earlier cards
        // counted too, a pile at one spot would hide itself completely.
        std::vector<bool> hidden;
    } const cases[] = {
        { "none", {}, {} },
        { "one card", { big }, { false } },
        { "a pile at one spot keeps its top", { big, big, big }, { true, true, false } },
        { "smaller under larger", { inner, big }, { true, false } },
        { "larger under smaller shows around it", { big, inner }, { false, false } },
        { "partly covered", { big, shifted }, { false, false } },
        { "edge only on one side", { { 0, 0, 100, 101 }, big }, { false, false } },
        // The middle card is hidden by the top one, and still hides the
        // bottom one through it.
        { "covered through a hidden card", { inner, { 5, 5, 95, 95 }, big }, { true, true, false } },
        { "covered by a later one with others between", { inner, shifted, big }, { true, false, false } },
    };
    for (auto const& c : cases) EXPECT_EQ(render::hidden_under_later(c.cards), c.hidden) << c.name;
}

TEST_F(Overlays, APileOfPlaceholdersCostsOneCard) {
    CanvasDocument document;
    document.import_placeholders = { card(0, 0, 120, 80) };
    int const before = vertex_count();
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    // The cards in this test are all wide enough for a shimmer and cost the same number of
    // vertices, so the counts below can be compared as multiples of this one.
    int const one = vertex_count() - before;
    ASSERT_GT(one, 0);

    // Two hundred files of one drop that all kept the drop point, under a
    // hovering file's card elsewhere.
    document.import_placeholders.assign(200, card(0, 0, 120, 80));
    document.drop_preview = { card(300, 0, 120, 80) };
    int const start = vertex_count();
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    // One card for the pile and one for the preview, which spans x 640 to 760, clear of the pile's
    // 340 to 460.
    EXPECT_EQ(vertex_count() - start, 2 * one);

    // The card over the pile is drawn after it and hides it whole.
    document.drop_preview = { card(0, 0, 200, 100) };
    // At 200 × 100 the preview spans (300, 250) to (500, 350) and contains the pile's (340, 260)
    // to (460, 340). The pile and its cover come from different lists, so hiding has to be decided
    // over the lists together.
    int const covered = vertex_count();
    EXPECT_TRUE(render::paint_import_placeholders(painter(), CANVAS, document));
    EXPECT_EQ(vertex_count() - covered, one);
}

TEST_F(Overlays, SelectionBoundsOnlyForGroupsAndLines) {
    struct Case {
        char const* name;
        std::vector<int64_t> images;
        std::vector<int64_t> annotations;
        // A lone image or textbox gets no group bounds. A lone line does, and so do two items
        // together, whether of one kind or mixed.
        bool drawn;
    };
    Case const cases[] = {
        { "one image", { 1 }, {}, false },
        { "two images", { 1, 2 }, {}, true },
        { "lone textbox", {}, { 10 }, false },
        { "lone line", {}, { 11 }, true },
        { "textbox and image", { 1 }, { 10 }, true },
        { "two textboxes", {}, { 10, 12 }, true },
        { "nothing", {}, {}, false },
    };
    for (auto const& c : cases) {
        CanvasDocument document;
        document.placements.push_back(image(1, 0, 0, 100, 100));
        document.placements.push_back(image(2, 200, 0, 100, 100));
        document.annotations = { annotation(10, AnnotationKind::Textbox), annotation(11, AnnotationKind::Line),
                                 annotation(12, AnnotationKind::Textbox) };
        document.selected_placements = c.images;
        document.selected_annotations = c.annotations;
        // Vertices of the earlier cases are still in the list, so each case counts from here.
        int const before = vertex_count();
        render::paint_selection_bounds(painter(), CANVAS, document);
        EXPECT_EQ(vertex_count() > before, c.drawn) << c.name;
    }
    // Two images: bounds (350, 250)-(650, 350) grown by 6, stroked outside.
    CanvasDocument document;
    document.placements.push_back(image(1, 0, 0, 100, 100));
    document.placements.push_back(image(2, 200, 0, 100, 100));
    document.selected_placements = { 1, 2 };
    int const before = vertex_count();
    render::paint_selection_bounds(painter(), CANVAS, document);
    auto box = vertex_bounds(before, render::CANVAS_OUTLINE);
    ASSERT_TRUE(box.has_value());
    // The grown edge is 350 - 6 = 344 and a 1-point stroke outside it reaches 343; on the right it
    // is 650 + 6 + 1 = 657. FRINGE is the antialiased rim beyond the stroke.
    EXPECT_NEAR(box->min_x, 343 - FRINGE, 0.01f);
    EXPECT_NEAR(box->max_x, 657 + FRINGE, 0.01f);
}

TEST_F(Overlays, CropOverlayOutlinesTheRotatedImagesBoxAndTheClampedCrop) {
    CanvasDocument document;
    // A 100 × 100 image turned by 45 degrees: its screen box is about 141 wide.
    document.placements.push_back(image(4, 0, 0, 100, 100, float(M_PI / 4)));
    render::paint_crop_overlay(painter(), CANVAS, document);
    EXPECT_EQ(vertex_count(), 0);   // no crop drag

    document.crop_drag = CropDrag { 4, { 400, 300 }, { 400, 500 } };   // no width: nothing
    render::paint_crop_overlay(painter(), CANVAS, document);
    EXPECT_EQ(vertex_count(), 0);

    // This drag ends outside the image's box. Without the clamp the crop would run on to x 800,
    // while the box ends at about 470.7.
    document.crop_drag = CropDrag { 4, { 400, 300 }, { 800, 600 } };
    render::paint_crop_overlay(painter(), CANVAS, document);
    auto box = vertex_bounds(0, render::CANVAS_OUTLINE);
    ASSERT_TRUE(box.has_value());
    // Half the diagonal of a 100-point square, about 70.7: after a turn of 45 degrees the corners
    // point along the axes. The 1 added below is the outline, which lies outside the box.
    float const half = 50.0f * std::sqrt(2.0f);
    EXPECT_NEAR(box->min_x, 400 - half - 1 - FRINGE, 0.01f);
    EXPECT_NEAR(box->max_x, 400 + half + 1 + FRINGE, 0.01f);

    // The drag refers to its image by id, so it can outlast the image. Then nothing is drawn.
    document.crop_drag->placement_id = 99;   // gone
    int const before = vertex_count();
    render::paint_crop_overlay(painter(), CANVAS, document);
    EXPECT_EQ(vertex_count(), before);
}

TEST_F(Overlays, TextboxDraftGrowsToTheLeastSizeFromItsTopLeft) {
    CanvasDocument document;
    render::paint_draft_annotation(painter(), CANVAS, document);
    EXPECT_EQ(vertex_count(), 0);

    // The drag is 100 wide and 300 high. The width is raised to 240 and the height, large enough
    // already, is kept. The box grows to the right, so its left edge stays at 400.
    document.draft = Draft { { 0, 0 }, { 100, 300 }, CanvasTool::Textbox };
    render::paint_draft_annotation(painter(), CANVAS, document);
    auto box = vertex_bounds(0, render::CANVAS_OUTLINE);
    ASSERT_TRUE(box.has_value());
    // 240 × 300 board units at zoom 1 from (400, 300), outlined outside.
    EXPECT_NEAR(box->min_x, 399 - FRINGE, 0.01f);
    EXPECT_NEAR(box->max_x, 641 + FRINGE, 0.01f);
    EXPECT_NEAR(box->max_y, 601 + FRINGE, 0.01f);

    // An arrow draft shorter than a point: its shaft only, fewer vertices than with a head.
    document.draft = Draft { { 0, 0 }, { 0.5f, 0 }, CanvasTool::Arrow };
    int const start = vertex_count();
    render::paint_draft_annotation(painter(), CANVAS, document);
    int const shaft_only = vertex_count() - start;
    // At 50 units the arrow gets its head, which adds twice as many vertices as the shaft has.
    document.draft = Draft { { 0, 0 }, { 50, 0 }, CanvasTool::Arrow };
    int const with_head_start = vertex_count();
    render::paint_draft_annotation(painter(), CANVAS, document);
    EXPECT_EQ(vertex_count() - with_head_start, 3 * shaft_only);
}

TEST_F(Overlays, ImageOverlayOutlinesFoundAndSelectedImages) {
    CanvasDocument document;
    ImagePlacement const p = image(7, 0, 0, 200, 100);
    ScreenRect const rect { 300, 250, 500, 350 };
    // The image and its screen rectangle are passed in, so the document's placements can stay
    // empty; its search and selection fields decide what is drawn.
    render::paint_image_overlay(painter(), document, p, rect);
    EXPECT_EQ(vertex_count(), 0);

    document.search_highlight_ids = { 7 };
    render::paint_image_overlay(painter(), document, p, rect);
    EXPECT_TRUE(has_color(IM_COL32(255, 215, 140, 255)));
    document.search_focus_id = 7;
    render::paint_image_overlay(painter(), document, p, rect);
    // Searching from vertex 0 works because the colour tells the focus outline from the highlight
    // drawn before it.
    auto focus = vertex_bounds(0, IM_COL32(255, 170, 72, 255));
    ASSERT_TRUE(focus.has_value());
    EXPECT_NEAR(focus->min_x, 300 - 2 - 3 - FRINGE, 0.01f);   // grown by 2, 3 points outside

    document.search_highlight_ids.clear();
    document.selected_placements = { 7 };
    // search_focus_id is still 7 here, so the selection's outline is picked out by its own colour
    // among the vertices added from this point on.
    int const before = vertex_count();
    render::paint_image_overlay(painter(), document, p, rect);
    auto outline = vertex_bounds(before, render::CANVAS_OUTLINE);
    ASSERT_TRUE(outline.has_value());
    EXPECT_NEAR(outline->min_x, 300 - 0.5f - FRINGE, 0.01f);   // centred on the image's edge
    EXPECT_NEAR(outline->max_y, 350 + 0.5f + FRINGE, 0.01f);
}
