/*
 * Draws one annotation straight into an ImGui draw list, where a later call covers an earlier one.
 * paint_annotation works out the selection state and stroke, maps both end points through the
 * document's pan and zoom, and hands over to a line, an arrow or a textbox. A textbox is more than
 * a drawing step: fetching its layout goes through the document's cache, and the box stored in the
 * document may grow to fit its text. That is why the document is passed as mutable.
 */
#include "canvas_view/render/annotations.h"

#include "canvas/screen_mapping.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/outlines.h"
#include "canvas_view/render/textbox_editor.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace render {

namespace {

constexpr float TEXTBOX_PADDING = 8.0f;
constexpr ImU32 TEXTBOX_BACKGROUND_HIGHLIGHTED = premultiplied(10, 10, 10, 184);
constexpr ImU32 TEXTBOX_BACKGROUND = premultiplied(10, 10, 10, 112);

// Framebuffer pixels per point, read from the horizontal scale only. Without an ImGui context it
// is 1, because GetIO needs a current context.
float pixels_per_point() {
    return ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
}

// The order matters: the layout comes first because it may enlarge the box, then background,
// outline and text are drawn from the final rectangle. Blank text skips the layout but still gets
// its background and outline.
void paint_textbox(ImDrawList& painter, AnnotationFonts& fonts, ScreenRect canvas_rect, CanvasDocument& document,
                   Annotation const& textbox, bool selected, bool edited, Stroke stroke) {
    ScreenRect rect = interaction::annotation_screen_bounds(document, canvas_rect, textbox);
    // The inline editor draws the text of the textbox being edited.
    bool const draws_text = !edited && !support::utf8::is_blank(textbox.text);
    TextLayoutEntry entry;
    if (draws_text) {
        entry = document.text_layout(fonts, textbox.id, textbox.text, textbox.text_size, textbox.color,
                                     textbox_inner_rect(rect).width(), document.zoom);
        // A box lower than its wrapped text (stored so, or wrapped into more
        // rows at this zoom) grows to hold it, as it does while typing.
        Annotation const* first = document.annotations.data();
        Annotation const* last = first + document.annotations.size();
        // The caller may pass an annotation that is not an element of the document's list, and
        // then the pointer difference below would be meaningless. std::less gives a total order
        // even for unrelated pointers, which the plain operators do not promise.
        bool const in_document = !std::less<> {}(&textbox, first) && std::less<> {}(&textbox, last);
        if (in_document && grow_textbox_to_text(document, static_cast<std::size_t>(&textbox - first), entry.height))
            rect = interaction::annotation_screen_bounds(document, canvas_rect, textbox);
    }
    if (textbox.background_enabled) {
        ImU32 const fill = selected || edited ? TEXTBOX_BACKGROUND_HIGHLIGHTED : TEXTBOX_BACKGROUND;
        painter.AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), fill,
                              TEXTBOX_CORNER_RADIUS);
    }
    if (selected || edited) outline_outside(painter, rect, stroke.width, stroke.color, TEXTBOX_CORNER_RADIUS);
    if (!draws_text) return;
    // Taken again from `rect`, which may have grown since the layout. It gives the text its origin
    // and also clips it.
    ScreenRect const inner = textbox_inner_rect(rect);
    if (entry.text) fonts.draw_text(painter, *entry.text, { inner.min_x, inner.min_y }, inner, pixels_per_point());
}

}  // namespace

ScreenRect textbox_inner_rect(ScreenRect rect) {
    // Insets one axis. For 0..100 the start is 8 and the size min(92, 84) = 84, giving 8..92. For
    // 0..10 the start is 8 and the size min(2, 0) = 0, so the result is 8..8 and never inverts.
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

std::optional<std::array<Point, 2>> arrow_head(Point start, Point end, float width) {
    float const dx = end.x - start.x;
    float const dy = end.y - start.y;
    float const length = std::hypot(dx, dy);
    // Written as a negated comparison so that a length that is not a number is refused as well. It
    // also keeps the divisions below away from zero.
    if (!(length > 1.0f)) return std::nullopt;
    Point const u { dx / length, dy / length };
    // With width 2 the head is 12 long and spreads 6 to either side. An arrow from (0, 0) to (100,
    // 0) then has its base at (88, 0), and the corners returned are (88, 6) and (88, -6).
    float const head = 2.0f * width + 8.0f;
    float const spread = head / 2.0f;
    Point const base { end.x - head * u.x, end.y - head * u.y };
    Point const n { -u.y, u.x };
    return std::array { Point { base.x + spread * n.x, base.y + spread * n.y },
                        Point { base.x - spread * n.x, base.y - spread * n.y } };
}

void paint_arrow(ImDrawList& painter, Point start, Point end, Stroke stroke) {
    painter.AddLine(to_im(start), to_im(end), stroke.color, stroke.width);
    auto const head = arrow_head(start, end, stroke.width);
    if (!head) return;
    // Both strokes start at the tip, so the head stays open at its base.
    for (Point const& side : *head) painter.AddLine(to_im(end), to_im(side), stroke.color, stroke.width);
}

void paint_annotation(ImDrawList& painter, AnnotationFonts& fonts, ScreenRect canvas_rect, CanvasDocument& document,
                      Annotation const& annotation) {
    bool const selected = document.is_annotation_selected(annotation.id);
    bool const edited = document.editing_textbox_id == annotation.id;
    Stroke const stroke = annotation_stroke(annotation, selected || edited);
    Point const start = canvas::board_to_screen(canvas_rect, document.pan, document.zoom,
                                                { annotation.start_x, annotation.start_y });
    Point const end = canvas::board_to_screen(canvas_rect, document.pan, document.zoom,
                                              { annotation.end_x, annotation.end_y });
    switch (annotation.kind) {
    case AnnotationKind::Line: painter.AddLine(to_im(start), to_im(end), stroke.color, stroke.width); break;
    case AnnotationKind::Arrow: paint_arrow(painter, start, end, stroke); break;
    case AnnotationKind::Textbox:
        paint_textbox(painter, fonts, canvas_rect, document, annotation, selected, edited, stroke);
        break;
    }
}

}  // namespace render
