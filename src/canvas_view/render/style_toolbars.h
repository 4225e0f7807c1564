// The two floating style toolbars: the line toolbar above a single selected
// line or arrow (stroke widths and colours) and the textbox toolbar above the
// textbox being edited (text sizes, colours and the background toggle). A
// click restyles the annotation at once through the document's setters,
// which queue it for saving.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"

#include <imgui.h>

#include <optional>
#include <string_view>
#include <vector>

namespace render {

inline constexpr float TEXTBOX_TOOLBAR_WIDTH = 388.0f;
inline constexpr float LINE_TOOLBAR_WIDTH = 300.0f;
inline constexpr float TOOLBAR_HEIGHT = 28.0f;
inline constexpr float TOOLBAR_GAP_ABOVE = 36.0f;   // height plus a gap of 8
inline constexpr float TOOLBAR_CANVAS_MARGIN = 8.0f;
inline constexpr float TOOLBAR_SPACING = 4.0f;
inline constexpr float TOOLBAR_CORNER_RADIUS = 8.0f;

// The toolbar of width `width` for an annotation with these screen bounds:
// 8 points above it, flush with its left edge, kept 8 points inside the
// canvas (near the top it covers the annotation instead of leaving).
ScreenRect toolbar_rect_above(ScreenRect bounds, ScreenRect canvas_rect, float width);

// Some while the textbox being edited exists.
std::optional<ScreenRect> textbox_toolbar_rect(CanvasDocument const& document, ScreenRect canvas_rect);
// Some while exactly one annotation is selected and it is a line or arrow.
std::optional<ScreenRect> line_toolbar_rect(CanvasDocument const& document, ScreenRect canvas_rect);

// One button of a toolbar row.
struct ToolbarButton {
    enum class Kind { TextSize, StrokeWidth, Color, Background } kind;
    std::string_view label;   // empty for a colour swatch
    int value { 0 };          // the enum value it stands for
    ScreenRect rect;
};

// The buttons of each row, left to right, placed in the toolbar rectangle.
std::vector<ToolbarButton> line_toolbar_buttons(ScreenRect toolbar);
std::vector<ToolbarButton> textbox_toolbar_buttons(ScreenRect toolbar);

// What a toolbar shows as selected (none: nothing of that group) and what
// was clicked in this frame.
struct ToolbarValues {
    std::optional<TextSize> text_size;
    std::optional<StrokeWidth> stroke_width;
    std::optional<AnnotationColor> color;
    bool background { false };
};
struct ToolbarChoice {
    std::optional<TextSize> text_size;
    std::optional<StrokeWidth> stroke_width;
    std::optional<AnnotationColor> color;
    bool background_clicked { false };
};

ToolbarValues line_toolbar_values(CanvasDocument const& document);
ToolbarValues textbox_toolbar_values(CanvasDocument const& document);
bool is_selected(ToolbarButton const& button, ToolbarValues const& current);
// Records a click on `button` in `choice`.
void choose(ToolbarButton const& button, ToolbarChoice& choice);

// The line toolbar's choice: the stroke width, then independently the colour.
void apply_line_toolbar_choice(CanvasDocument& document, ToolbarChoice const& choice);
// The textbox toolbar's choice, stopping at the first setter that changed
// the textbox: size, else colour, else the background toggle. True when one
// did.
bool apply_textbox_toolbar_choice(CanvasDocument& document, ToolbarChoice const& choice);

// True when the pointer is known, inside `rect` (edges included), and a
// button was pressed this frame, is held, or was released this frame.
bool pointer_pressed_in_rect(ImGuiIO const& io, ScreenRect rect);

// The line toolbar, when there is one. `label_font` may be null (the
// current font).
void show_line_style_toolbar(ScreenRect canvas_rect, CanvasDocument& document, ImFont* label_font);
// The textbox toolbar in `rect`; returns `toolbar_used`: the toolbar changed
// the textbox or had pointer-button activity over it in this frame.
bool show_textbox_style_toolbar(ScreenRect rect, CanvasDocument& document, ImFont* label_font);

}  // namespace render
