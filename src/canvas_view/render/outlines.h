// Rectangle outlines placed exactly: the toolkit strokes a rectangle half a
// point inside its edges and centres the stroke there, so an outline meant to
// lie outside or inside an edge is moved to its centre line first.
#pragma once

#include "canvas/geometry.h"

#include <imgui.h>

namespace render {

// A stroke of `width` whose inner side runs along the rectangle's edge; the
// corner radius is that of the edge.
void outline_outside(ImDrawList& painter, ScreenRect rect, float width, ImU32 color, float corner_radius = 0.0f);

// A stroke of `width` whose outer side runs along the rectangle's edge.
void outline_inside(ImDrawList& painter, ScreenRect rect, float width, ImU32 color, float corner_radius = 0.0f);

// The rectangle grown by `by` on every side (shrunk when negative).
ScreenRect grown(ScreenRect rect, float by);

}  // namespace render
