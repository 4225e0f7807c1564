/*
 * Works out what lies under a screen point or inside a screen rectangle. Board items are mapped to
 * the screen with the document's pan and zoom and compared there, which keeps the reach of handles
 * and lines the same at each zoom. For a press, the draw order is walked from its end, and each
 * entry is looked up by id and tested as a rotated image or as an annotation. The handle tests
 * then tell which part of one chosen item the pointer is on. Results that are pointers lead into
 * the document's own lists, so they hold only until that list changes.
 */
#include "canvas_view/interaction/hit_test.h"

#include "canvas/screen_mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace interaction {

namespace {

// Compared with a squared length, so a line shorter than about 0.00035 screen points counts as a
// single point.
constexpr float EPSILON = std::numeric_limits<float>::epsilon();

// Edges count: spans 0 to 10 and 10 to 20 meet. A rectangle without area, such as a marquee that
// has not grown yet, can therefore still meet the item it lies on.
bool rects_meet(ScreenRect const& r, ScreenRect const& b) {
    return r.max_x >= b.min_x && b.max_x >= r.min_x && r.max_y >= b.min_y && b.max_y >= r.min_y;
}

}  // namespace

ImagePlacement const* placement_by_id(CanvasDocument const& document, int64_t id) {
    auto it = std::find_if(document.placements.begin(), document.placements.end(),
                           [&](ImagePlacement const& p) { return p.id() == id; });
    return it == document.placements.end() ? nullptr : &*it;
}

ImagePlacement* placement_by_id(CanvasDocument& document, int64_t id) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is allowed because the caller's document is not const.
    return const_cast<ImagePlacement*>(placement_by_id(std::as_const(document), id));
}

Annotation const* annotation_by_id(CanvasDocument const& document, int64_t id) {
    auto it = std::find_if(document.annotations.begin(), document.annotations.end(),
                           [&](Annotation const& a) { return a.id == id; });
    return it == document.annotations.end() ? nullptr : &*it;
}

Annotation* annotation_by_id(CanvasDocument& document, int64_t id) {
    return const_cast<Annotation*>(annotation_by_id(std::as_const(document), id));
}

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

ScreenRect rect_between(Point a, Point b) {
    return { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) };
}

bool rect_contains(ScreenRect const& r, Point p) {
    return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y;
}

// Inverse of world_to_screen; the zoom must not be zero. With the canvas centre at (400, 300), pan
// (20, 0) and zoom 2, screen point (520, 300) gives board point (50, 0).
Point screen_to_world(CanvasDocument const& document, Point screen, ScreenRect canvas_rect) {
    Point const c = canvas_rect.centre();
    return { (screen.x - c.x - document.pan.x) / document.zoom, (screen.y - c.y - document.pan.y) / document.zoom };
}

Point world_to_screen(CanvasDocument const& document, Point board, ScreenRect canvas_rect) {
    return canvas::board_to_screen(canvas_rect, document.pan, document.zoom, board);
}

ScreenRect placement_screen_bounds(CanvasDocument const& document, ScreenRect canvas_rect,
                                   ImagePlacement const& placement) {
    auto const corners = canvas::placement_screen_corners(canvas_rect, document.pan, document.zoom, placement.record);
    return canvas::bounds_of(corners);
}

// Turns the pointer's offset from the centre back by the image's rotation, then compares it with
// the unrotated half sides. For a 200 × 100 image at scale 1 and zoom 1, turned by 90 degrees, a
// pointer 80 points below the centre becomes 80 along the width, within 100, and hits; unturned,
// it would exceed the half height of 50.
bool placement_contains(CanvasDocument const& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                        Point screen) {
    if (!canvas::placement_shown(placement.record)) return false;
    auto const& item = placement.record.item;
    // A scale below 0.01 is tested as 0.01, and so is NaN, because fmax returns its other operand.
    // The half sides thus never turn negative.
    float const scale = std::fmax(item.scale, 0.01f);
    float const hx = static_cast<float>(placement.record.asset.width) * scale * document.zoom * 0.5f;
    float const hy = static_cast<float>(placement.record.asset.height) * scale * document.zoom * 0.5f;
    Point const centre = world_to_screen(document, { item.x, item.y }, canvas_rect);
    float const dx = screen.x - centre.x;
    float const dy = screen.y - centre.y;
    float const cos_r = std::cos(item.rotation);
    float const sin_r = std::sin(item.rotation);
    return std::fabs(cos_r * dx + sin_r * dy) <= hx && std::fabs(cos_r * dy - sin_r * dx) <= hy;
}

