/*
 * Lays out, draws and applies the two floating style rows. RowBuilder places the buttons inside a
 * toolbar rectangle, and toolbar_row draws them in a small ImGui window while recording clicks in
 * a ToolbarChoice. That choice reaches the document only after the window is closed, so one
 * frame's row is drawn from a single ToolbarValues snapshot. The line toolbar works out its own
 * rectangle, while the textbox toolbar is given one by its caller. Both show functions must run
 * inside an ImGui frame.
 */
#include "canvas_view/render/style_toolbars.h"

#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/interaction/hit_test.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace render {

namespace {

// The button widths and spacings must add up to the toolbar widths in the header, or the window
// clips the last buttons. With five swatches the line row takes 3 * 44 + 5 * 28 + 7 * 4 = 300, and
// the textbox row 4 * 44 + 5 * 28 + 36 + 9 * 4 = 388.
constexpr float SIZE_BUTTON_WIDTH = 44.0f;
constexpr float SWATCH_WIDTH = 28.0f;
constexpr float BACKGROUND_BUTTON_WIDTH = 36.0f;

constexpr ImU32 SELECTED_FILL = IM_COL32(0x22, 0x21, 0x1F, 0xFF);
constexpr ImU32 UNSELECTED_FILL = IM_COL32(0x16, 0x15, 0x14, 0xFF);
constexpr ImU32 SELECTED_OUTLINE = IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);
constexpr ImU32 HAIRLINE = premultiplied(20, 20, 20, 20);
constexpr ImU32 LABEL = IM_COL32(0xF0, 0xF0, 0xF0, 0xFF);

// The window is only an invisible host for the buttons. Its place is set anew each frame, so
// nothing is saved, and it does not take the focus when it appears.
constexpr ImGuiWindowFlags TOOLBAR_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove
                                           | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground
                                           | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav
                                           | ImGuiWindowFlags_NoScrollWithMouse;

// Null when nothing is edited, when the id no longer finds an annotation, or when it finds one of
// another kind.
Annotation const* edited_textbox(CanvasDocument const& document) {
    if (!document.editing_textbox_id) return nullptr;
    Annotation const* a = interaction::annotation_by_id(document, *document.editing_textbox_id);
    return a && a->kind == AnnotationKind::Textbox ? a : nullptr;
}

// Null unless exactly one annotation is selected, it still exists and it is not a textbox.
Annotation const* selected_line(CanvasDocument const& document) {
    if (document.selected_annotations.size() != 1) return nullptr;
    Annotation const* a = interaction::annotation_by_id(document, document.selected_annotations.front());
    return a && a->kind != AnnotationKind::Textbox ? a : nullptr;
}

// Places buttons from left to right; `x_` is the right edge of the last button, or the toolbar's
// left edge before the first.
class RowBuilder {
public:
    explicit RowBuilder(ScreenRect toolbar) : x_(toolbar.min_x), top_(toolbar.min_y) {}
    void add(ToolbarButton::Kind kind, std::string_view label, int value, float width) {
        // Spacing goes between buttons only, so the first is flush with the toolbar. From x = 100,
        // three size buttons cover 100 to 144, 148 to 192 and 196 to 240, and the first swatch
        // starts at 244.
        if (!buttons.empty()) x_ += TOOLBAR_SPACING;
        buttons.push_back({ kind, label, value, { x_, top_, x_ + width, top_ + TOOLBAR_HEIGHT } });
        x_ += width;
    }
    void add_colors() {
        // Relies on the colour values running from 0 without gaps and on Sky being the last; a
        // colour placed after it would get no swatch.
        for (int c = 0; c <= static_cast<int>(AnnotationColor::Sky); ++c)
            add(ToolbarButton::Kind::Color, {}, c, SWATCH_WIDTH);
    }
    std::vector<ToolbarButton> buttons;

private:
    float x_;
    float top_;
};

// Draws the row's buttons and records the clicked ones.
void toolbar_row(std::vector<ToolbarButton> const& buttons, ToolbarValues const& current, ToolbarChoice& choice,
                 ImFont* label_font) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    if (label_font) ImGui::PushFont(label_font);
    for (ToolbarButton const& button : buttons) {
        ImVec2 const min(button.rect.min_x, button.rect.min_y);
        ImVec2 const max(button.rect.max_x, button.rect.max_y);
        ImGui::SetCursorScreenPos(min);
        // Every button has the same label, so the pushed number keeps their ImGui ids apart. Kinds
        // stay distinct while values are below 16: stroke width 2 gives 1 * 16 + 2 = 18, colour 2
        // gives 2 * 16 + 2 = 34.
        ImGui::PushID(static_cast<int>(button.kind) * 16 + button.value);
        if (ImGui::InvisibleButton("##button", ImVec2(max.x - min.x, max.y - min.y))) choose(button, choice);
        ImGui::PopID();
        // `current` was read before the click, so a newly chosen button is outlined from the next
        // frame on.
        bool const selected = is_selected(button, current);
        bool const swatch = button.kind == ToolbarButton::Kind::Color;
        ImU32 const fill = swatch ? annotation_color(static_cast<AnnotationColor>(button.value))
                                  : selected ? SELECTED_FILL
                                             : UNSELECTED_FILL;
        painter.AddRectFilled(min, max, fill, TOOLBAR_CORNER_RADIUS);
        // A 1-point outline just inside the button's edge.
        painter.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                        selected ? SELECTED_OUTLINE : HAIRLINE, TOOLBAR_CORNER_RADIUS - 0.5f, 0, 1.0f);
        if (!button.label.empty()) {
            char const* begin = button.label.data();
            // A string_view need not end in a null character, so the end is passed to both text
            // calls.
            char const* end = begin + button.label.size();
            ImVec2 const size = ImGui::CalcTextSize(begin, end);
            // Centred, then rounded to whole points to keep the glyphs crisp: a text 9 wide in a
            // button from 100 to 144 starts at 118, not 117.5.
            ImVec2 const at(std::round((min.x + max.x - size.x) / 2.0f), std::round((min.y + max.y - size.y) / 2.0f));
            painter.AddText(at, LABEL, begin, end);
        }
    }
    if (label_font) ImGui::PopFont();
}

