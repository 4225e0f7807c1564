// The inline textbox editor: while the document names a textbox in
// `editing_textbox_id`, its text is edited where it is painted, in the same
// font, size, colour and wrapping, with the textbox toolbar floating above.
// Typing grows the box downwards; every change queues the textbox for
// saving. Escape, or keyboard focus moving anywhere but the toolbar, ends
// the edit.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/interaction/canvas_input.h"
#include "canvas_view/render/text_edit_buffer.h"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

class AnnotationFonts;

// What the editor keeps between frames, as the toolkit keeps a text field's
// caret: the text being edited, its caret, selection and undo history. The
// application owns one for the window's life.
struct TextboxEditorState {
    TextEditBuffer buffer;
    std::optional<int64_t> textbox_id;   // the textbox the buffer holds
    std::string synced_text;             // the document's text the buffer last matched
    TextLayoutKey layouter_key;          // what the buffer's layouter lays out with
    bool selecting { false };            // the primary button went down on the text
    bool had_focus { false };            // the edit had keyboard focus at the end of the last frame
    ImGuiID edit_id { 0 };               // the toolkit identity of the edit
    // Keys already down when the edit was opened (the T of a drawn box, the
    // Enter that opened it): nothing is typed until they are released, so
    // their auto-repeat does not reach the text. X11 repeats a held key as a
    // release and a press, so a key counts as released only once it has
    // stayed up for KEY_RELEASE_SECONDS: by the window system's times of
    // its release and of the newest key or button (see interaction::KeyStamps), or by
    // the toolkit's clock when either has none.
    struct HeldKey {
        int index { 0 };
        double released_at { -1 };              // toolkit time; below 0 while down
        std::optional<double> released_stamp;   // the window system's time of the release
    };
    std::vector<HeldKey> keys_held_at_open;
};

inline constexpr double KEY_RELEASE_SECONDS = 0.15;

// Empty text: a one-row editor between 80 and 120 points wide.
inline constexpr float EMPTY_EDITOR_MIN_WIDTH = 80.0f;
inline constexpr float EMPTY_EDITOR_MAX_WIDTH = 120.0f;

// The part of the text area the editor occupies: the laid-out text's size
// (`text_size`), or for an empty text one row (`row_height`) of 80 to 120
// points; never beyond the text area.
ScreenRect textbox_editor_rect(ScreenRect text_area, bool text_empty, Point text_size, float row_height);

// The screen rectangle of the edited textbox's text, as the editor lays it
// out this frame; none when `textbox` is not the one being edited.
std::optional<ScreenRect> edited_text_rect(CanvasDocument& document, AnnotationFonts& fonts, Annotation const& textbox,
                                           ScreenRect canvas_rect);

// Grows the textbox at `index` to `height` board units when it is lower by
// more than half a unit, keeping its top-left corner and raising a width
// below 240 to 240; never shrinks it. Queues a stored textbox for saving.
// False for anything but a textbox and when nothing changed.
bool grow_textbox_to_text(CanvasDocument& document, std::size_t index, float height);

// Shows the textbox toolbar and the editor of the textbox being edited; ends
// the edit when that textbox is gone.
void show_textbox_editing(ScreenRect canvas_rect, CanvasDocument& document, AnnotationFonts* fonts,
                          TextboxEditorState* state, interaction::KeyStamps const& key_stamps, ImFont* label_font,
                          float pixels_per_point);

}  // namespace render
