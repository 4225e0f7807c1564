// The range the board's numbers stay within. Positions and the camera are
// 32-bit floats: beyond about 2^24 they lose whole units, and a loop that
// steps across the view by adding a spacing stops moving. So every value
// that enters from outside the gestures (a stored camera or row, a pasted
// payload, a focus on the selection) is brought into this range first, and
// the gestures never leave it.
#pragma once

#include "canvas/geometry.h"

#include <algorithm>
#include <cmath>

namespace canvas {

// Board positions and item sides stay within ±BOARD_LIMIT board units, where
// a float still holds whole units.
inline constexpr float BOARD_LIMIT = 1.0e7f;
inline constexpr float MIN_ZOOM = 0.01f;
inline constexpr float MAX_ZOOM = 64.0f;

// What a paste refuses when its items would land out of range.
inline constexpr char const* PASTE_OUT_OF_RANGE = "copied items lie beyond the board's range";

inline bool board_value_in_range(float v) { return std::isfinite(v) && std::fabs(v) <= BOARD_LIMIT; }

inline bool board_point_in_range(Point p) { return board_value_in_range(p.x) && board_value_in_range(p.y); }

inline float clamp_zoom(float zoom) { return std::isnan(zoom) ? 1.0f : std::clamp(zoom, MIN_ZOOM, MAX_ZOOM); }

// The camera's range: the board point at the middle of the canvas, −pan ÷
// zoom, stays within ±BOARD_LIMIT, so whatever the view shows or places at
// its middle lies on the board.
inline float pan_limit(float zoom) { return BOARD_LIMIT * clamp_zoom(zoom); }

inline bool pan_in_range(Point pan, float zoom) {
    float const limit = pan_limit(zoom);
    return std::isfinite(pan.x) && std::isfinite(pan.y) && std::fabs(pan.x) <= limit && std::fabs(pan.y) <= limit;
}

// A value that is not a number becomes `fallback`; infinities and values
// beyond the limit go to the nearest end of the range.
inline float clamp_to(float v, float limit, float fallback) {
    return std::isnan(v) ? fallback : std::clamp(v, -limit, limit);
}

inline float clamp_board_value(float v) { return clamp_to(v, BOARD_LIMIT, 0.0f); }

inline Point clamp_pan(Point pan, float zoom) {
    float const limit = pan_limit(zoom);
    return { clamp_to(pan.x, limit, 0.0f), clamp_to(pan.y, limit, 0.0f) };
}

// A stored camera as the view takes it: the zoom within its range, then the
// pan within the camera's range at that zoom. `moved` tells that the pan lay
// beyond and was brought back, which the shell reports with
// CAMERA_MOVED_BACK.
struct CameraInRange {
    Point pan;
    float zoom { 1 };
    bool moved { false };
};
inline constexpr char const* CAMERA_MOVED_BACK = "the saved view lay beyond the board's range and was moved back";

inline CameraInRange camera_in_range(Point pan, float zoom) {
    float const kept_zoom = clamp_zoom(zoom);
    return { clamp_pan(pan, kept_zoom), kept_zoom, !pan_in_range(pan, kept_zoom) };
}

}  // namespace canvas
