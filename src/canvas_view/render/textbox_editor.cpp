/*
 * Runs the in-place editing of a textbox annotation, frame by frame, inside a borderless ImGui
 * window laid over its text. show_textbox_editing finds the edited annotation, lets go of the
 * keyboard on a click elsewhere, shows the style toolbar and then runs the inline editor. That
 * editor syncs the TextEditBuffer with the document, feeds it pointer and keys, writes changed
 * text back, grows the box and paints. TextboxEditorState carries the buffer, focus and held keys
 * from one frame to the next, so the order of these steps matters.
 */
#include "canvas_view/render/textbox_editor.h"

#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/annotation_text.h"
#include "canvas_view/render/annotations.h"
#include "canvas_view/render/style_toolbars.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

// Floors used by grow_textbox_to_text when it measures a box; a smaller box is not enlarged as
// long as its text fits the minimum height.
constexpr float TEXTBOX_MIN_WIDTH = 240.0f;
constexpr float TEXTBOX_MIN_HEIGHT = 56.0f;
// Selected text: the interface's accent over the textbox.
constexpr ImU32 SELECTION_FILL = IM_COL32(0xE4, 0xCE, 0xB0, 80);

// The window neither takes focus by appearing nor joins keyboard navigation; the edit gets the
// keyboard only through take_focus.
constexpr ImGuiWindowFlags EDITOR_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove
                                          | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground
                                          | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav
                                          | ImGuiWindowFlags_NoScrollWithMouse;

std::optional<std::size_t> index_of(CanvasDocument const& document, int64_t id) {
    auto it = std::find_if(document.annotations.begin(), document.annotations.end(),
                           [id](Annotation const& a) { return a.id == id; });
    if (it == document.annotations.end()) return std::nullopt;
    return static_cast<std::size_t>(it - document.annotations.begin());
}

ScreenRect text_area_of(CanvasDocument const& document, ScreenRect canvas_rect, Annotation const& textbox) {
    return textbox_inner_rect(interaction::annotation_screen_bounds(document, canvas_rect, textbox));
}

struct EditorPlace {
    ScreenRect text_area;
    TextLayoutEntry entry;
    ScreenRect editor;
};

// Lays the text out at the width of the box and derives from it the rectangle that takes the
// pointer. If the entry holds no AnnotationTextLayout, the cast gives null and size and row height
// stay zero.
EditorPlace editor_place(CanvasDocument& document, AnnotationFonts& fonts, Annotation const& textbox,
                         ScreenRect canvas_rect) {
    EditorPlace place;
    place.text_area = text_area_of(document, canvas_rect, textbox);
    std::string const text = textbox.text;
    place.entry = document.text_layout(fonts, textbox.id, text, textbox.text_size, textbox.color,
                                       place.text_area.width(), document.zoom);
    auto const* layout = dynamic_cast<AnnotationTextLayout const*>(place.entry.text.get());
    Point const size = layout ? Point { layout->width(), layout->height() } : Point {};
    float const row_height = layout ? layout->line_height : 0.0f;
    place.editor = textbox_editor_rect(place.text_area, text.empty(), size, row_height);
    return place;
}

// Key presses of the frame, with auto-repeat; keys held since the edit was
// opened count as not pressed.
struct EditKeys {
    ImGuiIO& io;
    std::vector<TextboxEditorState::HeldKey> const& held_at_open;

    bool pressed(ImGuiKey_ key) const {
        // KeyMap turns the toolkit's key into the backend's index, the same kind of index the held
        // list stores; a negative one means the key is not mapped.
        int const index = io.KeyMap[key];
        auto held = [index](TextboxEditorState::HeldKey const& k) { return k.index == index; };
        if (std::any_of(held_at_open.begin(), held_at_open.end(), held)) return false;
        return index >= 0 && ImGui::IsKeyPressed(index, true);
    }
};

