/*
 * Paints what lies over the board's images or stands in for them: placeholder cards with a moving
 * shimmer, search and selection outlines, the crop frame and the annotation being drawn. The
 * painters read the document without changing it and append to an ImGui draw list, so the order of
 * calls decides what covers what. Board positions go through pan and zoom, while stroke widths and
 * margins are in screen points and keep their size at any zoom. The geometry of the shimmer, the
 * crop and covered cards is worked out in functions that need neither ImGui nor the document.
 */
#include "canvas_view/render/overlays.h"

#include "canvas/screen_mapping.h"
#include "canvas_view/render/annotations.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/outlines.h"

#include <imgui_internal.h>   // the white texel of the toolkit atlas, for plain-colour meshes

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace render {

namespace {

constexpr float CULL_MARGIN = 128.0f;
constexpr float SHIMMER_PERIOD_SECONDS = 1.8f;
constexpr ImU32 PLACEHOLDER_SHADOW = premultiplied(0, 0, 0, 120);
constexpr ImU32 PLACEHOLDER_BORDER = premultiplied(31, 31, 31, 31);
constexpr ImU32 DROP_COUNT_TEXT = IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);
constexpr ImU32 SHIMMER = premultiplied(40, 40, 40, 40);
constexpr ImU32 TRANSPARENT = IM_COL32(0, 0, 0, 0);
constexpr ImU32 SEARCH_HIGHLIGHT = IM_COL32(255, 215, 140, 255);
constexpr ImU32 SEARCH_FOCUS = IM_COL32(255, 170, 72, 255);
constexpr float GROUP_OUTLINE_MARGIN = 6.0f;

// Edges are inclusive, so rectangles that merely touch count as meeting.
bool meets(ScreenRect r, ScreenRect area) {
    return r.max_x >= area.min_x && r.max_y >= area.min_y && r.min_x <= area.max_x && r.min_y <= area.max_y;
}

// The card's x and y are its centre on the board, and half its size is scaled by the zoom: a width
// of 200 at zoom 0.5 reaches 50 points to either side.
ScreenRect card_rect(ScreenRect canvas_rect, CanvasDocument const& document, ImportPlaceholder const& card) {
    Point const centre = canvas::board_to_screen(canvas_rect, document.pan, document.zoom, { card.x, card.y });
    float const hw = document.zoom * card.width / 2;
    float const hh = document.zoom * card.height / 2;
    return { centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh };
}

// Two quads share the edge from vertex 1 to vertex 4. That edge has the shimmer colour and the
// outer edges are transparent, so interpolation makes a band that fades out to both sides.
void paint_shimmer(ImDrawList& painter, ScreenRect card, float phase) {
    auto const v = shimmer_band(card, phase);
    ImU32 const colors[6] = { TRANSPARENT, SHIMMER, TRANSPARENT, TRANSPARENT, SHIMMER, TRANSPARENT };
    static constexpr ImDrawIdx triangles[12] = { 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4 };
    // The band starts and ends its sweep outside the card, so it has to be clipped. Passing true
    // intersects with the current clip rectangle, which keeps it inside the canvas's own clipping
    // as well.
    painter.PushClipRect(ImVec2(card.min_x, card.min_y), ImVec2(card.max_x, card.max_y), true);
    ImVec2 const white_uv = painter._Data->TexUvWhitePixel;
    painter.PrimReserve(12, 6);
    // Read after `PrimReserve`, which may restart the index count for a new vertex offset, and
    // before the vertices are written, since each write advances it.
    ImDrawIdx const first = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
    for (int i = 0; i < 6; ++i) painter.PrimWriteVtx(to_im(v[i]), white_uv, colors[i]);
    for (ImDrawIdx index : triangles) painter.PrimWriteIdx(static_cast<ImDrawIdx>(first + index));
    painter.PopClipRect();
}

}  // namespace

// The position within the current sweep, from 0 up to 1. At 4.5 seconds, 4.5 / 1.8 = 2.5 gives
// 0.5. `fmod` keeps the sign of its input, so a negative time is shifted up by one: -0.25 becomes
// 0.75.
float shimmer_phase(double time_seconds) {
    float const phase = std::fmod(static_cast<float>(time_seconds) / SHIMMER_PERIOD_SECONDS, 1.0f);
    return phase < 0.0f ? phase + 1.0f : phase;
}

// Returns three points along the card's top edge, then three along its bottom edge moved left by
// the skew; `paint_shimmer` relies on this order. For a card 200 wide and 100 high at the origin,
// the band is 70 and the skew 25, so x runs from -95 to 270. At phase 0 the band's rightmost point
// is -60, and at phase 1 its leftmost is 210, both clear of the card.
std::array<Point, 6> shimmer_band(ScreenRect card, float phase) {
    float const band = std::max(0.35f * card.width(), 24.0f);
    float const half = band / 2;
    float const skew = 0.25f * card.height();
    float const start = card.min_x - band - skew;
    float const x = start + phase * (card.max_x + band - start);
    return { Point { x - half, card.min_y },        Point { x, card.min_y },
             Point { x + half, card.min_y },        Point { x - half - skew, card.max_y },
             Point { x - skew, card.max_y },        Point { x + half - skew, card.max_y } };
}

