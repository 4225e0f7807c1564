/*
 * Checks the pure geometry behind canvas editing: converting between screen and board points,
 * finding the topmost item under a point, telling handles apart, resizing a textbox rectangle and
 * collecting the items in a rectangle. The functions get the document, the canvas and a point
 * directly, so no input frames are played and no gesture state builds up. Many cases sit exactly
 * on a limit with a neighbour just beyond it, which pins both the distance and the fact that the
 * limit itself counts.
 */
#include "interaction_fixture.h"

#include <numbers>

using namespace interaction;
using interaction_test::Board;

namespace {

TEST(ScreenToWorld, UndoesPanAndZoom) {
    Board b;
    b.doc.pan = { 20, -10 };
    b.doc.zoom = 2;
    // Pan is in screen points and measured from the canvas centre: x = (440 - 400 - 20) / 2 = 10
    // and y = (310 - 300 + 10) / 2 = 10.
    Point const w = screen_to_world(b.doc, { 440, 310 }, b.canvas);
    EXPECT_EQ(w, (Point { 10, 10 }));
    EXPECT_EQ(world_to_screen(b.doc, w, b.canvas), (Point { 440, 310 }));
}

TEST(TopmostHit, FollowsTheDrawOrder) {
    Board b;
    b.add_image(1, 0, 0);                                                       // -50..50
    b.add_annotation(canvas_test::annotation(7, AnnotationKind::Textbox, -100, -20, 0, 0));
    // Without a stored order: placements first, then annotations on top.
    auto hit = topmost_hit(b.doc, b.canvas, Board::screen(-10, -10));
    // The point lies in both the image and the textbox, so only the draw order can decide between
    // them.
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (StackHit { StackItemKind::Annotation, 7 }));
    // The image drawn above the textbox wins.
    b.doc.stack_order = { { StackItemKind::Annotation, 7 }, { StackItemKind::Placement, 1 } };
    hit = topmost_hit(b.doc, b.canvas, Board::screen(-10, -10));
    EXPECT_EQ(*hit, (StackHit { StackItemKind::Placement, 1 }));
    // Outside the image, the textbox (at least 240 wide) is still hit.
    hit = topmost_hit(b.doc, b.canvas, Board::screen(-90, -10));
    EXPECT_EQ(*hit, (StackHit { StackItemKind::Annotation, 7 }));
    // Off both items the result is empty.
    EXPECT_FALSE(topmost_hit(b.doc, b.canvas, Board::screen(300, 200)));
}

// A long stack (the ids are then looked up through an index): the stored
// order decides, ids the order names but the board lacks are passed over,
// and a repeated id stands for its first placement.
TEST(TopmostHit, LongStacksFollowTheStoredOrder) {
    Board b;
    // Image n is centred at x = 4n and is 100 wide, so neighbours overlap heavily: image 1 spans
    // -46..54 and image 60 spans 190..290.
    for (int64_t id = 1; id <= 60; ++id) b.add_image(id, static_cast<float>(id) * 4, 0);
    for (int64_t id = 101; id <= 140; ++id)
        b.add_annotation(canvas_test::annotation(id, AnnotationKind::Line, 1000, 0, 1100, 0));
    b.add_image(7, 1000, 500);   // a second placement with id 7, far from the first
    // The stored order runs from back to front. Pushing the ids downwards leaves image 1 on top,
    // the opposite of the order in the placements list.
    for (int64_t id = 60; id >= 1; --id) b.doc.stack_order.push_back({ StackItemKind::Placement, id });
    for (int64_t id = 101; id <= 140; ++id) b.doc.stack_order.push_back({ StackItemKind::Annotation, id });
    // The unknown ids go at the very top, so a search from the front meets them before any real
    // item.
    b.doc.stack_order.push_back({ StackItemKind::Placement, 999 });
    b.doc.stack_order.push_back({ StackItemKind::Annotation, 999 });
    struct Case { Point board; std::optional<StackHit> hit; };
    // At x 289 image 59 has already ended at 286. At (1000, 500) only the second placement with id
    // 7 lies, while the first one sits at x 28.
    Case const cases[] = {
        { { 30, 0 }, StackHit { StackItemKind::Placement, 1 } },        // 1 is drawn last of the images
        { { 289, 0 }, StackHit { StackItemKind::Placement, 60 } },      // only 60 reaches this far
        { { 1050, 0 }, StackHit { StackItemKind::Annotation, 140 } },   // the top line of the pile
        { { 1000, 500 }, std::nullopt },                               // the second id 7 is not the one drawn
    };
    for (auto const& c : cases)
        EXPECT_EQ(topmost_hit(b.doc, b.canvas, Board::screen(c.board.x, c.board.y)), c.hit)
            << c.board.x << "," << c.board.y;
}

