/*
 * Draws the board's guide pattern as ImGui lines or dots at multiples of a spacing that doubles
 * with each level. The document remembers the level; a paint first steps it to suit the zoom, then
 * asks for the levels to draw and their weights. For each of them the visible board range becomes
 * a run of integer steps per axis, which is mapped back to the screen. Weights turn into alpha, so
 * two levels can overlap while one fades into the other.
 */
#include "canvas_view/render/background.h"


#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr float BASE_SPACING = 64.0f;
constexpr int32_t LEVEL_LIMIT = 12;
// The kept range must span at least a factor of two, or background_level could step back and forth
// forever. Here a spacing just under 40 doubles to just under 80, and one just over 112 halves to
// just over 56, both inside the range.
constexpr float KEPT_MIN = 40.0f;
constexpr float KEPT_MAX = 112.0f;
// The fades fill the outer 24 points at both ends of the kept range: (64 - 40) / 24 = 1 and (112 -
// 88) / 24 = 1. Change these together with KEPT_MIN, KEPT_MAX and FADE_WIDTH, or the partner will
// not reach full weight at the end.
constexpr float COARSER_FROM = 64.0f;
constexpr float FINER_FROM = 88.0f;
constexpr float FADE_WIDTH = 24.0f;
constexpr float GRID_WIDTH = 0.45f;
constexpr float DOT_RADIUS = 0.9f;

float spacing_of(int32_t level) { return std::ldexp(BASE_SPACING, level); }

// Rounded alpha of a weight at full strength `full`; 0 draws nothing.
uint8_t alpha_of(float weight, float full) { return uint8_t(std::clamp(std::round(weight * full), 0.0f, 255.0f)); }

// Positions beyond this many spacings from the origin are not drawn: an index
// there no longer fits the float maths of the screen mapping.
constexpr double STEP_INDEX_LIMIT = 1.0e15;

// At most this many lines or dots along an axis of `extent` points when they
// lie `screen_spacing` points apart: the ones on screen and one beyond each end.
int64_t steps_on_screen(float extent, float screen_spacing) {
    // For 800 points at a spacing of 64 this gives ceil(12.5) + 3 = 16. The floor of 1 point
    // avoids dividing by zero and bounds the count for tiny spacings.
    double const steps = std::ceil(double(extent) / std::max(double(screen_spacing), 1.0)) + 3.0;
    return std::isfinite(steps) ? int64_t(std::clamp(steps, 0.0, 65536.0)) : 0;
}

}  // namespace

PatternSteps pattern_steps(float min, float max, float spacing, int64_t most) {
    double const h = spacing;
    if (!(h > 0.0) || most <= 0) return {};
    // For -100..100 at spacing 64, first is floor(-1.56) = -2 and last is floor(2.56) = 2, so five
    // steps run from -128 to 128.
    double const first = std::floor(double(min) / h);
    double const last = std::floor((double(max) + h) / h);
    // The negated tests also catch values that are not numbers. They must come before the casts
    // below, since converting a double that does not fit int64_t is undefined.
    if (!(last >= first) || !(std::fabs(first) < STEP_INDEX_LIMIT) || !(std::fabs(last) < STEP_INDEX_LIMIT)) return {};
    return { int64_t(first), std::min(int64_t(last - first) + 1, most) };
}

int32_t background_level(int32_t stored, float zoom) {
    int32_t level = std::clamp(stored, -LEVEL_LIMIT, LEVEL_LIMIT);
    for (;;) {
        // Starting from the stored level rather than from zoom alone makes the level sticky. At
        // zoom 1.5, level 0 gives 96 and stays, while level -1 gives 48 and stays too. A spacing
        // that is not a number fails both tests and ends the loop.
        float const s = spacing_of(level) * zoom;
        if (level <= LEVEL_LIMIT - 1 && s < KEPT_MIN) ++level;
        else if (level >= -LEVEL_LIMIT + 1 && s > KEPT_MAX) --level;
        else return level;
    }
}