// The toolbar's own window at the rectangle's corner, over the canvas.
template <typename Row>
void toolbar_area(char const* identity, ScreenRect rect, Row&& row) {
    // Position, size and style must be set before Begin, which reads them. Zero padding and border
    // let the buttons fill the window up to its edges.
    ImGui::SetNextWindowPos(ImVec2(rect.min_x, rect.min_y));
    ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's default minimum window size is 32 by 32, which would stretch the 28-point toolbar.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(TOOLBAR_SPACING, 0));
    ImGui::Begin(identity, nullptr, TOOLBAR_FLAGS);
    row();
    ImGui::End();
    // Must equal the number of PushStyleVar calls above.
    ImGui::PopStyleVar(4);
}

}  // namespace

ScreenRect toolbar_rect_above(ScreenRect bounds, ScreenRect canvas_rect, float width) {
    float const lo = canvas_rect.min_x + TOOLBAR_CANVAS_MARGIN;
    // std::clamp needs lo <= hi, so on a canvas too narrow for the toolbar `hi` falls back to `lo`
    // and the toolbar runs over on the right. On a canvas from 0 to 800 a 300-wide toolbar has its
    // left edge between 8 and 492.
    float const hi = std::max(lo, canvas_rect.max_x - TOOLBAR_CANVAS_MARGIN - width);
    float const x = std::clamp(bounds.min_x, lo, hi);
    // In a canvas starting at 0, bounds at y = 100 put the toolbar at 64 to 92, leaving the gap of
    // 8; bounds at y = 20 would give -16 and are held at 8.
    float const y = std::max(canvas_rect.min_y + TOOLBAR_CANVAS_MARGIN, bounds.min_y - TOOLBAR_GAP_ABOVE);
    return { x, y, x + width, y + TOOLBAR_HEIGHT };
}

std::optional<ScreenRect> textbox_toolbar_rect(CanvasDocument const& document, ScreenRect canvas_rect) {
    Annotation const* textbox = edited_textbox(document);
    if (!textbox) return std::nullopt;
    return toolbar_rect_above(interaction::annotation_screen_bounds(document, canvas_rect, *textbox), canvas_rect,
                              TEXTBOX_TOOLBAR_WIDTH);
}

std::optional<ScreenRect> line_toolbar_rect(CanvasDocument const& document, ScreenRect canvas_rect) {
    Annotation const* line = selected_line(document);
    if (!line) return std::nullopt;
    return toolbar_rect_above(interaction::annotation_screen_bounds(document, canvas_rect, *line), canvas_rect,
                              LINE_TOOLBAR_WIDTH);
}

std::vector<ToolbarButton> line_toolbar_buttons(ScreenRect toolbar) {
    RowBuilder row(toolbar);
    row.add(ToolbarButton::Kind::StrokeWidth, "S", static_cast<int>(StrokeWidth::S), SIZE_BUTTON_WIDTH);
    row.add(ToolbarButton::Kind::StrokeWidth, "M", static_cast<int>(StrokeWidth::M), SIZE_BUTTON_WIDTH);
    row.add(ToolbarButton::Kind::StrokeWidth, "L", static_cast<int>(StrokeWidth::L), SIZE_BUTTON_WIDTH);
    row.add_colors();
    // `buttons` is a member, not a local variable, so without std::move the vector would be
    // copied.
    return std::move(row.buttons);
}

std::vector<ToolbarButton> textbox_toolbar_buttons(ScreenRect toolbar) {
    RowBuilder row(toolbar);
    row.add(ToolbarButton::Kind::TextSize, "S", static_cast<int>(TextSize::S), SIZE_BUTTON_WIDTH);
    row.add(ToolbarButton::Kind::TextSize, "M", static_cast<int>(TextSize::M), SIZE_BUTTON_WIDTH);
    row.add(ToolbarButton::Kind::TextSize, "L", static_cast<int>(TextSize::L), SIZE_BUTTON_WIDTH);
    row.add(ToolbarButton::Kind::TextSize, "XL", static_cast<int>(TextSize::XL), SIZE_BUTTON_WIDTH);
    row.add_colors();
    row.add(ToolbarButton::Kind::Background, "BG", 0, BACKGROUND_BUTTON_WIDTH);
    return std::move(row.buttons);
}

