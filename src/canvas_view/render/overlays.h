// Feedback drawn around and over the board that is not part of it: import
// placeholder cards, search and selection outlines of images, the group
// selection outline, the crop rectangle and the annotation being drawn.
// None of these changes the document.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"

#include <imgui.h>

#include <array>
#include <span>
#include <vector>

namespace render {

// Shadow, card, border and a moving shimmer for every placeholder of the
// pending imports, the hovering files and the new items that meets the canvas
// grown by 128 points. Reads the toolkit's clock. Returns true when a card
// meets it: the shimmer moves, so the caller asks for the next frame. Cards
// are opaque: one wholly inside a card drawn after it is left out, so a pile
// of cards at one spot (the layout keeps a batch's requested centre when no
// free spot is near) costs one card, not one per file.
bool paint_import_placeholders(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document);

// The search highlight and the selection outline of one image, drawn after
// that image; `screen_rect` is its axis-aligned screen rectangle.
void paint_image_overlay(ImDrawList& painter, CanvasDocument const& document, ImagePlacement const& placement,
                         ScreenRect screen_rect);

// The outline around a selection of several items, or of one line or arrow.
void paint_selection_bounds(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document);

// While a crop is dragged: the image's screen box and the crop rectangle.
void paint_crop_overlay(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document);

// The line, arrow or textbox being drawn, in 1-point outline.
void paint_draft_annotation(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument const& document);

// The geometry behind the drawing above, for reuse and tests.

// For each card in drawing order, whether a card drawn after it covers it
// wholly (edges may coincide).
std::vector<bool> hidden_under_later(std::span<ScreenRect const> cards);

// Phase of the shimmer, in [0, 1): once every 1.8 seconds.
float shimmer_phase(double time_seconds);

// The six vertices of a card's shimmer band: 0, 1, 2 along the top edge, 3,
// 4, 5 along the bottom; 1 and 4 carry the colour, the others none.
std::array<Point, 6> shimmer_band(ScreenRect card, float phase);

// The crop rectangle: from the press point to the pointer clamped into the
// image's screen box; none while it has no area.
std::optional<ScreenRect> crop_rect_on_screen(ScreenRect image_box, Point press, Point pointer);

}  // namespace render
