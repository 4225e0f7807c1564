// One frame of pointer and keyboard input as the canvas editing reads it,
// taken from the toolkit once per frame so that every gesture can be driven
// frame by frame without a window.
#pragma once

#include "canvas/geometry.h"

#include <optional>
#include <utility>
#include <vector>

struct ImGuiIO;

namespace interaction {

struct CanvasInput {
    std::optional<Point> pointer {};      // latest known position, screen points; none outside the window
    bool primary_pressed { false };
    bool secondary_pressed { false };
    bool primary_released { false };
    bool primary_double_clicked { false };   // a release completing a click with a click count of exactly 2
    bool primary_down { false };
    bool middle_down { false };
    bool key_l { false };
    bool key_a { false };
    bool key_t { false };
    bool key_c { false };
    bool shift { false };
    bool alt { false };
    bool ctrl { false };
    bool enter_pressed { false };
    bool escape_pressed { false };
    bool delete_pressed { false };
    bool backspace_pressed { false };
    bool wants_text_input { false };     // a text field has the keyboard
    double time { 0 };                   // seconds
    // When the person pressed or released the primary button, for the
    // frame that takes the press or release up: seconds on the window
    // system's own clock, so only the difference of two stamps means
    // anything. A slow frame takes up a press and a release made far apart
    // within moments of each other. None when the window system gave none.
    std::optional<double> primary_stamp;
    float zoom_factor { 1 };             // of this frame's zoom gesture; 1 for none
    Point scroll_delta {};               // smoothed scroll translation, screen points
    bool scroll_pending { false };       // smoothed scroll remains for the next frames
};

// The window system's times of the keys and buttons one frame took up,
// seconds on its clock as `CanvasInput::primary_stamp`: keys that reached
// the program together behind a slow frame were still pressed and released
// apart.
struct KeyStamps {
    std::optional<double> newest;                    // the frame's newest press or release
    std::vector<std::pair<int, double>> released;    // keys let go in the frame, by toolkit index

    std::optional<double> released_at(int index) const {
        for (auto const& [key, stamp] : released)
            if (key == index) return stamp;
        return std::nullopt;
    }
};

// What the frame's wheel and touchpad delivered, before it is turned into a
// zoom factor and a scroll translation.
struct WheelInput {
    Point wheel_lines;         // +y scrolls up (content moves down)
    float pinch_factor { 1 };  // product of the frame's touchpad pinch factors
    bool ctrl { false };
    bool shift { false };
};

// Scroll still to be handed out over the next frames, screen points. Lives
// with the toolkit's per-identity state of the canvas.
struct ScrollSmoothing {
    Point remaining;
};

struct ViewGesture {
    float zoom_factor { 1 };
    Point scroll_delta;
    bool more_to_come { false };   // scroll remains: ask for another frame at once
};

// One wheel line scrolls this many points; Ctrl + one line zooms by
// exp(POINTS_PER_WHEEL_LINE / ZOOM_POINTS_PER_E).
inline constexpr float POINTS_PER_WHEEL_LINE = 50.0f;
inline constexpr float ZOOM_POINTS_PER_E = 200.0f;

// Ctrl + wheel and pinch zoom; plain wheel and two-finger scroll pan
// (shift turns a vertical wheel into a horizontal pan). Panning is smoothed:
// 90 percent of what is outstanding is handed out within 0.1 seconds, and the
// last point at once. A factor or delta that is not finite is dropped.
ViewGesture derive_view_gesture(WheelInput const& wheel, ScrollSmoothing& smoothing, float frame_seconds);

// Where the window glue keeps the tool letters in the toolkit's key array.
struct ToolKeyIndices {
    int l { -1 };
    int a { -1 };
    int t { -1 };
    int c { -1 };
};

// Fills the record from the toolkit's input state of this frame; the zoom
// factor and scroll delta come from `view`. Enter, Escape, Delete and
// Backspace are read through the toolkit's key map.
CanvasInput read_canvas_input(ImGuiIO const& io, ToolKeyIndices const& keys, ViewGesture const& view);

// The frame's input for the canvas area with the toolkit identity
// `canvas_id`, read from the current toolkit context; `pinch_factor` is the
// product of the frame's touchpad pinch factors (the window glue's zoom
// events). The scroll still to hand out is kept in the toolkit's state
// storage under that identity. Call once per frame.
CanvasInput take_canvas_input(ToolKeyIndices const& keys, float pinch_factor, unsigned canvas_id);

}  // namespace interaction