// Only the pointer is limited to the box; the press is used as given and has to lie inside for the
// crop to stay inside. With a box from 0 to 100, a press at (80, 80) and a pointer at (-20, 30),
// the crop spans 0 to 80 across and 30 to 80 down.
std::optional<ScreenRect> crop_rect_on_screen(ScreenRect box, Point press, Point pointer) {
    // `std::clamp` needs its upper bound to be no lower than its lower one, which the inner `max`
    // ensures for an inverted box.
    Point const q { std::clamp(pointer.x, box.min_x, std::max(box.min_x, box.max_x)),
                    std::clamp(pointer.y, box.min_y, std::max(box.min_y, box.max_y)) };
    ScreenRect const crop { std::min(press.x, q.x), std::min(press.y, q.y), std::max(press.x, q.x),
                            std::max(press.y, q.y) };
    // A press without movement, or a drag along one axis, has no area and gives no crop. The
    // negated test turns NaN away too.
    if (!(crop.width() > 0.0f && crop.height() > 0.0f)) return std::nullopt;
    return crop;
}

namespace {

// A drag of more files than get a card says how many more it holds, under
// the first card, which lies at the pointer.
void paint_drop_preview_count(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document) {
    // The list must not be empty because its first card is read below, and measuring text needs an
    // ImGui context.
    if (document.drop_preview_more == 0 || document.drop_preview.empty() || !ImGui::GetCurrentContext()) return;
    ScreenRect const first = card_rect(canvas_rect, document, document.drop_preview.front());
    std::string const text = fmt::format("+{} more", document.drop_preview_more);
    ImVec2 const size = ImGui::CalcTextSize(text.c_str());
    ImVec2 const at((first.min_x + first.max_x - size.x) * 0.5f, first.max_y + 8.0f);
    painter.AddRectFilled(ImVec2(at.x - 6.0f, at.y - 3.0f), ImVec2(at.x + size.x + 6.0f, at.y + size.y + 3.0f),
                          PLACEHOLDER_CARD, 4.0f);
    painter.AddText(at, DROP_COUNT_TEXT, text.c_str());
}

}  // namespace

// The result tells whether any card lies in or near the canvas, counting those hidden under
// others.
bool paint_import_placeholders(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document) {
    float const phase = shimmer_phase(ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0);
    ScreenRect const reach = grown(canvas_rect, CULL_MARGIN);
    std::vector<ScreenRect> cards;
    // The order of the lists is the paint order, so new item previews lie on top.
    // `hidden_under_later` depends on the same order.
    for (auto const* list : { &document.import_placeholders, &document.drop_preview, &document.new_item_preview })
        for (ImportPlaceholder const& placeholder : *list)
            if (ScreenRect const card = card_rect(canvas_rect, document, placeholder); meets(card, reach))
                cards.push_back(card);
    std::vector<bool> const hidden = hidden_under_later(cards);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (hidden[i]) continue;
        ScreenRect const card = cards[i];
        ScreenRect const shadow = grown(card, 2.0f);
        painter.AddRectFilled(ImVec2(shadow.min_x, shadow.min_y), ImVec2(shadow.max_x, shadow.max_y),
                              PLACEHOLDER_SHADOW);
        painter.AddRectFilled(ImVec2(card.min_x, card.min_y), ImVec2(card.max_x, card.max_y), PLACEHOLDER_CARD);
        outline_inside(painter, card, 1.0f, PLACEHOLDER_BORDER);
        if (card.width() > 1.0f && card.height() > 1.0f) paint_shimmer(painter, card, phase);
    }
    paint_drop_preview_count(painter, canvas_rect, document);
    return !cards.empty();
}

// A card is hidden when a single later card covers it whole; one covered by several cards jointly
// is still painted. Edges are compared inclusively, so of two equal rectangles the earlier is
// hidden and the later stays.
std::vector<bool> hidden_under_later(std::span<ScreenRect const> cards) {
    std::vector<bool> hidden(cards.size(), false);
    // Walking from the top down, only the cards not hidden themselves need
    // to be compared: whatever covers a hidden card covers what it covers.
    std::vector<ScreenRect> shown;
    // The test comes before the decrement, so the unsigned index reaches 0 without wrapping and an
    // empty list is never entered.
    for (std::size_t i = cards.size(); i-- > 0;) {
        ScreenRect const r = cards[i];
        hidden[i] = std::ranges::any_of(shown, [&](ScreenRect const& above) {
            return above.min_x <= r.min_x && above.min_y <= r.min_y && above.max_x >= r.max_x && above.max_y >= r.max_y;
        });
        if (!hidden[i]) shown.push_back(r);
    }
    return hidden;
}