TEST(TopmostHit, RotatedImagesAreHitInTheirOwnAxes) {
    Board b;
    b.add_image(1, 0, 0, 200, 20, 1, std::numbers::pi_v<float> / 2);   // stands upright: 20 wide, 200 high
    struct Case { Point board; bool hit; };
    // The turned image covers x -10..10, with the edge included. (90, 0) would hit it if the
    // rotation were ignored.
    Case const cases[] = { { { 0, 95 }, true }, { { 9, 0 }, true }, { { 10, 0 }, true }, { { 12, 0 }, false },
                           { { 90, 0 }, false } };
    for (auto const& c : cases)
        EXPECT_EQ(topmost_hit(b.doc, b.canvas, Board::screen(c.board.x, c.board.y)).has_value(), c.hit)
            << c.board.x << "," << c.board.y;
}

TEST(AnnotationHit, LinesWithinTenPointsAndTextboxesAtLeastMinimumSize) {
    Board b;
    b.doc.zoom = 2;   // radii stay in screen points
    Annotation const line = canvas_test::annotation(1, AnnotationKind::Line, 0, 0, 50, 0);   // screen 400..500
    Annotation const dot = canvas_test::annotation(2, AnnotationKind::Arrow, 0, 0, 0, 0);
    // The corners are given in reverse and span only 10 units. The box is sorted and grown to the
    // minimum before the test, which at zoom 2 covers 480 × 112 screen points.
    Annotation const box = canvas_test::annotation(3, AnnotationKind::Textbox, 10, 10, 0, 0);  // 240 x 56 from (0, 0)
    struct Case { char const* name; Annotation const* a; Point screen; bool hit; };
    // Distances are measured to the nearest point of the segment: (508, 306) is 8 and 6 from the
    // end at (500, 300), so exactly 10. For the zero-length arrow, 8 and 8 give about 11.3.
    // Textboxes get no such margin: one point past the edge misses.
    Case const cases[] = {
        { "on the line", &line, { 450, 300 }, true },
        { "exactly 10 off", &line, { 450, 310 }, true },
        { "10.5 off", &line, { 450, 310.5f }, false },
        { "beyond the end, within 10", &line, { 508, 306 }, true },
        { "zero length within 10", &dot, { 406, 308 }, true },
        { "zero length beyond 10", &dot, { 408, 308 }, false },
        { "small textbox far corner", &box, { 400 + 480, 300 + 112 }, true },
        { "small textbox beyond", &box, { 400 + 481, 300 + 50 }, false },
    };
    for (auto const& c : cases) EXPECT_EQ(hit_test_annotation(b.doc, b.canvas, *c.a, c.screen), c.hit) << c.name;
}