// One frame of keyboard input for the focused edit; true when the text
// changed.
bool take_keys(TextEditBuffer& buffer, EditKeys const& keys) {
    ImGuiIO& io = keys.io;
    bool const ctrl = io.KeyCtrl;
    bool const shift = io.KeyShift;
    bool changed = false;
    // Gathers with |= so that a later caret move, which returns false, does not hide an earlier
    // edit in the same frame.
    auto key = [&](EditKey k, bool extend) { changed |= buffer.key(k, extend); };
    if (keys.pressed(ImGuiKey_LeftArrow)) key(ctrl ? EditKey::WordLeft : EditKey::Left, shift);
    if (keys.pressed(ImGuiKey_RightArrow)) key(ctrl ? EditKey::WordRight : EditKey::Right, shift);
    if (keys.pressed(ImGuiKey_UpArrow)) key(ctrl ? EditKey::TextStart : EditKey::Up, shift);
    if (keys.pressed(ImGuiKey_DownArrow)) key(ctrl ? EditKey::TextEnd : EditKey::Down, shift);
    if (keys.pressed(ImGuiKey_Home)) key(ctrl ? EditKey::TextStart : EditKey::LineStart, shift);
    if (keys.pressed(ImGuiKey_End)) key(ctrl ? EditKey::TextEnd : EditKey::LineEnd, shift);
    // The whole box is on screen: a page is the whole text.
    if (keys.pressed(ImGuiKey_PageUp)) key(EditKey::TextStart, shift);
    if (keys.pressed(ImGuiKey_PageDown)) key(EditKey::TextEnd, shift);
    if (keys.pressed(ImGuiKey_Backspace)) {
        // Ctrl takes the word before the caret.
        if (ctrl && buffer.selection_begin() == buffer.selection_end()) buffer.key(EditKey::WordLeft, true);
        // Removes the selection if there is one, including the word just selected: with the caret
        // at the end of "foo bar", Ctrl selects "bar" and this deletes it.
        key(EditKey::Backspace, false);
    }
    if (keys.pressed(ImGuiKey_Delete)) {
        if (ctrl && buffer.selection_begin() == buffer.selection_end()) buffer.key(EditKey::WordRight, true);
        key(EditKey::Delete, false);
    }
    if (keys.pressed(ImGuiKey_Enter) || keys.pressed(ImGuiKey_KeyPadEnter)) changed |= buffer.type(U"\n");
    // Ctrl together with Alt falls through to the text branch, because AltGr can arrive as that
    // pair while typing ordinary characters.
    if (ctrl && !io.KeyAlt) {
        if (keys.pressed(ImGuiKey_A)) buffer.select_all();
        // Read after Ctrl+A, so a copy in the same frame sees the new selection. With nothing
        // selected the clipboard keeps its content.
        bool const has_selection = buffer.selection_begin() != buffer.selection_end();
        if ((keys.pressed(ImGuiKey_C) || keys.pressed(ImGuiKey_X)) && has_selection)
            ImGui::SetClipboardText(buffer.selected_utf8().c_str());
        // Has to follow the copy above, which reads the selected text that this removes.
        if (keys.pressed(ImGuiKey_X)) changed |= buffer.cut();
        if (keys.pressed(ImGuiKey_V)) {
            // Null when the clipboard offers no text; it is then pasted as an empty string.
            char const* pasted = ImGui::GetClipboardText();
            changed |= buffer.paste(pasted ? pasted : "");
        }
        if (keys.pressed(ImGuiKey_Z)) key(shift ? EditKey::Redo : EditKey::Undo, false);
        if (keys.pressed(ImGuiKey_Y)) key(EditKey::Redo, false);
    } else if (keys.held_at_open.empty()) {
        // Typed and composed text; the toolkit holds it as 16-bit units.
        std::u32string typed;
        for (ImWchar c : io.InputQueueCharacters) typed.push_back(char32_t(c));
        changed |= buffer.type(typed);
    }
    // Emptied on every path, so characters passed over because of Ctrl or a key held since opening
    // do not reach another text field in this frame.
    io.InputQueueCharacters.resize(0);
    return changed;
}

