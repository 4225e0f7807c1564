// The records board painting hands the GPU image pass: one quad per image,
// and the runs of consecutive quads that share one preview texture.
#pragma once

#include "canvas/canvas.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace render {

// One image quad, 32 bytes: four pairs of 32-bit floats that the instance
// attributes read at byte offsets 0, 8, 16 and 24. Corners are in the
// normalised device coordinates of the canvas rectangle (x right, y up,
// -1..1), so the pass can set its viewport to that rectangle.
struct ImageInstance {
    std::array<float, 2> min_ndc;  // bottom-left corner
    std::array<float, 2> max_ndc;  // top-right corner
    std::array<float, 2> min_uv;   // texture coordinate at the bottom-left corner: (0, 1) draws upright
    std::array<float, 2> max_uv;   // texture coordinate at the top-right corner: (1, 0) draws upright
};
static_assert(sizeof(ImageInstance) == 32);
static_assert(offsetof(ImageInstance, max_ndc) == 8 && offsetof(ImageInstance, min_uv) == 16 &&
              offsetof(ImageInstance, max_uv) == 24);

// Instances [start, end) drawn with one texture in one draw call. The
// reference keeps the texture alive until the frame that draws it has been
// rendered. Runs cover the instance list in order, without gaps or overlaps.
struct ImageBatch {
    std::shared_ptr<PreviewTexture const> texture;
    uint32_t start { 0 };
    uint32_t end { 0 };
};

// The quad that covers `screen_bounds` (screen points, y down) drawn upright,
// in the normalised coordinates of `canvas_rect`. A canvas side of zero
// length is taken as 1 point, so nothing divides by zero.
ImageInstance make_image_instance(ScreenRect canvas_rect, ScreenRect screen_bounds);

// Runs of consecutive instances whose textures share a toolkit texture id,
// given each instance's texture in draw order. Each run holds the texture of
// its first instance.
std::vector<ImageBatch> group_image_batches(std::span<std::shared_ptr<PreviewTexture const> const> textures);

}  // namespace render