TEST(Handles, ImageCornersAndTextboxHandlesWithinFourteenPoints) {
    Board b;
    // The rotation is changed through this reference later, so no other placement should be added
    // in between, as that could move the stored one.
    auto& image = b.add_image(1, 0, 0);   // screen 350..450, 250..350
    EXPECT_TRUE(is_near_rotated_corner(b.doc, b.canvas, image, { 350 - 14, 250 }));
    EXPECT_FALSE(is_near_rotated_corner(b.doc, b.canvas, image, { 350 - 14.5f, 250 }));
    EXPECT_EQ(image_corner_handle_at(b.doc, b.canvas, image, { 450, 350 + 14 }), ImageCorner::BottomRight);
    EXPECT_EQ(image_corner_handle_at(b.doc, b.canvas, image, { 450, 250 }), ImageCorner::TopRight);
    EXPECT_EQ(image_corner_handle_at(b.doc, b.canvas, image, { 400, 300 }), ImageCorner::None);
    // Turned by 45 degrees, the bounds' corners lie away from its own corners.
    image.record.item.rotation = std::numbers::pi_v<float> / 4;
    float const half = 50 * std::numbers::sqrt2_v<float>;
    // The image's own corners now lie straight above, below and beside the centre, about 70.7
    // points from this corner of the bounds. Only the bounds' handle is near, which keeps rotating
    // and resizing apart.
    EXPECT_FALSE(is_near_rotated_corner(b.doc, b.canvas, image, { 400 - half, 300 - half }));
    EXPECT_EQ(image_corner_handle_at(b.doc, b.canvas, image, { 400 - half, 300 - half }), ImageCorner::TopLeft);

    Annotation const box = canvas_test::annotation(2, AnnotationKind::Textbox, 0, 0, 240, 56);   // 400..640, 300..356
    struct Case { Point screen; TextboxHandle handle; };
    // Corners are round: (652, 368) is 12 off on both axes, but 17 in a straight line, so it
    // misses. (630, 350) is about 11.7 from its corner and also within 14 of two edges. At a
    // height of 56 the middle is 28 from top and bottom, which leaves room for no handle.
    Case const cases[] = {
        { { 400, 300 }, TextboxHandle::TopLeft },    { { 640 + 14, 300 }, TextboxHandle::TopRight },
        { { 400, 356 + 14 }, TextboxHandle::BottomLeft }, { { 652, 368 }, TextboxHandle::None },
        { { 630, 350 }, TextboxHandle::BottomRight },   // the corner wins over both bands
        { { 414, 300 }, TextboxHandle::TopLeft },    { { 415, 300 - 14 }, TextboxHandle::Top },
        { { 520, 356 + 14 }, TextboxHandle::Bottom }, { { 640 + 14, 328 }, TextboxHandle::Right },
        { { 400 - 14, 328 }, TextboxHandle::Left },   { { 520, 328 }, TextboxHandle::None },
        { { 520, 300 - 15 }, TextboxHandle::None },
    };
    for (auto const& c : cases)
        EXPECT_EQ(textbox_handle_at(b.doc, b.canvas, box, c.screen), c.handle) << c.screen.x << "," << c.screen.y;
}

TEST(TextboxHitRegion, TextOfTheEditedBoxComesBeforeHandles) {
    Board b;
    Annotation const box = canvas_test::annotation(2, AnnotationKind::Textbox, 0, 0, 240, 56);
    ScreenRect const text { 408, 308, 520, 330 };
    // The point is 9 off on both axes from the box's corner, about 12.7 away and so within its
    // handle. It also lies in the text rectangle, which counts only while this box is being
    // edited.
    EXPECT_EQ(textbox_hit_region(b.doc, b.canvas, box, { 409, 309 }, text), TextboxHit::TopLeft);   // not edited
    b.doc.editing_textbox_id = 2;
    EXPECT_EQ(textbox_hit_region(b.doc, b.canvas, box, { 409, 309 }, text), TextboxHit::OverText);
    // Beyond the text's right end at 520, and farther than 14 from each edge of the box, so
    // neither text nor handle claims the point.
    EXPECT_EQ(textbox_hit_region(b.doc, b.canvas, box, { 600, 330 }, text), TextboxHit::Inside);
    EXPECT_EQ(textbox_hit_region(b.doc, b.canvas, box, { 700, 330 }, text), TextboxHit::Outside);
    // The area is inset by 8 on each side. A width of 10 cannot hold that, so the right edge stops
    // at the left one, 8, and the area gets zero width instead of a negative one.
    EXPECT_EQ(textbox_text_area({ 0, 0, 10, 100 }), (ScreenRect { 8, 8, 8, 92 }));
}