// The active id decides who receives the keys, and the editor tests it to know whether it is
// focused. It is set together with its window first, so that focusing the window does not clear it
// as belonging to another one.
void take_focus(ImGuiID id, ImGuiWindow* window) {
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
}

// A released_at of -1 means the key is still down; forget_released_keys relies on that mark.
void remember_held_keys(ImGuiIO const& io, std::vector<TextboxEditorState::HeldKey>& held) {
    held.clear();
    for (int i = 0; i < IM_ARRAYSIZE(io.KeysDown); ++i)
        if (io.KeysDown[i]) held.push_back({ i, -1.0, std::nullopt });
}

// A key leaves the list only after staying up for KEY_RELEASE_SECONDS. If it comes down again
// sooner the wait starts over, so a quick up and down, as some systems send for auto-repeat, still
// counts as held.
void forget_released_keys(ImGuiIO const& io, interaction::KeyStamps const& stamps, std::vector<TextboxEditorState::HeldKey>& held) {
    double const now = ImGui::GetTime();
    for (auto& key : held) {
        if (io.KeysDown[key.index]) {
            key.released_at = -1.0;
            key.released_stamp.reset();
        } else if (key.released_at < 0.0) {
            key.released_at = now;
            key.released_stamp = stamps.released_at(key.index);
        }
    }
    std::erase_if(held, [&](auto const& key) {
        if (key.released_at < 0.0) return false;
        // Prefers the input's own stamps: a release at 10.00 with the newest stamp at 10.05 has
        // been up for 0.05 seconds. Without both stamps the frame clock is used, counted from the
        // first frame that saw the key up.
        double const up = key.released_stamp && stamps.newest ? *stamps.newest - *key.released_stamp
                                                              : now - key.released_at;
        return up >= KEY_RELEASE_SECONDS;
    });
}

// Holds references only, so it is meant to live no longer than the call it is built for.
struct EditorFrame {
    CanvasDocument& document;
    AnnotationFonts& fonts;
    TextboxEditorState& state;
    std::size_t index;
    ScreenRect canvas_rect;
    ScreenRect editor;
    interaction::KeyStamps const& key_stamps;
    bool toolbar_used;
    float pixels_per_point;
};

