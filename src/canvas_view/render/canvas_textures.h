// Textures the canvas makes from RGBA pixels on the main thread: previews
// that arrived without a worker texture, and animated images whose frames
// are written into the same texture as they play.
#pragma once

#include "canvas/texture.h"

#include <functional>
#include <memory>

namespace render {

// Textures in the current GL context: linear filtering, clamped edges, one
// mip level, straight alpha (ImGui's renderer blends straight alpha). A
// dropped texture's name goes to `release`, which must delete it only after
// the frame that last drew it has been rendered, never at once: the frame's
// draw list may still name it.
std::unique_ptr<TextureMaker> make_gl_texture_maker(std::function<void(uint64_t)> release);

// A new GL texture name, bound, with the canvas's sampling: linear, clamped
// edges, one mip level (a mipmap filter without mipmaps samples black).
uint32_t bind_new_canvas_texture();

}  // namespace render