namespace {

// Where each id first appears in a list; built for long lists, so that a
// walk down the stack does not scan the list per entry.
template <class T, class IdOf>
class FirstById {
public:
    // Keeps a reference to the list and, for long lists, positions in it, so the list must outlive
    // this object and stay unchanged meanwhile.
    FirstById(std::vector<T> const& list, IdOf id_of) : list_(list), id_of_(id_of) {
        // Must use the same limit as find: the map stays empty for short lists, and find has to
        // scan those instead.
        if (list.size() <= 32) return;
        places_.reserve(list.size());
        // Runs backwards so that the lowest index is written last: an id at 3 and 40 ends up as 3,
        // the same item placement_by_id would return.
        for (std::size_t i = list.size(); i-- > 0;) places_[id_of(list[i])] = i;   // first match wins
    }
    T const* find(int64_t id) const {
        if (list_.size() <= 32) {
            for (auto const& x : list_)
                if (id_of_(x) == id) return &x;
            return nullptr;
        }
        auto found = places_.find(id);
        return found == places_.end() ? nullptr : &list_[found->second];
    }

private:
    std::vector<T> const& list_;
    IdOf id_of_;
    std::unordered_map<int64_t, std::size_t> places_;
};

}  // namespace

std::optional<StackHit> topmost_hit(CanvasDocument const& document, ScreenRect canvas_rect, Point screen) {
    auto const order = document.stack_snapshot();
    FirstById const placements(document.placements, [](ImagePlacement const& p) { return p.id(); });
    FirstById const annotations(document.annotations, [](Annotation const& a) { return a.id; });
    // An entry whose id is no longer in its list, or whose item misses the point, is passed over
    // and the walk goes on below it.
    for (auto entry = order.rbegin(); entry != order.rend(); ++entry) {
        if (entry->kind == StackItemKind::Annotation) {
            Annotation const* a = annotations.find(entry->item_id);
            if (a && hit_test_annotation(document, canvas_rect, *a, screen))
                return StackHit { StackItemKind::Annotation, entry->item_id };
        } else {
            ImagePlacement const* p = placements.find(entry->item_id);
            if (p && placement_contains(document, canvas_rect, *p, screen))
                return StackHit { StackItemKind::Placement, entry->item_id };
        }
    }
    return std::nullopt;
}

// Goes by the order of the placement list, not by stack_snapshot, and ignores annotations, so its
// answer can differ from topmost_hit.
ImagePlacement const* topmost_placement_at(CanvasDocument const& document, ScreenRect canvas_rect, Point screen) {
    for (auto p = document.placements.rbegin(); p != document.placements.rend(); ++p) {
        if (placement_contains(document, canvas_rect, *p, screen)) return &*p;
    }
    return nullptr;
}