// The editor's own window over the editor rectangle: pointer and keys, the
// text written back, the box grown, then selection, glyphs and caret drawn.
void textbox_inline_editor(EditorFrame const& f) {
    CanvasDocument& document = f.document;
    TextboxEditorState& state = f.state;
    ImGuiIO& io = ImGui::GetIO();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    Annotation& textbox = document.annotations[f.index];
    int64_t const id = textbox.id;
    ScreenRect const area = text_area_of(document, f.canvas_rect, textbox);

    char name[64];
    // The id in the name gives each textbox its own window, and the leading ## keeps the name from
    // being shown.
    std::snprintf(name, sizeof name, "##textbox_editor_%lld", static_cast<long long>(id));
    ImGui::SetNextWindowPos(ImVec2(f.editor.min_x, f.editor.min_y));
    // At least 1 on both axes, since a size of 0 would ask the toolkit to fit the window to its
    // content.
    ImGui::SetNextWindowSize(ImVec2(std::max(f.editor.width(), 1.0f), std::max(f.editor.height(), 1.0f)));
    // Without these three the default padding, border and minimum size would make the window
    // differ from the editor rectangle. They are popped together after End().
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(name, nullptr, EDITOR_FLAGS);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiID const edit_id = window->GetID("##text");
    // Kept for the next frame, where show_textbox_editing compares it with the active id before
    // this window exists again.
    state.edit_id = edit_id;
    ImRect const bb(ImVec2(f.editor.min_x, f.editor.min_y), ImVec2(f.editor.max_x, f.editor.max_y));
    ImGui::ItemSize(bb);
    ImGui::ItemAdd(bb, edit_id);
    // The toolkit clears an active id that no item claims during a frame, which would end the
    // edit.
    ImGui::KeepAliveID(edit_id);
    bool const hovered = ImGui::ItemHoverable(bb, edit_id);

    // The buffer follows the document: another textbox, or a text changed
    // elsewhere, starts it afresh.
    bool const fresh = state.textbox_id != id || state.synced_text != textbox.text;
    if (fresh) {
        state.buffer.reset(textbox.text);
        state.textbox_id = id;
        state.synced_text = textbox.text;
        state.selecting = false;
        // Otherwise focus held in the previous textbox would look lost here and close the new
        // edit.
        state.had_focus = false;
    }
    float const zoom = document.zoom;
    // The text is left empty in the key because the buffer tracks its own changes; only size,
    // colour, wrap width or zoom calls for a new layouter.
    TextLayoutKey const layouter_key = text_layout_key({}, textbox.text_size, textbox.color, area.width(), zoom);
    if (fresh || !(layouter_key == state.layouter_key)) {
        // The layouter keeps this pointer and runs later, whenever the buffer's rows are stale, so
        // the face must still exist then.
        FontFace const* face = &f.fonts.face();
        state.buffer.set_layouter([face, size = textbox.text_size, color = textbox.color, wrap = area.width(),
                                   zoom](std::string const& utf8) {
            auto const layout = layout_annotation_text(*face, utf8, size, color, wrap, zoom);
            return CaretLayout { caret_rows(*face, utf8, *layout), layout->line_height };
        });
        state.layouter_key = layouter_key;
    }

    if (document.focus_editor) {
        // A new edit may open with a key still down; focus given back by the
        // toolbar keeps what it had.
        if (fresh) remember_held_keys(io, state.keys_held_at_open);
        take_focus(edit_id, window);
        document.focus_editor = false;
    }
    // Runs before the keys are read, so a key whose wait is over works again in this same frame.
    forget_released_keys(io, f.key_stamps, state.keys_held_at_open);
    Point const origin { area.min_x, area.min_y };
    // The buffer measures from the top-left corner of the text, not of the screen.
    Point const pointer { io.MousePos.x - origin.x, io.MousePos.y - origin.y };
    if (hovered && io.MouseClicked[ImGuiMouseButton_Left]) {
        take_focus(edit_id, window);
        // Tested first because a double click also counts as a click in the same frame.
        if (io.MouseDoubleClicked[ImGuiMouseButton_Left]) state.buffer.select_word_at(pointer);
        else if (io.KeyShift) state.buffer.drag(pointer);
        else state.buffer.click(pointer);
        // Lets later frames extend the selection, but only when the mouse moves: a drag() with the
        // pointer at rest would cut a double-clicked word off at the pointer.
        state.selecting = true;
    } else if (state.selecting && io.MouseDown[ImGuiMouseButton_Left] && g.ActiveId == edit_id
               && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
        state.buffer.drag(pointer);
    }
    if (!io.MouseDown[ImGuiMouseButton_Left]) state.selecting = false;
    if (hovered || state.selecting) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

    // Taken after the focus request and the click, so an edit focused in this frame also receives
    // this frame's keys.
    bool const focused = g.ActiveId == edit_id;
    EditKeys const keys { io, state.keys_held_at_open };
    bool const escape = focused && keys.pressed(ImGuiKey_Escape);
    bool changed = false;
    if (focused && !escape) {
        // Claims the arrows and the keys below from the toolkit's keyboard navigation, which would
        // otherwise act on them too.
        g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
        g.ActiveIdUsingKeyInputMask |= (ImU64(1) << ImGuiKey_Home) | (ImU64(1) << ImGuiKey_End)
                                       | (ImU64(1) << ImGuiKey_PageUp) | (ImU64(1) << ImGuiKey_PageDown)
                                       | (ImU64(1) << ImGuiKey_Enter) | (ImU64(1) << ImGuiKey_Escape);
        changed = take_keys(state.buffer, keys);
    }
    if (changed) {
        textbox.text = state.buffer.utf8();
        // Must be set together with the document's text. If it lagged behind, the next frame would
        // take the edit for an outside change and reset the buffer, losing caret and history.
        state.synced_text = textbox.text;
        document.mark_annotation_dirty(id);
    }

    // The edited text's layout goes into the document's cache; the box grows
    // to hold it.
    TextLayoutEntry const entry = document.text_layout(f.fonts, id, std::string(textbox.text), textbox.text_size,
                                                       textbox.color, area.width(), zoom);
    grow_textbox_to_text(document, f.index, entry.height);
    // Read again because the box may just have grown; `area` still has the old height.
    ScreenRect const grown = text_area_of(document, f.canvas_rect, document.annotations[f.index]);

    ImDrawList& painter = *window->DrawList;
    // The last argument replaces the window's clip instead of intersecting it. That clip dates
    // from before the growth and would cut off a row added in this frame.
    painter.PushClipRect(ImVec2(grown.min_x, grown.min_y), ImVec2(grown.max_x, grown.max_y), false);
    // Painted before the glyphs so the fill lies under them; the caret comes last, on top.
    for (ScreenRect const& r : state.buffer.selection_rects())
        painter.AddRectFilled(ImVec2(origin.x + r.min_x, origin.y + r.min_y),
                              ImVec2(origin.x + r.max_x, origin.y + r.max_y), SELECTION_FILL);
    if (entry.text) f.fonts.draw_text(painter, *entry.text, origin, grown, f.pixels_per_point);
    if (focused && !escape) {
        CaretPlace const caret = state.buffer.caret_place();
        float const ppp = f.pixels_per_point > 0.0f ? f.pixels_per_point : 1.0f;
        // Snaps the caret to whole device pixels: at 2 pixels per point, x = 100.3 becomes 201 / 2
        // = 100.5.
        float const x = std::round((origin.x + caret.x) * ppp) / ppp;
        painter.AddLine(ImVec2(x, origin.y + caret.top), ImVec2(x, origin.y + caret.top + caret.height),
                        annotation_color(textbox.color), std::max(1.0f, std::round(zoom * ppp) / ppp));
        // The input method's window opens at the caret.
        g.PlatformImePos = ImVec2(x - 1.0f, origin.y + caret.top);
        // Tells the platform side, through the next frame's WantTextInput, that text entry is
        // going on.
        g.WantTextInputNextFrame = 1;
    }
    painter.PopClipRect();
    ImGui::End();
    ImGui::PopStyleVar(3);

    // True only in the frame the focus goes, as had_focus is updated right below. An edit spared
    // because the toolbar was used therefore stays open without focus until a click or
    // focus_editor gives it back.
    bool const lost_focus = state.had_focus && g.ActiveId != edit_id;
    state.had_focus = focused && !escape;
    if (escape) {
        ImGui::ClearActiveID();
        document.end_textbox_edit();
    } else if (lost_focus && !f.toolbar_used) {
        document.end_textbox_edit();
    }
}

}  // namespace

