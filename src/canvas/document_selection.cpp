// The two selections, their bounds on the board and on screen, and moving the
// camera so that the selection fills the view.
#include "canvas/board_range.h"
#include "canvas/document.h"
#include "canvas/screen_mapping.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the selection as two id lists, one for placements and one for annotations, and derives
// rectangles from them on demand. Each method that changes the lists first ends a textbox edit,
// then edits the lists, then drops the gestures in progress. The bounds walk the document's items
// and test each id against the lists, so an id without an item adds nothing and a repeated id
// counts once. Focusing takes the board bounds and turns them into a zoom and then a pan.
bool contains(std::span<int64_t const> ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Ids keep the order in which they were first added; a repeat leaves the list as it is.
void append_unique(std::vector<int64_t>& ids, int64_t id) {
    if (!contains(ids, id)) ids.push_back(id);
}

// Zero and negative scales are raised to 0.01 as well, so a size computed from the result never
// turns negative and swaps the edges of a rectangle.
float displayed_scale(float scale) {
    return std::fmax(scale, 0.01f);   // a scale that is not a number shows as 0.01
}

// The first rectangle is taken whole instead of being merged with a zero one, which would pull the
// board's origin into the bounds: 10..20 would become 0..20.
void unite(std::optional<BoardRect>& bounds, BoardRect const& r) {
    if (!bounds) {
        bounds = r;
        return;
    }
    bounds->min_x = std::min(bounds->min_x, r.min_x);
    bounds->min_y = std::min(bounds->min_y, r.min_y);
    bounds->max_x = std::max(bounds->max_x, r.max_x);
    bounds->max_y = std::max(bounds->max_y, r.max_y);
}

// Corners in any order; a textbox is raised to its least size.
BoardRect annotation_board_rect(Annotation const& a) {
    Point const start { a.start_x, a.start_y };
    Point const end { a.end_x, a.end_y };
    if (a.kind == AnnotationKind::Textbox) return textbox_board_rect(start, end);
    return { std::min(start.x, end.x), std::min(start.y, end.y), std::max(start.x, end.x), std::max(start.y, end.y) };
}

}  // namespace

// Gestures begun on the previous selection must not go on with the new one, so the methods that
// change the selection call this last.
void CanvasDocument::reset_selection_gestures() {
    transform_drag = {};
    drag = {};
    annotation_move.reset();
}

bool CanvasDocument::is_placement_selected(int64_t id) const {
    return contains(selected_placements, id);
}

bool CanvasDocument::is_annotation_selected(int64_t id) const {
    return contains(selected_annotations, id);
}

// The id is stored without a lookup, unlike in `select_placements`, which drops ids that have no
// placement.
void CanvasDocument::select_single_placement(int64_t id) {
    end_textbox_edit();
    selected_placements = { id };
    selected_annotations.clear();
    reset_selection_gestures();
}

// Selected annotations stay selected. An id already in the list changes nothing there, yet the
// textbox edit still ends and the gestures are still reset.
void CanvasDocument::add_placement_to_selection(int64_t id) {
    end_textbox_edit();
    append_unique(selected_placements, id);
    reset_selection_gestures();
}

void CanvasDocument::add_annotation_to_selection(int64_t id) {
    end_textbox_edit();
    append_unique(selected_annotations, id);
    reset_selection_gestures();
}

void CanvasDocument::select_placements(std::span<int64_t const> ids_in) {
    // Copied first because the span may view `selected_placements` itself, which is cleared before
    // the ids are read.
    std::vector<int64_t> const ids(ids_in.begin(), ids_in.end());
    end_textbox_edit();
    selected_placements.clear();
    for (int64_t id : ids) {
        if (find_placement(id)) selected_placements.push_back(id);
    }
    selected_annotations.clear();
    reset_selection_gestures();
}

void CanvasDocument::set_selection(std::span<int64_t const> placement_ids_in,
                                   std::span<int64_t const> annotation_ids_in) {
    // Both lists are copied before anything changes, since a caller may pass the document's own
    // selections.
    std::vector<int64_t> const placement_ids(placement_ids_in.begin(), placement_ids_in.end());
    std::vector<int64_t> const annotation_ids(annotation_ids_in.begin(), annotation_ids_in.end());
    // Ending the edit may remove a blank textbox; it must not be selected.
    end_textbox_edit();
    selected_placements.clear();
    for (int64_t id : placement_ids) {
        if (find_placement(id)) selected_placements.push_back(id);
    }
    selected_annotations.clear();
    for (int64_t id : annotation_ids) {
        if (find_annotation(id)) selected_annotations.push_back(id);
    }
    reset_selection_gestures();
}

// The ids are gathered while a textbox may still be in edit; if ending that edit removes it, the
// lookup in `set_selection` drops its id.
void CanvasDocument::select_all() {
    std::vector<int64_t> placement_ids;
    for (auto const& p : placements) placement_ids.push_back(p.id());
    std::vector<int64_t> annotation_ids;
    for (auto const& a : annotations) annotation_ids.push_back(a.id);
    set_selection(placement_ids, annotation_ids);
}

void CanvasDocument::clear_selection() {
    end_textbox_edit();
    selected_placements.clear();
    selected_annotations.clear();
    reset_selection_gestures();
}