TEST(ResizeTextboxRect, KeepsTheAnchorAndTheMinimumSize) {
    BoardRect const start { 0, 0, 300, 100 };
    struct Case { char const* name; TextboxHandle handle; Point pointer; Point anchor; BoardRect expected; };
    // On the dragged axis the smaller of pointer and anchor becomes the low edge, and the high
    // edge is pushed out to the minimum if needed. For Left at 200 with the anchor at 300 that
    // gives 200..440, past the anchor. Side handles ignore the pointer's other coordinate, such as
    // the 999 for Top.
    Case const cases[] = {
        { "bottom-right grows", TextboxHandle::BottomRight, { 400, 150 }, { 0, 0 }, { 0, 0, 400, 150 } },
        { "left edge near the right keeps 240", TextboxHandle::Left, { 200, 40 }, { 300, 50 }, { 200, 0, 440, 100 } },
        { "left edge past the anchor flips", TextboxHandle::Left, { 600, 40 }, { 300, 50 }, { 300, 0, 600, 100 } },
        { "top keeps x", TextboxHandle::Top, { 999, -50 }, { 150, 100 }, { 0, -50, 300, 100 } },
        { "bottom too short", TextboxHandle::Bottom, { 0, 10 }, { 150, 0 }, { 0, 0, 300, 56 } },
        { "right dragged left past anchor", TextboxHandle::Right, { -100, 0 }, { 0, 50 }, { -100, 0, 140, 100 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resize_textbox_rect(c.handle, c.pointer, start, c.anchor), c.expected) << c.name;
}

TEST(ItemsInRect, TouchingCounts) {
    Board b;
    b.add_image(1, 0, 0);     // 350..450
    b.add_image(2, 200, 0);   // 550..650
    b.add_annotation(canvas_test::annotation(3, AnnotationKind::Line, -100, 100, -50, 100));   // grown: 290..360, 390..410
    // This rectangle has no height and shares only the edge x = 450 with image 1, yet it counts as
    // touching.
    EXPECT_EQ(placements_in_rect(b.doc.placements, b.doc, b.canvas, { 450, 300, 500, 300 }), (std::vector<int64_t> { 1 }));
    EXPECT_EQ(placements_in_rect(b.doc.placements, b.doc, b.canvas, { 449, 0, 550, 600 }), (std::vector<int64_t> { 1, 2 }));
    // The rectangle meets the line's grown bounds in the single point (360, 410). One point
    // further on both axes finds nothing.
    EXPECT_EQ(annotations_in_rect(b.doc.annotations, b.doc, b.canvas, { 360, 410, 380, 420 }), (std::vector<int64_t> { 3 }));
    EXPECT_TRUE(annotations_in_rect(b.doc.annotations, b.doc, b.canvas, { 361, 411, 380, 420 }).empty());
}

TEST(SvgMime, CaseParametersAndBlanks) {
    struct Case { char const* mime; bool svg; };
    // Letter case, blanks around the type and parameters after the semicolon are ignored. The rest
    // must match in full, so neither a shorter type nor one with an extra letter passes.
    Case const cases[] = { { "image/svg+xml", true }, { "IMAGE/SVG+XML; charset=utf-8", true },
                           { "  image/svg+xml  ", true }, { "image/svg", false }, { "image/png", false },
                           { "", false }, { "image/svg+xmlx", false } };
    for (auto const& c : cases) EXPECT_EQ(is_svg_mime(c.mime), c.svg) << c.mime;
}

}  // namespace