bool hit_test_annotation(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& annotation,
                         Point screen) {
    if (annotation.kind == AnnotationKind::Textbox)
        return rect_contains(annotation_screen_bounds(document, canvas_rect, annotation), screen);
    Point const p1 = world_to_screen(document, { annotation.start_x, annotation.start_y }, canvas_rect);
    Point const p2 = world_to_screen(document, { annotation.end_x, annotation.end_y }, canvas_rect);
    float const dx = p2.x - p1.x;
    float const dy = p2.y - p1.y;
    float const length_sq = dx * dx + dy * dy;
    // Guards the division below when both ends fall on the same point, and treats the line as a
    // disc around it.
    if (length_sq <= EPSILON) return distance(screen, p1) <= LINE_HIT_RADIUS;
    // Position of the nearest point along the segment, clamped to its ends. For a line from (0, 0)
    // to (100, 0), a pointer at (50, 8) gives 0.5 and distance 8, a hit; one at (120, 0) gives
    // 1.2, clamped to 1, and distance 20, a miss.
    float const t = std::clamp(((screen.x - p1.x) * dx + (screen.y - p1.y) * dy) / length_sq, 0.0f, 1.0f);
    return distance(screen, { p1.x + t * dx, p1.y + t * dy }) <= LINE_HIT_RADIUS;
}

// Measures from the corners of the turned image itself, whereas image_corner_handle_at uses those
// of the upright box around it.
bool is_near_rotated_corner(CanvasDocument const& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                            Point screen) {
    auto const corners = canvas::placement_screen_corners(canvas_rect, document.pan, document.zoom, placement.record);
    return std::any_of(corners.begin(), corners.end(),
                       [&](Point const& corner) { return distance(screen, corner) <= HANDLE_RADIUS; });
}

ImageCorner image_corner_handle_at(CanvasDocument const& document, ScreenRect canvas_rect,
                                   ImagePlacement const& placement, Point screen) {
    ScreenRect const b = placement_screen_bounds(document, canvas_rect, placement);
    // The order must match the ImageCorner values, since the index is cast to one. If an image is
    // so small that several corners are in reach, the first listed wins.
    Point const corners[] = { { b.min_x, b.min_y }, { b.max_x, b.min_y }, { b.min_x, b.max_y }, { b.max_x, b.max_y } };
    for (int i = 0; i < 4; ++i) {
        if (distance(screen, corners[i]) <= HANDLE_RADIUS) return static_cast<ImageCorner>(i);
    }
    return ImageCorner::None;
}

// Corners are tested before edges, and an edge strip starts one radius away from each corner. A
// box 24 points wide has no Top or Bottom strip, as 14 in from the left lies beyond 14 in from the
// right; its corners still respond.
TextboxHandle textbox_handle_at(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& textbox,
                                Point screen) {
    ScreenRect const b = annotation_screen_bounds(document, canvas_rect, textbox);
    float const r = HANDLE_RADIUS;
    Point const corners[] = { { b.min_x, b.min_y }, { b.max_x, b.min_y }, { b.min_x, b.max_y }, { b.max_x, b.max_y } };
    for (int i = 0; i < 4; ++i) {
        if (distance(screen, corners[i]) <= r) return static_cast<TextboxHandle>(i);
    }
    float const px = screen.x;
    float const py = screen.y;
    bool const along_x = px >= b.min_x + r && px <= b.max_x - r;
    bool const along_y = py >= b.min_y + r && py <= b.max_y - r;
    if (along_x && py >= b.min_y - r && py <= b.min_y + r) return TextboxHandle::Top;
    if (along_y && px >= b.max_x - r && px <= b.max_x + r) return TextboxHandle::Right;
    if (along_x && py >= b.max_y - r && py <= b.max_y + r) return TextboxHandle::Bottom;
    if (along_y && px >= b.min_x - r && px <= b.min_x + r) return TextboxHandle::Left;
    return TextboxHandle::None;
}

// The clamps keep the area from turning inside out in small boxes. A width of 240 leaves 8 to 232;
// a width of 10 leaves an empty span at 8, and a width of 5 an empty span at 5.
ScreenRect textbox_text_area(ScreenRect bounds) {
    float const min_x = std::min(bounds.min_x + 8.0f, bounds.max_x);
    float const min_y = std::min(bounds.min_y + 8.0f, bounds.max_y);
    float const w = std::min(std::max(bounds.max_x - min_x, 0.0f), std::max(bounds.width() - 16.0f, 0.0f));
    float const h = std::min(std::max(bounds.max_y - min_y, 0.0f), std::max(bounds.height() - 16.0f, 0.0f));
    return { min_x, min_y, min_x + w, min_y + h };
}