// At a spacing of 52 the coarser level gets (64 - 52) / 24 = 0.5 and the level itself the other
// 0.5. Between 64 and 88, or when the partner would pass the level limit, the level is drawn alone
// at full weight.
std::vector<PatternLevel> pattern_levels(int32_t level, float zoom) {
    float const s = spacing_of(level) * zoom;
    std::vector<PatternLevel> levels;
    float weight = 0;
    if (level <= LEVEL_LIMIT - 1 && s < COARSER_FROM) {
        weight = std::clamp((COARSER_FROM - s) / FADE_WIDTH, 0.0f, 1.0f);
        levels.push_back({ level + 1, weight });
    } else if (level >= -LEVEL_LIMIT + 1 && s > FINER_FROM) {
        weight = std::clamp((s - FINER_FROM) / FADE_WIDTH, 0.0f, 1.0f);
        levels.push_back({ level - 1, weight });
    }
    levels.push_back({ level, 1.0f - weight });
    return levels;
}

void paint_background(ImDrawList& painter, ScreenRect rect, CanvasDocument& document) {
    float const zoom = document.zoom;
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
    int32_t const level = background_level(document.background_level, zoom);
    // Stored before the mode is checked, so the level keeps following the zoom while no pattern is
    // shown.
    document.background_level = level;

    CanvasBackground const mode = document.canvas_background;
    if (mode != CanvasBackground::Dots && mode != CanvasBackground::Grid) return;

    Point const c = rect.centre();
    Point const pan = document.pan;
    // The inverse of screen_x below, without its rounding; the two must be changed together.
    float const min_x = std::min((rect.min_x - c.x - pan.x) / zoom, (rect.max_x - c.x - pan.x) / zoom);
    float const max_x = std::max((rect.min_x - c.x - pan.x) / zoom, (rect.max_x - c.x - pan.x) / zoom);
    float const min_y = std::min((rect.min_y - c.y - pan.y) / zoom, (rect.max_y - c.y - pan.y) / zoom);
    float const max_y = std::max((rect.min_y - c.y - pan.y) / zoom, (rect.max_y - c.y - pan.y) / zoom);
    auto screen_x = [&](float x) { return std::round(zoom * x + c.x + pan.x); };
    auto screen_y = [&](float y) { return std::round(zoom * y + c.y + pan.y); };

    for (PatternLevel const& entry : pattern_levels(level, zoom)) {
        float const h = spacing_of(entry.level);
        PatternSteps const xs = pattern_steps(min_x, max_x, h, steps_on_screen(rect.width(), h * zoom));
        PatternSteps const ys = pattern_steps(min_y, max_y, h, steps_on_screen(rect.height(), h * zoom));
        // Multiplied in double and narrowed once, so the error does not build up from step to
        // step.
        auto board_at = [h](PatternSteps const& steps, int64_t i) { return float(double(steps.first + i) * h); };
        if (mode == CanvasBackground::Grid) {
            uint8_t const a = alpha_of(entry.weight, 58.0f);
            if (a == 0) continue;
            ImU32 const colour = IM_COL32(102, 102, 102, a);
            for (int64_t i = 0; i < xs.count; ++i) {
                // The position is rounded to a whole point and then moved by half a point, which
                // keeps the thin lines evenly placed while panning.
                float const sx = screen_x(board_at(xs, i)) + 0.5f;
                painter.AddLine(ImVec2(sx, rect.min_y), ImVec2(sx, rect.max_y), colour, GRID_WIDTH);
            }
            for (int64_t j = 0; j < ys.count; ++j) {
                float const sy = screen_y(board_at(ys, j)) + 0.5f;
                painter.AddLine(ImVec2(rect.min_x, sy), ImVec2(rect.max_x, sy), colour, GRID_WIDTH);
            }
        } else {
            uint8_t const a = alpha_of(entry.weight, 76.0f);
            if (a == 0) continue;
            ImU32 const colour = IM_COL32(140, 140, 140, a);
            for (int64_t i = 0; i < xs.count; ++i)
                for (int64_t j = 0; j < ys.count; ++j)
                    painter.AddCircleFilled(ImVec2(screen_x(board_at(xs, i)), screen_y(board_at(ys, j))), DOT_RADIUS,
                                            colour, 8);
        }
    }
}

}  // namespace render
