// The canvas gestures one by one: each start sets its record in the
// document, each step advances it from one frame of input, each finish
// leaves its result. `handle_canvas_input` chooses which runs; tests drive
// them directly, frame by frame.
//
// Positions, sizes and the zoom are only ever written when finite and in
// range: a step that would leave the range writes nothing, so the item stays
// at the last valid value. A gesture whose item is gone ends quietly.
#pragma once

#include "canvas/board_range.h"
#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/interaction/canvas_input.h"
#include "canvas_view/interaction/hit_test.h"

#include <cstdint>
#include <optional>

namespace interaction {

// Hold before pressed images follow the pointer, seconds.
inline constexpr double IMAGE_MOVE_HOLD_SECONDS = 0.15;
// Lines and textboxes follow once the pointer is this far from the press.
inline constexpr float MOVE_THRESHOLD = 4.0f;
// Snapping of a moved group: search radius and reach in screen points, and
// how far a new candidate must lie from the current snap to replace it.
inline constexpr float SNAP_REACH = 32.0f;
inline constexpr float SNAP_HYSTERESIS = 6.4f;
inline constexpr float SMALLEST_IMAGE_SIDE = 24.0f;
inline constexpr float MIN_DRAFT_LENGTH = 2.0f;
using canvas::BOARD_LIMIT;
using canvas::MAX_ZOOM;
using canvas::MIN_ZOOM;

bool valid_board_point(Point p);
void mark_placement_dirty(CanvasDocument& document, int64_t id);

// Ends every gesture whose item has left the document (deleted, archived,
// another board loaded): its record is cleared or loses the missing ids.
void end_vanished_gestures(CanvasDocument& document);

// --- moving ---
// The press's time and stamp (`press`) start the hold.
void begin_image_move(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, CanvasInput const& press);
// Returns the seconds still to wait while the press is held shorter than the
// hold time (the caller ends the frame and asks for a frame then).
std::optional<double> image_move_step(CanvasDocument& document, ScreenRect canvas_rect, CanvasInput const& input);
void begin_move_lines(CanvasDocument& document, ScreenRect canvas_rect, int64_t id, Point pointer);
void line_move_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer);
void begin_move_textboxes(CanvasDocument& document, ScreenRect canvas_rect, int64_t id, Point pointer);
// Pending and armed textbox moves and textbox resizes.
void textbox_drag_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer);

// --- image resize and rotation ---
void begin_rotate_image(CanvasDocument& document, ScreenRect canvas_rect, ImagePlacement const& placement);
void begin_resize_image(CanvasDocument& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                        ImageCorner corner);
void transform_step(CanvasDocument& document, Point pointer, bool alt);

// --- annotations ---
void begin_draft(CanvasDocument& document, ScreenRect canvas_rect, CanvasTool tool, Point pointer);
void draft_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer);
// Leaves the finished draft in `new_annotation` (none when too short).
void finish_draft(CanvasDocument& document);
// A press on a textbox: resize by a handle of the only selected textbox,
// leave a press on the edited text to the editor, or arm a move. False
// when the pointer is outside the box and on none of its handles.
bool begin_textbox_resize(CanvasDocument& document, ScreenRect canvas_rect, Annotation const& textbox,
                          Point pointer, std::optional<ScreenRect> editor_rect);

// --- marquee ---
void begin_marquee(CanvasDocument& document, Point pointer, bool shift);
void marquee_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, bool shift);

// --- view and crop ---
// Zooms about the pointer by `factor` within 0.01 to 64, then pans by
// `scroll`.
void zoom_and_scroll(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, float factor, Point scroll);
void pan_by(CanvasDocument& document, Point delta);
// False when the press is refused (a crop in flight or an SVG image).
bool begin_crop_drag(CanvasDocument& document, ImagePlacement const& placement, Point pointer);
// Leaves the crop in `crop_request` (none when empty or the image is gone).
void finish_crop_drag(CanvasDocument& document, ScreenRect canvas_rect, CropDrag const& drag);

}  // namespace interaction
