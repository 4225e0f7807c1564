// What lies under a screen point: the topmost item, annotation hits, image
// corner handles, textbox handles, the items a marquee touches, and the
// conversion from screen points to board points. Pure geometry; nothing here
// changes the document. Radii are screen points at every zoom.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas/interaction_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace interaction {

inline constexpr float LINE_HIT_RADIUS = 10.0f;
inline constexpr float HANDLE_RADIUS = 14.0f;

// Where the pointer is relative to a textbox: one of its handles (the
// `TextboxHandle` values 0 to 7), over the text being edited, inside, outside.
enum class TextboxHit : uint8_t {
    TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3,
    Top = 4, Right = 5, Bottom = 6, Left = 7, OverText = 8, Inside = 9, Outside = 10,
};

// Corners of an image's axis-aligned screen bounds; this order differs from
// the rotated-corner order of `canvas::placement_screen_corners`.
enum class ImageCorner : uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3, None = 4 };

struct StackHit {
    StackItemKind kind { StackItemKind::Placement };
    int64_t id { 0 };
    bool operator==(StackHit const&) const = default;
};

// The first placement or annotation with the id, or null.
ImagePlacement* placement_by_id(CanvasDocument& document, int64_t id);
ImagePlacement const* placement_by_id(CanvasDocument const& document, int64_t id);
Annotation* annotation_by_id(CanvasDocument& document, int64_t id);
Annotation const* annotation_by_id(CanvasDocument const& document, int64_t id);

// The board point under a screen point: (p − c − pan) / zoom.
Point screen_to_world(CanvasDocument const& document, Point screen, ScreenRect canvas_rect);
Point world_to_screen(CanvasDocument const& document, Point board, ScreenRect canvas_rect);

// The placement's axis-aligned box around its rotated screen rectangle.
ScreenRect placement_screen_bounds(CanvasDocument const& document, ScreenRect canvas_rect,
                                   ImagePlacement const& placement);
// True when the point lies in the placement's rotated screen rectangle
// (edges included); never for a placement that is not shown.
bool placement_contains(CanvasDocument const& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                        Point screen);

// Walks the draw order from the top; the first annotation or placement
// under the point.
std::optional<StackHit> topmost_hit(CanvasDocument const& document, ScreenRect canvas_rect, Point screen);
// The topmost placement (walking `placements` from the last) containing the
// point.
ImagePlacement const* topmost_placement_at(CanvasDocument const& document, ScreenRect canvas_rect, Point screen);

// A textbox inside its screen rectangle; a line or arrow within 10 points of
// its segment.
bool hit_test_annotation(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& annotation,
                         Point screen);

bool is_near_rotated_corner(CanvasDocument const& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                            Point screen);
ImageCorner image_corner_handle_at(CanvasDocument const& document, ScreenRect canvas_rect,
                                   ImagePlacement const& placement, Point screen);

TextboxHandle textbox_handle_at(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& textbox,
                                Point screen);

// The pointer against a textbox. `editor_rect` is the screen rectangle of
// the inline editor's text when this textbox is the one being edited (the
// editor lays it out); a point inside it is OverText and no handle is tested.
TextboxHit textbox_hit_region(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& textbox,
                              Point screen, std::optional<ScreenRect> editor_rect);

// The text area of a textbox's screen rectangle: 8 points in from each side.
ScreenRect textbox_text_area(ScreenRect bounds);

// The textbox rectangle while `handle` is dragged to `pointer` with `anchor`
// kept, normalised and at least 240 × 56 from its minimum corner.
BoardRect resize_textbox_rect(TextboxHandle handle, Point pointer, BoardRect start, Point anchor);

// Ids of the items whose screen bounds meet the rectangle (touching counts),
// in list order; placements that are not shown are left out.
std::vector<int64_t> placements_in_rect(std::span<ImagePlacement const> placements, CanvasDocument const& document,
                                        ScreenRect canvas_rect, ScreenRect rect);
std::vector<int64_t> annotations_in_rect(std::span<Annotation const> annotations, CanvasDocument const& document,
                                         ScreenRect canvas_rect, ScreenRect rect);

// "image/svg+xml" in any case, with parameters and surrounding blanks.
bool is_svg_mime(std::string_view mime);

// The rectangle spanned by two points.
ScreenRect rect_between(Point a, Point b);
bool rect_contains(ScreenRect const& r, Point p);
float distance(Point a, Point b);

}  // namespace interaction
