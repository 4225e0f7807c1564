// The board's guide pattern behind everything: thin grid lines, small dots or
// nothing. Its spacing follows the zoom in powers of two, and the next power
// fades in as the spacing nears either end of its range, so zooming never
// makes the pattern jump.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace render {

// One level of the pattern to draw and its weight (0..1).
struct PatternLevel {
    int32_t level { 0 };
    float weight { 0 };
    bool operator==(PatternLevel const&) const = default;
};

// The stored level (clamped to -12..12) stepped until its screen spacing
// 64 × 2^L × zoom lies within 40..112 points, or the range ends.
int32_t background_level(int32_t stored, float zoom);

// The levels to draw, bottom first: the fading partner (when there is one),
// then `level` itself.
std::vector<PatternLevel> pattern_levels(int32_t level, float zoom);

// The lines or dots of one axis at board positions k × spacing, k running
// from `first` for `count` steps: from the one at or before `min` to the last
// at or before `max` + spacing, never more than `most`. Stepping by an index
// keeps the loop finite where adding the spacing to a large float would no
// longer move it.
struct PatternSteps {
    int64_t first { 0 };
    int64_t count { 0 };
    bool operator==(PatternSteps const&) const = default;
};
PatternSteps pattern_steps(float min, float max, float spacing, int64_t most);

// Steps and stores the document's level, then draws the pattern of its
// background in `canvas_rect`.
void paint_background(ImDrawList& painter, ScreenRect canvas_rect, CanvasDocument& document);

}  // namespace render
