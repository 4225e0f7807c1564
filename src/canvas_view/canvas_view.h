// The canvas view: the widget that shows the open board every frame. This is
// the header other folders include.
//
// Everything that lasts between frames lives in the `CanvasDocument`; what
// the widget draws with beyond ImGui's current frame (the annotation fonts,
// the rasterised SVG images, the GPU image pass) is handed in by the
// application, which owns it for the window's life.
#pragma once

#include "canvas_view/interaction/canvas_input.h"

#include "canvas/document.h"
#include "canvas/geometry.h"

#include <cstdint>

struct ImFont;
#include <optional>

namespace render {
class AnnotationFonts;
class GpuRenderState;
class SvgTextures;
struct TextboxEditorState;
}  // namespace render

namespace canvas {

// What board painting drew in one frame.
struct CanvasRenderStats {
    uint64_t visible { 0 };      // placements whose screen bounds meet the cull rectangle
    uint64_t fallback { 0 };     // placements drawn without the GPU image pass
    uint64_t groups { 0 };       // runs of GPU-pass images that share a texture
    uint64_t draw_calls { 0 };   // GPU draw calls of the image pass, one per run
    bool operator==(CanvasRenderStats const&) const = default;
};

// The toolkit's side of one canvas frame.
struct CanvasUi {
    render::AnnotationFonts* fonts { nullptr };   // annotation text; without it no text is drawn
    render::SvgTextures* svg { nullptr };         // SVG images; without it they are not drawn
    // The inline textbox editor's caret, selection and history; without it
    // (or without fonts) a textbox being edited shows only its toolbar.
    render::TextboxEditorState* textbox_editor { nullptr };
    ImFont* label_font { nullptr };               // toolbar labels; null: the current font
    double time { 0 };                            // the frame's input time, seconds
    float pixels_per_point { 1 };
    // The keys that choose a tool while held, as the window glue numbers
    // them, and the product of this frame's pinch factors.
    interaction::ToolKeyIndices tool_keys;
    float pinch_factor { 1 };
    // The window system's stamp of the primary button's press or release
    // that this frame takes up (see CanvasInput).
    std::optional<double> primary_stamp;
    // The same times of the frame's keys, for a key held as an edit opens.
    interaction::KeyStamps key_stamps;
    // Written by the canvas: seconds until it needs its next frame (an
    // animation's next frame, a moving shimmer); none while nothing moves.
    std::optional<double> repaint_after;

    void request_repaint_after(double seconds);
};

// The single per-frame entry of the canvas: paints the board back to front
// inside `canvas_rect` (screen points) in an ImGui window of its own behind
// every other window, and returns what board painting drew. While
// `interaction_blocked` the gestures kept in the document are dropped.
// `visible_rect` is the part of the canvas the sidebar leaves uncovered.
CanvasRenderStats show_canvas(CanvasUi& ui, ScreenRect canvas_rect, ScreenRect visible_rect,
                              CanvasDocument& document, render::GpuRenderState* gpu, bool interaction_blocked);

}  // namespace canvas