// Text of 120 × 40 in an area of 300 × 80 gives 120 × 40 at the area's corner, and larger text is
// cut to the area. Empty text gets one row at the area's width, held between the two EMPTY_EDITOR
// limits. The area must not be negative in size, since std::clamp needs ordered bounds.
ScreenRect textbox_editor_rect(ScreenRect text_area, bool text_empty, Point text_size, float row_height) {
    Point size = text_size;
    if (text_empty) {
        size = { std::min(EMPTY_EDITOR_MAX_WIDTH, std::max(EMPTY_EDITOR_MIN_WIDTH, text_area.width())), row_height };
    }
    float const w = std::clamp(size.x, 0.0f, text_area.width());
    float const h = std::clamp(size.y, 0.0f, text_area.height());
    return { text_area.min_x, text_area.min_y, text_area.min_x + w, text_area.min_y + h };
}

// Goes through the same editor_place as the editor window, so both agree on the rectangle. Gives
// nothing for an annotation that is not the textbox being edited.
std::optional<ScreenRect> edited_text_rect(CanvasDocument& document, AnnotationFonts& fonts, Annotation const& textbox,
                                           ScreenRect canvas_rect) {
    if (document.editing_textbox_id != textbox.id || textbox.kind != AnnotationKind::Textbox) return std::nullopt;
    return editor_place(document, fonts, textbox, canvas_rect).editor;
}

