// The style tables behind the annotation enums: palette colours, stroke
// widths and text sizes. The annotation painting, the style toolbars and the
// textbox editor all read these.
#pragma once

#include "storage/records.h"

#include <imgui.h>

namespace render {

// The colour of a palette entry, opaque.
ImU32 annotation_color(AnnotationColor color);

// Line width in screen points, the same at every zoom: 2, 4, 6.
float stroke_width(StrokeWidth width);

// Text size in points at zoom 1: 16, just above 20, just above 40, 64.
float text_size(TextSize size);

// The width and colour of a line, arrow or outline.
struct Stroke {
    float width { 1 };
    ImU32 color { IM_COL32_WHITE };
};

// The stroke of an annotation: its palette colour at alpha 255 when it is
// selected or being edited, 220 otherwise (blended as premultiplied).
Stroke annotation_stroke(Annotation const& annotation, bool highlighted);

}  // namespace render
