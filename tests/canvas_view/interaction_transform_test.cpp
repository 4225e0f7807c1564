/*
 * Drives rotation and resizing of one selected image by its corners. A press on a corner of the
 * image itself starts a rotation, and a press on a corner of its upright screen bounds starts a
 * resize; on an unrotated image the two coincide and rotation wins. Drag frames then set rotation
 * or scale from where the pointer lies relative to the image centre, and the release marks the
 * image dirty.
 */
#include "interaction_fixture.h"

#include "canvas/screen_mapping.h"

#include <cmath>
#include <numbers>

using namespace interaction;
using interaction_test::Board;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

TEST(ImageRotation, ACornerOfAnUnrotatedImageRotates) {
    Board b;
    b.add_image(1, 0, 0);   // corners at (±50, ±50)
    b.doc.selected_placements = { 1 };
    b.press(Board::screen(50, 50));
    EXPECT_TRUE(std::holds_alternative<TransformDrag::RotateImage>(b.doc.transform_drag.state));
    EXPECT_EQ(b.frame({ .pointer = Board::screen(0, 0), .primary_down = true }).cursor, CanvasCursor::Grabbing);
}

// The rotation is the pointer's direction from the centre plus 90 degrees, whatever the start
// rotation of 0.3 was. At 50 degrees that makes 140: steps of 15 give 9 x 15 = 135, steps of 45
// give 3 x 45 = 135, and alt or a snap of 0 leaves 140.
TEST(ImageRotation, SnapStepsAltAndTheCentre) {
    struct Case { char const* name; float snap_degrees; bool alt; Point pointer; float degrees; };
    float const deg50 = 50 * PI / 180;
    Point const at50 { 100 * std::cos(deg50), 100 * std::sin(deg50) };   // pointer 50 degrees below the x axis
    Case const cases[] = {
        { "pointer right of the centre", 15, false, { 100, 0 }, 90 },
        { "pointer above the centre", 15, false, { 0, -100 }, 0 },
        { "snapped to 15 degrees", 15, false, at50, 135 },
        { "alt rotates freely", 15, true, at50, 140 },
        { "snap of 0 rotates freely", 0, false, at50, 140 },
        { "snapped to 45 degrees", 45, false, at50, 135 },
    };
    for (auto const& c : cases) {
        Board b;
        b.doc.rotation_snap_degrees = c.snap_degrees;
        b.add_image(1, 0, 0, 100, 100, 1, 0.3f);
        b.doc.selected_placements = { 1 };
        auto corners = canvas::placement_screen_corners(b.canvas, b.doc.pan, b.doc.zoom, b.image(1).record);
        b.press(corners[0]);
        CanvasInput in;
        in.alt = c.alt;
        b.drag_to(Board::screen(c.pointer.x, c.pointer.y), in);
        EXPECT_NEAR(b.image(1).record.item.rotation, c.degrees * PI / 180, 1e-5f) << c.name;
    }
    // The pointer exactly on the centre gives back the start rotation.
    Board b;
    b.add_image(1, 0, 0, 100, 100, 1, 0.3f);
    b.doc.selected_placements = { 1 };
    auto corners = canvas::placement_screen_corners(b.canvas, b.doc.pan, b.doc.zoom, b.image(1).record);
    b.press(corners[0]);
    // Turned away first, so that the start rotation coming back can be told from nothing having
    // happened.
    b.drag_to(Board::screen(100, 0));
    b.drag_to(Board::screen(0, 0));
    EXPECT_FLOAT_EQ(b.image(1).record.item.rotation, 0.3f);
    b.drag_to(Board::screen(100, 0));
    b.drag_to(Board::screen(0, -100));
    b.release(Board::screen(0, -100));
    EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
    EXPECT_TRUE(b.doc.transform_drag.is_none());
}

TEST(ImageResize, ByTheBoundsCornerOfATurnedImageKeepingTheCentre) {
    Board b;
    b.add_image(1, 0, 0, 100, 100, 1, PI / 4);
    b.doc.selected_placements = { 1 };
    // Half the side of the bounds of a 100 unit square turned by 45 degrees, about 70.7. The scale
    // follows the pointer's distance from the centre relative to the press, so twice as far gives
    // 2 and half as far gives 0.5.
    float const half = 50 * std::numbers::sqrt2_v<float>;
    b.press(Board::screen(half, half));
    ASSERT_TRUE(std::holds_alternative<TransformDrag::ResizeImage>(b.doc.transform_drag.state));
    b.drag_to(Board::screen(2 * half, 2 * half));
    EXPECT_NEAR(b.image(1).record.item.scale, 2.0f, 1e-5f);
    EXPECT_EQ(b.image(1).record.item.x, 0.0f);
    b.drag_to(Board::screen(half / 2, half / 2));
    EXPECT_NEAR(b.image(1).record.item.scale, 0.5f, 1e-5f);
    b.release(Board::screen(half / 2, half / 2));
    EXPECT_EQ(b.doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
}

TEST(ImageResize, StopsAtTheSmallestSide) {
    struct Case { uint32_t w; uint32_t h; float least; };
    // The shorter side may not go below 24 units: 24 / 48 = 0.5 and 24 / 240 = 0.1. A width of 0
    // gives the same limit as a width of 1, which is 24.
    Case const cases[] = { { 48, 96, 0.5f }, { 0, 200, 24.0f }, { 240, 240, 0.1f } };
    for (auto const& c : cases) {
        Board b;
        b.add_image(1, 0, 0, c.w, c.h, 1, PI / 4);
        b.doc.selected_placements = { 1 };
        ScreenRect const box = placement_screen_bounds(b.doc, b.canvas, b.image(1));
        b.press({ box.max_x, box.max_y });
        ASSERT_TRUE(std::holds_alternative<TransformDrag::ResizeImage>(b.doc.transform_drag.state)) << c.w;
        b.drag_to(Board::screen(0.01f, 0.01f));
        EXPECT_FLOAT_EQ(b.image(1).record.item.scale, c.least) << c.w << "x" << c.h;
    }
}

}  // namespace
