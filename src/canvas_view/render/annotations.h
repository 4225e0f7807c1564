// Drawing of lines, arrows and textboxes on the canvas painter.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/annotation_text.h"

#include <imgui.h>

namespace render {

// Draws one annotation at the document's camera: a line, an arrow, or a
// textbox with its background, outline (selected or edited) and text (not
// while edited: the inline editor draws it). Text layouts come from, and go
// into, the document's text-layout cache.
void paint_annotation(ImDrawList& painter, AnnotationFonts& fonts, ScreenRect canvas_rect, CanvasDocument& document,
                      Annotation const& annotation);

// A shaft from `start` to `end` and, when it is longer than 1 point, a head of
// two segments 2 × width + 8 points long and as wide at its base.
void paint_arrow(ImDrawList& painter, Point start, Point end, Stroke stroke);

// The textbox's inner rectangle: shrunk by 8 points on every side, collapsed
// to zero size instead of inverting.
ScreenRect textbox_inner_rect(ScreenRect rect);

}  // namespace render
