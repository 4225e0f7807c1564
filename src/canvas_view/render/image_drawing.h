// Images drawn without the GPU image pass: rotated, animated and stack-path
// images as textured ImGui quads, and SVG images rasterised at the size they
// are shown at.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/canvas_view.h"

#include <imgui.h>

namespace render {

// The placement as one textured quad turned by its rotation, untinted.
// Managed and Shared textures only; Owned ones draw nothing here. A managed
// texture is asked for the size the quad covers in physical pixels.
void paint_image_mesh(ImDrawList& painter, CanvasDocument const& document, ScreenRect canvas_rect,
                      ImagePlacement const& placement, float pixels_per_point);

// An Owned (SVG) placement rasterised at the pixel size of `screen_rect` and
// drawn axis-aligned over it; the placement's rotation is not applied.
void paint_image_via_loader(ImDrawList& painter, canvas::CanvasUi& ui, ImagePlacement const& placement,
                            ScreenRect screen_rect);

}  // namespace render
