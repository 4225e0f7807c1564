// Dear ImGui 1.86 reads input as state (io.MousePos, io.MouseDown[],
// io.KeysDown[], io.MouseWheel) rather than as a queue of events; this file
// turns the collected events into that state, frame by frame, and reads
// ImGui's cursor, IME position and clipboard writes back after the frame.
#include "platform/platform.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <set>

namespace hobrel {
namespace {

// A wheel notch scrolls about this many points.
constexpr float POINTS_PER_LINE = 50.0f;

int button_index(PointerButton button) {
    switch (button) {
    case PointerButton::Primary: return 0;
    case PointerButton::Secondary: return 1;
    case PointerButton::Middle: return 2;
    case PointerButton::Extra1: return 3;
    default: return 4;
    }
}

CursorIcon icon_from_imgui(ImGuiMouseCursor cursor) {
    switch (cursor) {
    case ImGuiMouseCursor_None: return CursorIcon::None;
    case ImGuiMouseCursor_TextInput: return CursorIcon::Text;
    case ImGuiMouseCursor_ResizeAll: return CursorIcon::Move;
    case ImGuiMouseCursor_ResizeNS: return CursorIcon::ResizeVertical;
    case ImGuiMouseCursor_ResizeEW: return CursorIcon::ResizeHorizontal;
    case ImGuiMouseCursor_ResizeNESW: return CursorIcon::ResizeNeSw;
    case ImGuiMouseCursor_ResizeNWSE: return CursorIcon::ResizeNwSe;
    case ImGuiMouseCursor_Hand: return CursorIcon::PointingHand;
    case ImGuiMouseCursor_NotAllowed: return CursorIcon::NotAllowed;
    default: return CursorIcon::Default;
    }
}

}  // namespace

void ImGuiInputFeeder::install(ImGuiIO& io) {
    io.BackendPlatformName = "quorvel_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.KeyMap[ImGuiKey_Tab] = key_index(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
    io.KeyMap[ImGuiKey_End] = key_index(Key::End);
    io.KeyMap[ImGuiKey_Insert] = key_index(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = key_index(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
    io.KeyMap[ImGuiKey_KeyPadEnter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_A] = key_index(Key::A);
    io.KeyMap[ImGuiKey_C] = key_index(Key::C);
    io.KeyMap[ImGuiKey_V] = key_index(Key::V);
    io.KeyMap[ImGuiKey_X] = key_index(Key::X);
    io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
    io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = &ImGuiInputFeeder::get_clipboard_text;
    io.SetClipboardTextFn = &ImGuiInputFeeder::set_clipboard_text;
}

char const* ImGuiInputFeeder::get_clipboard_text(void* self) {
    // Outside the frame of a Paste event there is nothing to paste.
    auto* feeder = static_cast<ImGuiInputFeeder*>(self);
    return feeder->paste_text_ ? feeder->paste_text_->c_str() : "";
}

void ImGuiInputFeeder::set_clipboard_text(void* self, char const* text) {
    static_cast<ImGuiInputFeeder*>(self)->copied_texts_.emplace_back(text ? text : "");
}

bool ImGuiInputFeeder::feed(ImGuiIO& io, RawInput& input) {
    for (Key key : release_next_) io.KeysDown[key_index(key)] = false;
    release_next_.clear();
    paste_text_.reset();

    if (input.screen_rect)
        io.DisplaySize = ImVec2(input.screen_rect->width(), input.screen_rect->height());
    else
        io.DisplaySize = ImVec2(0.0f, 0.0f);
    io.DeltaTime = last_time_ < 0.0 ? 1.0f / 60.0f : static_cast<float>(std::max(input.time - last_time_, 1e-4));
    last_time_ = input.time;
    io.KeySuper = false;

    std::vector<UiEvent> queue = std::exchange(pending_, {});
    for (auto& event : input.events) queue.push_back(std::move(event));
    input.events.clear();

    std::set<int> keys_changed;
    bool any_button_changed = false;
    // Returns false when the key already changed this frame.
    auto press_key = [&](Key key, bool pressed) {
        int const index = key_index(key);
        if (io.KeysDown[index] == pressed) return true;  // a repeat changes nothing
        if (!keys_changed.insert(index).second) return false;
        io.KeysDown[index] = pressed;
        return true;
    };
    // Clipboard commands reach ImGui's text fields as a ctrl+X/C/V press of
    // one frame, whatever keys produced them.
    // ImGui drops typed characters while ctrl is down, so text and these
    // presses never share a frame.
    bool text_applied = false;
    bool shortcut_pulsed = false;
    // The modifiers ImGui sees are those that came with the presses it is
    // given, not the keyboard's state when the frame starts: a chord whose
    // Ctrl is up before the frame keeps Ctrl down for its key. ImGui holds
    // one set per frame, so a press that came with other modifiers than
    // those already given waits for the next frame. Releases and repeats
    // make no chord and follow the keyboard.
    std::optional<Modifiers> given;
    // Only a new press (`pressed` while not `down`) is held to them.
    auto joins = [&](bool down, bool pressed, Modifiers modifiers) {
        return down || !pressed || !given || *given == modifiers;
    };
    bool wheel_applied = false;
    auto pulse_shortcut = [&](Key key) {
        if (text_applied || wheel_applied || keys_changed.count(key_index(key))) return false;
        shortcut_pulsed = true;
        press_key(key, true);
        release_next_.push_back(key);
        io.KeyCtrl = true;
        io.KeyShift = false;
        io.KeyAlt = false;
        return true;
    };

    size_t applied = 0;
    for (; applied < queue.size(); ++applied) {
        // What a press or release of a button does (a box drawn, a field
        // clicked) decides where the keys after it go, so nothing after it
        // shares its frame.
        if (any_button_changed) break;
        UiEvent& event = queue[applied];
        bool ok = true;
        if (auto* key = std::get_if<KeyEvent>(&event)) {
            bool const down = io.KeysDown[key_index(key->key)];
            // Text typed in this frame came while a key let go after it
            // was still down: the release waits, so that the frame shows
            // the key down with the text it held (a tool key's repeats).
            ok = !(text_applied && down && !key->pressed) && joins(down, key->pressed, key->modifiers)
                 && press_key(key->key, key->pressed);
            if (ok && !down && key->pressed) given = key->modifiers;
        } else if (std::holds_alternative<CutEvent>(event)) {
            ok = pulse_shortcut(Key::X);
        } else if (std::holds_alternative<CopyEvent>(event)) {
            ok = pulse_shortcut(Key::C);
        } else if (auto* paste = std::get_if<PasteEvent>(&event)) {
            ok = !paste_text_ && pulse_shortcut(Key::V);
            if (ok) paste_text_ = paste->text;
        } else if (auto* moved = std::get_if<PointerMovedEvent>(&event)) {
            io.MousePos = ImVec2(moved->pos.x, moved->pos.y);
        } else if (std::holds_alternative<PointerGoneEvent>(event)) {
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (auto* button = std::get_if<PointerButtonEvent>(&event)) {
            int const index = button_index(button->button);
            ok = joins(io.MouseDown[index], button->pressed, button->modifiers);
            if (ok) {
                any_button_changed = true;
                io.MousePos = ImVec2(button->pos.x, button->pos.y);
                if (!io.MouseDown[index] && button->pressed) {
                    given = button->modifiers;
                    time_since_last_press(io, index, button->stamp);
                }
                io.MouseDown[index] = button->pressed;
            }
        } else if (auto* wheel = std::get_if<MouseWheelEvent>(&event)) {
            // A notch zooms or pans by the modifiers held when it was
            // turned, so it is held to them as a press is; a clipboard
            // shortcut's forced Ctrl would turn a plain notch into a zoom.
            ok = !shortcut_pulsed && joins(false, true, wheel->modifiers);
            if (ok) {
                given = wheel->modifiers;
                wheel_applied = true;
                float const scale = wheel->unit == WheelUnit::Line    ? 1.0f
                                    : wheel->unit == WheelUnit::Point ? 1.0f / POINTS_PER_LINE
                                                                      : 10.0f;
                io.MouseWheel += wheel->delta.y * scale;
                io.MouseWheelH += wheel->delta.x * scale;
            }
        } else if (auto* text = std::get_if<TextEvent>(&event)) {
            ok = !shortcut_pulsed;
            if (ok) {
                io.AddInputCharactersUTF8(text->text.c_str());
                text_applied = true;
            }
        } else if (auto* ime = std::get_if<ImeEvent>(&event)) {
            if (ime->kind == ImeEvent::Kind::Commit) {
                ok = !shortcut_pulsed;
                if (ok) {
                    io.AddInputCharactersUTF8(ime->text.c_str());
                    text_applied = true;
                }
            }
        } else if (auto* focus = std::get_if<WindowFocusedEvent>(&event)) {
            io.AddFocusEvent(focus->focused);
        }
        if (!ok) break;
        input.events.push_back(std::move(event));
    }
    for (size_t i = applied; i < queue.size(); ++i) pending_.push_back(std::move(queue[i]));
    // Without presses in this frame, and nothing left over, the keyboard's
    // present state is the one to show: a modifier pressed alone comes as
    // no event.
    Modifiers const held = given.value_or(pending_.empty() ? input.modifiers : applied_modifiers_);
    applied_modifiers_ = held;
    if (!shortcut_pulsed) {
        io.KeyCtrl = held.ctrl;
        io.KeyShift = held.shift;
        io.KeyAlt = held.alt;
    }
    // A chord's modifiers shown after they were let go give way to the
    // keyboard's state in the very next frame.
    return !pending_.empty() || held != input.modifiers;
}

// ImGui counts a second click by the time between the frames that take
// the presses up. A press is held to the time between the presses as the
// window system stamped them instead: two clicks that waited together
// behind a slow frame are no double click, and the two presses of a double
// click taken up by slow frames still are.
void ImGuiInputFeeder::time_since_last_press(ImGuiIO& io, int button, std::optional<double> stamp) {
    auto& last = press_stamps_[button];
    ImGuiContext const* context = ImGui::GetCurrentContext();
    // The frame about to start runs at the context's time plus this delta.
    if (stamp && last && context && &context->IO == &io)
        io.MouseClickedTime[button] = context->Time + io.DeltaTime - std::max(*stamp - *last, 0.0);
    last = stamp;
}

void ImGuiInputFeeder::collect_output(PlatformOutput& output) {
    for (auto& text : copied_texts_) output.commands.push_back(CopyTextCommand{std::move(text)});
    copied_texts_.clear();

    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (output.cursor_icon == CursorIcon::Default) output.cursor_icon = icon_from_imgui(ImGui::GetMouseCursor());
    // A field that let go of the keyboard in this frame (Enter, Escape) has
    // still asked for text input in the next: the keys of that frame, a
    // shortcut pressed right after the Enter, would go to no field at all.
    if (g.WantTextInputNextFrame == 1 && g.ActiveId == 0) g.WantTextInputNextFrame = 0;
    // A text field active in this frame asks for text input from the next.
    if (g.WantTextInputNextFrame == 1) {
        ImVec2 caret = g.PlatformImePos;
        if (caret.x == FLT_MAX || caret.y == FLT_MAX) caret = ImVec2(0.0f, 0.0f);
        Rect const rect{Vec2{caret.x, caret.y}, Vec2{caret.x + 1.0f, caret.y + g.FontSize}};
        output.ime = ImeOutput{rect, rect};
    }
}

}  // namespace hobrel