void paint_image_overlay(ImDrawList& painter, CanvasDocument const& document, ImagePlacement const& placement,
                         ScreenRect screen_rect) {
    int64_t const id = placement.id();
    // The focus colour applies within the highlighted ids: a focused id missing from that list
    // gets no search outline.
    if (std::ranges::find(document.search_highlight_ids, id) != document.search_highlight_ids.end()) {
        bool const focused = document.search_focus_id == id;
        outline_outside(painter, grown(screen_rect, 2.0f), focused ? 3.0f : 2.0f,
                        focused ? SEARCH_FOCUS : SEARCH_HIGHLIGHT);
    }
    if (!document.is_placement_selected(id)) return;
    // The image's centre is the centre of its axis-aligned screen box.
    Point const centre = screen_rect.centre();
    // With an empty rectangle at the centre, no pan and the item moved to the board's origin, the
    // corners are laid out around the given screen box instead of the document's pan. The record
    // is a copy, so the document's item keeps its position.
    ScreenRect const around_origin { centre.x, centre.y, centre.x, centre.y };
    Point const pan { 0.0f, 0.0f };
    BoardItemWithAsset record = placement.record;
    record.item.x = 0.0f;
    record.item.y = 0.0f;
    auto const corners = canvas::placement_screen_corners(around_origin, pan, document.zoom, record);
    ImVec2 const path[4] = { to_im(corners[0]), to_im(corners[1]), to_im(corners[2]), to_im(corners[3]) };
    painter.AddPolyline(path, 4, CANVAS_OUTLINE, ImDrawFlags_Closed, 1.0f);
}

// Frames the selection as a group. Images alone need at least two, as a single one is already
// outlined by `paint_image_overlay`. Any selected annotation is enough, except a textbox selected
// by itself; a textbox together with one image is framed.
void paint_selection_bounds(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document) {
    std::size_t const annotations = document.selected_annotations.size();
    std::size_t const images = document.selected_placements.size();
    bool draw = false;
    if (annotations > 0) {
        draw = true;
        if (annotations == 1 && images == 0) {
            int64_t const id = document.selected_annotations.front();
            auto it = std::find_if(document.annotations.begin(), document.annotations.end(),
                                   [id](Annotation const& a) { return a.id == id; });
            if (it != document.annotations.end() && it->kind == AnnotationKind::Textbox) draw = false;
        }
    } else {
        draw = images >= 2;
    }
    if (!draw) return;
    auto const bounds = document.selection_screen_bounds(canvas_rect);
    if (!bounds) return;
    outline_outside(painter, grown(*bounds, GROUP_OUTLINE_MARGIN), 1.0f, CANVAS_OUTLINE);
}

void paint_crop_overlay(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document) {
    if (!document.crop_drag) return;
    CropDrag const& drag = *document.crop_drag;
    auto it = std::find_if(document.placements.begin(), document.placements.end(),
                           [&](ImagePlacement const& p) { return p.id() == drag.placement_id; });
    if (it == document.placements.end()) return;
    auto const corners = canvas::placement_screen_corners(canvas_rect, document.pan, document.zoom, it->record);
    ScreenRect const box = canvas::bounds_of(corners);
    // The drag's points are used directly as screen points, and a turned image is cropped against
    // its axis-aligned bounds. Until the drag has an area, neither outline is painted.
    auto const crop = crop_rect_on_screen(box, drag.start, drag.current);
    if (!crop) return;
    outline_outside(painter, box, 1.0f, CANVAS_OUTLINE);
    outline_outside(painter, *crop, 1.0f, CANVAS_OUTLINE);
}

void paint_draft_annotation(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document) {
    Draft const& draft = document.draft;
    // A draft holds board points, unlike the crop drag, so it is mapped at each paint and follows
    // pan and zoom.
    auto to_screen = [&](Point p) { return canvas::board_to_screen(canvas_rect, document.pan, document.zoom, p); };
    Stroke const stroke { 1.0f, CANVAS_OUTLINE };
    switch (draft.tool) {
    case CanvasTool::None: return;
    case CanvasTool::Line: painter.AddLine(to_im(to_screen(draft.start)), to_im(to_screen(draft.end)), stroke.color, 1.0f); return;
    case CanvasTool::Arrow: paint_arrow(painter, to_screen(draft.start), to_screen(draft.end), stroke); return;
    case CanvasTool::Textbox: {
        BoardRect const r = textbox_board_rect(draft.start, draft.end);
        Point const lo = to_screen({ r.min_x, r.min_y });
        Point const hi = to_screen({ r.max_x, r.max_y });
        outline_outside(painter, { lo.x, lo.y, hi.x, hi.y }, 1.0f, CANVAS_OUTLINE, TEXTBOX_CORNER_RADIUS);
        return;
    }
    }
}

}  // namespace render
