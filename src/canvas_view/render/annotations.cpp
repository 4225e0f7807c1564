#include "canvas_view/render/annotations.h"

#include "canvas/screen_mapping.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/outlines.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr float TEXTBOX_CORNER_RADIUS = 8.0f;
constexpr float TEXTBOX_PADDING = 8.0f;
constexpr ImU32 TEXTBOX_BACKGROUND_HIGHLIGHTED = premultiplied(10, 10, 10, 184);
constexpr ImU32 TEXTBOX_BACKGROUND = premultiplied(10, 10, 10, 112);

ImVec2 im(Point p) { return ImVec2(p.x, p.y); }

bool contains(std::vector<int64_t> const& ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

float pixels_per_point() {
    return ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
}

void paint_textbox(ImDrawList& painter, AnnotationFonts& fonts, ScreenRect canvas_rect, CanvasDocument& document,
                   Annotation const& textbox, bool selected, bool edited, Stroke stroke) {
    ScreenRect const rect = interaction::annotation_screen_bounds(document, canvas_rect, textbox);
    if (textbox.background_enabled) {
        ImU32 const fill = selected || edited ? TEXTBOX_BACKGROUND_HIGHLIGHTED : TEXTBOX_BACKGROUND;
        painter.AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), fill,
                              TEXTBOX_CORNER_RADIUS);
    }
    if (selected || edited) outline_outside(painter, rect, stroke.width, stroke.color, TEXTBOX_CORNER_RADIUS);
    // The inline editor draws the text of the textbox being edited.
    if (edited || document::is_blank(textbox.text)) return;
    ScreenRect const inner = textbox_inner_rect(rect);
    TextLayoutEntry const entry = document.text_layout(fonts, textbox.id, textbox.text, textbox.text_size,
                                                       textbox.color, inner.width(), document.zoom);
    if (entry.text) fonts.draw_text(painter, *entry.text, { inner.min_x, inner.min_y }, inner, pixels_per_point());
}

}  // namespace

ScreenRect textbox_inner_rect(ScreenRect rect) {
    auto axis = [](float lo, float hi, float& inner_lo, float& inner_hi) {
        inner_lo = std::min(lo + TEXTBOX_PADDING, hi);
        float const size = std::min(std::max(hi - inner_lo, 0.0f), std::max(hi - lo - 2 * TEXTBOX_PADDING, 0.0f));
        inner_hi = inner_lo + size;
    };
    ScreenRect inner;
    axis(rect.min_x, rect.max_x, inner.min_x, inner.max_x);
    axis(rect.min_y, rect.max_y, inner.min_y, inner.max_y);
    return inner;
}

void paint_arrow(ImDrawList& painter, Point start, Point end, Stroke stroke) {
    painter.AddLine(im(start), im(end), stroke.color, stroke.width);
    float const dx = end.x - start.x;
    float const dy = end.y - start.y;
    float const length = std::hypot(dx, dy);
    if (!(length > 1.0f)) return;
    Point const u { dx / length, dy / length };
    float const head = 2.0f * stroke.width + 8.0f;
    float const spread = head / 2.0f;
    Point const base { end.x - head * u.x, end.y - head * u.y };
    Point const n { -u.y, u.x };
    painter.AddLine(im(end), ImVec2(base.x + spread * n.x, base.y + spread * n.y), stroke.color, stroke.width);
    painter.AddLine(im(end), ImVec2(base.x - spread * n.x, base.y - spread * n.y), stroke.color, stroke.width);
}

void paint_annotation(ImDrawList& painter, AnnotationFonts& fonts, ScreenRect canvas_rect, CanvasDocument& document,
                      Annotation const& annotation) {
    bool const selected = contains(document.selected_annotations, annotation.id);
    bool const edited = document.editing_textbox_id == annotation.id;
    Stroke const stroke = annotation_stroke(annotation, selected || edited);
    Point const start = canvas::board_to_screen(canvas_rect, document.pan, document.zoom,
                                                { annotation.start_x, annotation.start_y });
    Point const end = canvas::board_to_screen(canvas_rect, document.pan, document.zoom,
                                              { annotation.end_x, annotation.end_y });
    switch (annotation.kind) {
    case AnnotationKind::Line: painter.AddLine(im(start), im(end), stroke.color, stroke.width); break;
    case AnnotationKind::Arrow: paint_arrow(painter, start, end, stroke); break;
    case AnnotationKind::Textbox:
        paint_textbox(painter, fonts, canvas_rect, document, annotation, selected, edited, stroke);
        break;
    }
}

}  // namespace render