TextboxHit textbox_hit_region(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& textbox,
                              Point screen, std::optional<ScreenRect> editor_rect) {
    ScreenRect const bounds = annotation_screen_bounds(document, canvas_rect, textbox);
    bool const inside = rect_contains(bounds, screen);
    // Tested before the handles, which reach 14 points into the box and would otherwise take
    // presses on text near its edge.
    if (inside && editor_rect && document.editing_textbox_id == textbox.id && rect_contains(*editor_rect, screen))
        return TextboxHit::OverText;
    TextboxHandle const handle = textbox_handle_at(document, canvas_rect, textbox, screen);
    // Handles also reach outside the box, so a point beyond the edge can still be a handle hit.
    // None is ruled out before the cast, which relies on both enums sharing the values 0 to 7.
    if (handle != TextboxHandle::None) return static_cast<TextboxHit>(handle);
    return inside ? TextboxHit::Inside : TextboxHit::Outside;
}

// A corner spans anchor and pointer; an edge moves one axis and keeps the other from `start`.
// Dragging Right on a box 0 to 300 by 0 to 100, anchored at x 0, to (400, 999) asks for 0 to 400
// by 0 to 100. All arguments are board points.
BoardRect resize_textbox_rect(TextboxHandle handle, Point pointer, BoardRect start, Point anchor) {
    float x0 = anchor.x, x1 = pointer.x, y0 = anchor.y, y1 = pointer.y;
    if (handle == TextboxHandle::Top || handle == TextboxHandle::Bottom) {
        x0 = start.min_x;
        x1 = start.max_x;
    } else if (handle == TextboxHandle::Left || handle == TextboxHandle::Right) {
        y0 = start.min_y;
        y1 = start.max_y;
    }
    return textbox_board_rect({ x0, y0 }, { x1, y1 });
}

std::vector<int64_t> placements_in_rect(std::span<ImagePlacement const> placements, CanvasDocument const& document,
                                        ScreenRect canvas_rect, ScreenRect rect) {
    std::vector<int64_t> ids;
    for (auto const& p : placements) {
        if (!canvas::placement_shown(p.record)) continue;
        // Uses the upright box, so a marquee touching only the empty corner beside a turned image
        // still picks it.
        if (rects_meet(rect, placement_screen_bounds(document, canvas_rect, p))) ids.push_back(p.id());
    }
    return ids;
}

std::vector<int64_t> annotations_in_rect(std::span<Annotation const> annotations, CanvasDocument const& document,
                                         ScreenRect canvas_rect, ScreenRect rect) {
    std::vector<int64_t> ids;
    for (auto const& a : annotations) {
        // Goes by bounds for lines as well, not by the distance to the segment that
        // hit_test_annotation measures.
        if (rects_meet(rect, annotation_screen_bounds(document, canvas_rect, a))) ids.push_back(a.id);
    }
    return ids;
}

bool is_svg_mime(std::string_view mime) {
    // Cutting at the semicolon before trimming also drops blanks in front of it, so "Image/SVG+XML
    // ; charset=utf-8" matches. Without a semicolon the whole text is kept.
    mime = mime.substr(0, mime.find(';'));
    // The cast matters because isspace is undefined for negative char values; the same holds for
    // tolower below.
    auto const blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!mime.empty() && blank(mime.front())) mime.remove_prefix(1);
    while (!mime.empty() && blank(mime.back())) mime.remove_suffix(1);
    constexpr std::string_view SVG = "image/svg+xml";
    // Needed before std::equal, which reads as many characters from SVG as `mime` has.
    if (mime.size() != SVG.size()) return false;
    return std::equal(mime.begin(), mime.end(), SVG.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace interaction
