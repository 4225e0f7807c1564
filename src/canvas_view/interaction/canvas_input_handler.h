// One frame of canvas editing: chooses the tool from the held keys, starts
// the gesture a press asks for, advances the one in progress, finishes it on
// release, opens the textbox editor on double-click or Enter, and zooms and
// pans. Everything that lasts between frames lives in the document.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/interaction/canvas_input.h"

#include <functional>
#include <optional>

namespace interaction {

// The pointer shapes the canvas asks for.
enum class CanvasCursor { Grab, Grabbing, ResizeNwSe, ResizeNeSw, ResizeVertical, ResizeHorizontal, Text };

// What the toolkit said about the canvas area this frame.
struct CanvasResponse {
    bool dragged { false };   // the canvas area is being dragged
    Point drag_delta;         // pointer movement of this frame, screen points
};

// The screen rectangle of the edited textbox's text as the inline editor lays
// it out; none when the editor shows nothing there.
using EditorTextRect =
    std::function<std::optional<ScreenRect>(CanvasDocument& document, Annotation const& textbox, ScreenRect canvas_rect)>;

struct CanvasInputOutcome {
    std::optional<CanvasCursor> cursor;   // none: leave the pointer shape as it is
    std::optional<double> repaint_after;  // seconds; ask for a frame then
};

// The pointer starts canvas gestures only inside `visible_rect` and outside
// `toolbar_rect` (edges included); drags in progress follow it anywhere.
CanvasInputOutcome handle_canvas_input(CanvasInput const& input, ScreenRect canvas_rect, ScreenRect visible_rect,
                                       std::optional<ScreenRect> toolbar_rect, CanvasDocument& document,
                                       CanvasResponse const& response, EditorTextRect const& editor_text_rect = {});

// Sets the toolkit's pointer shape for the frame; it has no hand that grabs,
// so Grab and Grabbing show its pointing hand (the window glue can show the
// real ones from `CanvasInputOutcome::cursor`).
void apply_cursor(std::optional<CanvasCursor> cursor);

// The tool of this frame: none while a text field has the keyboard; else A
// before L before T.
CanvasTool tool_of(CanvasInput const& input);

}  // namespace interaction
