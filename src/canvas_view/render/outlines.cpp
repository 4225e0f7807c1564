/*
 * Strokes rectangle outlines beside an edge by first moving the path to the middle of the stroke.
 */
#include "canvas_view/render/outlines.h"

#include <algorithm>

namespace render {

namespace {

// The toolkit draws AddRect's path through min + 0.5 and max - 0.5.
void stroke_centred(ImDrawList& painter, ScreenRect centre_line, float width, ImU32 color, float corner_radius) {
    // Growing by 0.5 cancels that inset, so the stroke is centred on `centre_line` itself.
    ScreenRect const path = grown(centre_line, 0.5f);
    painter.AddRect(ImVec2(path.min_x, path.min_y), ImVec2(path.max_x, path.max_y), color,
                    std::max(corner_radius, 0.0f), 0, width);
}

}  // namespace

ScreenRect grown(ScreenRect rect, float by) {
    return { rect.min_x - by, rect.min_y - by, rect.max_x + by, rect.max_y + by };
}

void outline_outside(ImDrawList& painter, ScreenRect rect, float width, ImU32 color, float corner_radius) {
    // For a left edge at 10 and width 2, the centre line is at 9 and the stroke covers 8 to 10. A
    // zero radius stays square.
    stroke_centred(painter, grown(rect, width / 2), width, color, corner_radius > 0 ? corner_radius + width / 2 : 0.0f);
}

void outline_inside(ImDrawList& painter, ScreenRect rect, float width, ImU32 color, float corner_radius) {
    // A radius below half the width turns negative here, and `stroke_centred` raises it to zero.
    stroke_centred(painter, grown(rect, -width / 2), width, color, corner_radius > 0 ? corner_radius - width / 2 : 0.0f);
}

}  // namespace render
