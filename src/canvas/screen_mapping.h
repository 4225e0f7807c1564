// Where board points and placements show on screen: a board point b lies at
// c + pan + zoom × b, c being the centre of the canvas rectangle.
#pragma once

#include "canvas/geometry.h"
#include "storage/records.h"

#include <array>
#include <span>

namespace canvas {

Point board_to_screen(ScreenRect canvas_rect, Point pan, float zoom, Point board);

// The four corners of a placement's rotated rectangle on screen, in order
// around it (top-left, top-right, bottom-right, bottom-left before rotation);
// its size is the asset's pixel size times max(scale, 0.01).
std::array<Point, 4> placement_screen_corners(ScreenRect canvas_rect, Point pan, float zoom,
                                              BoardItemWithAsset const& record);

// Whether a placement shows at all: both image sides above zero and a finite
// position, scale and rotation. Painting, culling, the paint measures, hit
// tests and the marquee all follow this one rule, so nothing unseen can be
// picked; a scale at or below zero shows (and is hit) at 0.01.
bool placement_shown(BoardItemWithAsset const& record);

// The axis-aligned box around some points.
ScreenRect bounds_of(std::span<Point const> points);

}  // namespace canvas
