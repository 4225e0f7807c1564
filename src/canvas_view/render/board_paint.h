// Board painting: every image placement and annotation of the open board for
// one frame, culled to the canvas grown by 128 points. With the default draw
// order (all images below all annotations, in list order) unrotated,
// unanimated preview textures go through the GPU image pass in one callback;
// any other draw order is walked bottom to top with ImGui meshes.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/canvas_view.h"

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

namespace render {

// How far outside the canvas items still count as visible, screen points.
constexpr float CULL_MARGIN = 128.0f;
// Rotations up to this many radians still go through the GPU image pass.
constexpr float GPU_ROTATION_LIMIT = 0.0001f;

struct VisiblePlacement {
    int64_t id { 0 };
    ScreenRect bounds;
};

// The canvas rectangle grown by CULL_MARGIN on every side.
ScreenRect cull_rect(ScreenRect canvas_rect);

// Minimum of each at most the other's maximum on both axes: touching counts.
bool rects_meet(ScreenRect a, ScreenRect b);

// A placement that cannot be drawn (`canvas::placement_shown` is false):
// painting and culling skip it, so no NaN vertex or zero-sized quad is made.
bool is_degenerate(BoardItemWithAsset const& record);

// The axis-aligned box around the placement's rotated rectangle on screen.
ScreenRect placement_screen_bounds(ImagePlacement const& placement, ScreenRect canvas_rect, Point pan, float zoom);
ScreenRect placement_screen_bounds(BoardItemWithAsset const& record, ScreenRect canvas_rect, Point pan, float zoom);

// The placements whose bounds meet `cull`, in document order; degenerate ones
// are left out.
std::vector<VisiblePlacement> visible_placements(std::span<ImagePlacement const> placements, ScreenRect canvas_rect,
                                                 Point pan, float zoom, ScreenRect cull);

// Every placement in document order, then every annotation in list order.
std::vector<StackEntry> default_stack_order(std::span<ImagePlacement const> placements,
                                            std::span<Annotation const> annotations);

// Draws the board with `painter` (clipped to the canvas rectangle) and counts
// what it drew. Asks `ui` for the next frame while an animated placement is
// visible, at the moment its frame changes.
canvas::CanvasRenderStats paint_board(ImDrawList& painter, canvas::CanvasUi& ui, ScreenRect canvas_rect,
                                      CanvasDocument& document, GpuRenderState* gpu);

}  // namespace render