ToolbarValues line_toolbar_values(CanvasDocument const& document) {
    ToolbarValues values;
    if (document.selected_annotations.size() != 1) return values;
    Annotation const* a = interaction::annotation_by_id(document, document.selected_annotations.front());
    if (!a) return values;
    values.color = a->color;
    // A selected textbox still reports its colour but no stroke width, so no size button is shown
    // as selected.
    if (a->kind != AnnotationKind::Textbox) values.stroke_width = a->stroke_width;
    return values;
}

ToolbarValues textbox_toolbar_values(CanvasDocument const& document) {
    ToolbarValues values;
    if (Annotation const* textbox = edited_textbox(document)) {
        values.text_size = textbox->text_size;
        values.color = textbox->color;
        values.background = textbox->background_enabled;
    }
    return values;
}

bool is_selected(ToolbarButton const& button, ToolbarValues const& current) {
    // The kinds reuse the same small integers, so a value means something only together with its
    // kind. An empty optional matches no button.
    switch (button.kind) {
    case ToolbarButton::Kind::TextSize:
        return current.text_size && static_cast<int>(*current.text_size) == button.value;
    case ToolbarButton::Kind::StrokeWidth:
        return current.stroke_width && static_cast<int>(*current.stroke_width) == button.value;
    case ToolbarButton::Kind::Color: return current.color && static_cast<int>(*current.color) == button.value;
    case ToolbarButton::Kind::Background: return current.background;
    }
    return false;
}

void choose(ToolbarButton const& button, ToolbarChoice& choice) {
    switch (button.kind) {
    case ToolbarButton::Kind::TextSize: choice.text_size = static_cast<TextSize>(button.value); break;
    case ToolbarButton::Kind::StrokeWidth: choice.stroke_width = static_cast<StrokeWidth>(button.value); break;
    case ToolbarButton::Kind::Color: choice.color = static_cast<AnnotationColor>(button.value); break;
    case ToolbarButton::Kind::Background: choice.background_clicked = true; break;
    }
}

void apply_line_toolbar_choice(CanvasDocument& document, ToolbarChoice const& choice) {
    if (choice.stroke_width) document.set_selected_stroke_width(*choice.stroke_width);
    if (choice.color) document.set_selected_annotation_color(*choice.color);
}

bool apply_textbox_toolbar_choice(CanvasDocument& document, ToolbarChoice const& choice) {
    if (choice.text_size && document.set_editing_textbox_text_size(*choice.text_size)) return true;
    if (choice.color && document.set_editing_textbox_color(*choice.color)) return true;
    return choice.background_clicked && document.toggle_editing_textbox_background();
}

bool pointer_pressed_in_rect(ImGuiIO const& io, ScreenRect rect) {
    ImVec2 const p = io.MousePos;
    // ImGui reports an unknown pointer position as -FLT_MAX. The negated form also turns away NaN,
    // for which every comparison is false.
    if (!(p.x > -FLT_MAX / 2 && p.y > -FLT_MAX / 2)) return false;
    if (p.x < rect.min_x || p.x > rect.max_x || p.y < rect.min_y || p.y > rect.max_y) return false;
    // Releases count because an ImGui button fires on release, when the mouse button is no longer
    // down; without them the frame of the click itself could be missed.
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        if (io.MouseClicked[b] || io.MouseDown[b] || io.MouseReleased[b]) return true;
    return false;
}

void show_line_style_toolbar(ScreenRect canvas_rect, CanvasDocument& document, ImFont* label_font) {
    auto const rect = line_toolbar_rect(document, canvas_rect);
    if (!rect) return;
    ToolbarValues const current = line_toolbar_values(document);
    ToolbarChoice choice;
    toolbar_area("##line_style_toolbar", *rect,
                 [&] { toolbar_row(line_toolbar_buttons(*rect), current, choice, label_font); });
    // Applied after the row is drawn, so that all its buttons show the same state. An empty choice
    // changes nothing.
    apply_line_toolbar_choice(document, choice);
}

bool show_textbox_style_toolbar(ScreenRect rect, CanvasDocument& document, ImFont* label_font) {
    ToolbarValues const current = textbox_toolbar_values(document);
    ToolbarChoice choice;
    // Tested against the whole rectangle, so a press in the gap between two buttons counts as
    // well.
    bool const pressed = pointer_pressed_in_rect(ImGui::GetIO(), rect);
    toolbar_area("##textbox_style_toolbar", rect,
                 [&] { toolbar_row(textbox_toolbar_buttons(rect), current, choice, label_font); });
    // Kept out of the return expression so that the choice is applied even when `pressed` is
    // already true.
    bool const changed = apply_textbox_toolbar_choice(document, choice);
    return changed || pressed;
}

}  // namespace render