bool grow_textbox_to_text(CanvasDocument& document, std::size_t index, float height) {
    if (index >= document.annotations.size()) return false;
    Annotation& textbox = document.annotations[index];
    if (textbox.kind != AnnotationKind::Textbox || !std::isfinite(height)) return false;
    // The stored corners may come in either order, as after a drag up or to the left.
    float const top = std::min(textbox.start_y, textbox.end_y);
    float const bottom = std::max(textbox.start_y, textbox.end_y);
    float current = bottom - top;
    // The negated comparison also replaces NaN by the minimum.
    if (!(current >= TEXTBOX_MIN_HEIGHT)) current = TEXTBOX_MIN_HEIGHT;
    // Half a unit of slack keeps rounding from growing the box again and again: at a height of 56,
    // text of 56.4 changes nothing and text of 57 does. The box is never shrunk here.
    if (current + 0.5f >= height) return false;
    float const left = std::min(textbox.start_x, textbox.end_x);
    float width = std::fabs(textbox.end_x - textbox.start_x);
    if (!(width >= TEXTBOX_MIN_WIDTH)) width = TEXTBOX_MIN_WIDTH;
    // Writes the corners back in order, start at the top left. That corner stays put, so growth
    // goes downwards, and to the right only for a box under the minimum width.
    textbox.start_x = left;
    textbox.start_y = top;
    textbox.end_x = left + width;
    textbox.end_y = top + height;
    document.mark_annotation_dirty(textbox.id);
    return true;
}

void show_textbox_editing(ScreenRect canvas_rect, CanvasDocument& document, AnnotationFonts* fonts,
                          TextboxEditorState* state, interaction::KeyStamps const& key_stamps, ImFont* label_font,
                          float pixels_per_point) {
    if (!document.editing_textbox_id) {
        // Makes the next edit count as fresh even on the same textbox, so it opens with the caret
        // at the end and no history.
        if (state) state->textbox_id.reset();
        return;
    }
    auto const index = index_of(document, *document.editing_textbox_id);
    // The edited annotation is no longer in the document, so the edit and any waiting focus
    // request are dropped.
    if (!index) {
        document.editing_textbox_id.reset();
        document.focus_editor = false;
        return;
    }
    std::optional<EditorPlace> place;
    if (fonts && state) {
        place = editor_place(document, *fonts, document.annotations[*index], canvas_rect);
        // A click anywhere but on the text takes the keyboard from the edit
        // at once, as a text field lets go of it, so the toolbar's buttons
        // can take the click in this same frame.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImVec2 const p = ImGui::GetIO().MousePos;
        bool const on_text = p.x >= place->editor.min_x && p.x < place->editor.max_x && p.y >= place->editor.min_y
                             && p.y < place->editor.max_y;
        bool clicked = false;
        for (bool c : ImGui::GetIO().MouseClicked) clicked |= c;
        // Clears the active id only if this edit holds it, so another control in use is left
        // alone. It has to happen before the toolbar is shown below.
        if (clicked && !on_text && g.ActiveId != 0 && g.ActiveId == state->edit_id) ImGui::ClearActiveID();
    }
    bool toolbar_used = false;
    // Shown before the editor, which needs to know whether the toolbar was used when it decides if
    // lost focus ends the edit.
    if (auto const toolbar = textbox_toolbar_rect(document, canvas_rect))
        toolbar_used = show_textbox_style_toolbar(*toolbar, document, label_font);
    // Without fonts (a window without text) the toolbar is all there is.
    if (!place) return;
    textbox_inline_editor(
        { document, *fonts, *state, *index, canvas_rect, place->editor, key_stamps, toolbar_used, pixels_per_point });
}

}  // namespace render