// A placement's position is its centre, so half the scaled size goes to each side: 200 x 100
// pixels at scale 0.5 around (10, 20) span -40..60 by -5..45. None when no selected id has an
// item.
std::optional<BoardRect> CanvasDocument::selection_bounds() const {
    std::optional<BoardRect> bounds;
    for (auto const& p : placements) {
        if (!contains(selected_placements, p.id())) continue;
        float const s = displayed_scale(p.record.item.scale);
        float const half_w = static_cast<float>(p.record.asset.width) * s / 2;
        float const half_h = static_cast<float>(p.record.asset.height) * s / 2;
        unite(bounds, { p.record.item.x - half_w, p.record.item.y - half_h, p.record.item.x + half_w,
                        p.record.item.y + half_h });
    }
    for (auto const& a : annotations) {
        if (contains(selected_annotations, a.id)) unite(bounds, annotation_board_rect(a));
    }
    return bounds;
}

std::optional<ScreenRect> CanvasDocument::selection_screen_bounds(ScreenRect canvas_rect) const {
    std::optional<ScreenRect> bounds;
    for (auto const& p : placements) {
        if (!contains(selected_placements, p.id())) continue;
        auto const corners = canvas::placement_screen_corners(canvas_rect, pan, zoom, p.record);
        unite(bounds, canvas::bounds_of(corners));
    }
    for (auto const& a : annotations) {
        if (contains(selected_annotations, a.id)) unite(bounds, interaction::annotation_screen_bounds(*this, canvas_rect, a));
    }
    return bounds;
}

// With nothing to focus on, the answer is false and the camera stays as it was.
bool CanvasDocument::focus_selection(ScreenRect canvas_rect, ScreenRect visible_rect) {
    auto bounds = selection_bounds();
    if (!bounds) return false;
    // A margin of 48 points on every side.
    float const available_w = std::max(visible_rect.width() - 96.0f, 1.0f);
    // The floor of 1 keeps the fit positive when the view is smaller than its margins.
    float const available_h = std::max(visible_rect.height() - 96.0f, 1.0f);
    // A level or upright line has no extent on one axis; counting it as 1 avoids a division by
    // zero.
    float const selection_w = std::max(bounds->width(), 1.0f);
    float const selection_h = std::max(bounds->height(), 1.0f);
    // The smaller ratio lets both axes fit: 800 x 600 available for a 400 x 200 selection gives 2
    // and 3, so 2 is used.
    float const fit = std::min(available_w / selection_w, available_h / selection_h);
    zoom = canvas::clamp_zoom(fit);
    Point const v = visible_rect.centre();
    Point const c = canvas_rect.centre();
    Point const b = bounds->centre();
    // Solves screen = canvas centre + pan + zoom * board for the pan that puts the selection's
    // centre at the view's. With v.x 500, c.x 400, zoom 2 and b.x 30 the pan is 40. It needs the
    // clamped zoom, so `zoom` is set before.
    pan = canvas::clamp_pan({ v.x - c.x - zoom * b.x, v.y - c.y - zoom * b.y }, zoom);
    return true;
}

namespace document {

// The rectangles follow the order of the document's placements, not that of the selection; each
// holds the centre and the full displayed size.
std::vector<PlacementRect> selected_placement_rects(CanvasDocument const& doc) {
    std::vector<PlacementRect> rects;
    for (auto const& p : doc.placements) {
        if (!contains(doc.selected_placements, p.id())) continue;
        float const s = displayed_scale(p.record.item.scale);
        rects.push_back({ p.id(), p.record.item.x, p.record.item.y, static_cast<float>(p.record.asset.width) * s,
                          static_cast<float>(p.record.asset.height) * s });
    }
    return rects;
}

// `a` is kept as given and `b` adds only what is new: {3, 1} and {1, 2} give {3, 1, 2}.
std::vector<int64_t> merge_id_lists(std::span<int64_t const> a, std::span<int64_t const> b) {
    std::vector<int64_t> merged(a.begin(), a.end());
    for (int64_t id : b) append_unique(merged, id);
    return merged;
}

}  // namespace document

namespace interaction {

ScreenRect annotation_screen_bounds(CanvasDocument const& doc, ScreenRect canvas_rect, Annotation const& a) {
    Point const c = canvas_rect.centre();
    auto to_screen = [&](float x, float y) {
        return Point { c.x + doc.pan.x + doc.zoom * x, c.y + doc.pan.y + doc.zoom * y };
    };
    if (a.kind == AnnotationKind::Textbox) {
        // The least size is applied in board units before mapping, so it grows and shrinks with
        // the zoom.
        BoardRect const r = annotation_board_rect(a);
        Point const lo = to_screen(r.min_x, r.min_y);
        Point const hi = to_screen(r.max_x, r.max_y);
        return { std::min(lo.x, hi.x), std::min(lo.y, hi.y), std::max(lo.x, hi.x), std::max(lo.y, hi.y) };
    }
    Point const s = to_screen(a.start_x, a.start_y);
    Point const e = to_screen(a.end_x, a.end_y);
    // The margin of 10 is added after mapping and so stays the same at every zoom; a level line
    // still gets a box 20 high.
    return { std::min(s.x, e.x) - 10.0f, std::min(s.y, e.y) - 10.0f, std::max(s.x, e.x) + 10.0f,
             std::max(s.y, e.y) + 10.0f };
}

}  // namespace interaction
