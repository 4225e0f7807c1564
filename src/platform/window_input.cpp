// Collects the interface's input for the next frame out of SDL's window,
// pointer, touch, keyboard and IME events, and hands it over once per frame.
#include "platform/platform.h"

#include "platform/cursor_cache.h"
#include "platform/log.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>

#include <cmath>

namespace hobrel {
namespace {

constexpr float DEGREES_TO_RADIANS_REVERSED = -0.017453292f;

// The KMOD masks cover the left and the right key. The command modifier follows Ctrl, so shortcuts
// written against it work with Ctrl here.
Modifiers modifiers_from_sdl(uint16_t mod) {
    Modifiers m;
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.command = m.ctrl;
    m.mac_cmd = false;
    return m;
}

// SDL reports window coordinates; GL draws in drawable pixels. Their ratio is
// the window's native scale (1 on X11).
float native_scale(SDL_Window* window) {
    // No window, or one that reports no width, counts as scale 1. The result must not be zero,
    // because positions are later divided by it.
    if (!window) return 1.0f;
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (w <= 0 || dw <= 0) return 1.0f;
    return static_cast<float>(dw) / static_cast<float>(w);
}

// ImGui's queries read a global current context. This switches to the wanted one and puts the
// previous one back on each way out of the scope; the member is initialised before the switch, so
// it holds the old context.
struct ContextScope {
    explicit ContextScope(ImGuiContext* ctx) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
    ~ContextScope() { ImGui::SetCurrentContext(previous); }
    ImGuiContext* previous;
};

}  // namespace

// A given window decides the scale and native is then ignored; without either the scale is 1. Zoom
// 1.5 on a window of scale 2 gives 3 physical pixels per point.
float pixels_per_point(UiContext const& ui, SDL_Window* window, std::optional<float> native) {
    float const scale = window ? native_scale(window) : native.value_or(1.0f);
    return ui.zoom_factor * scale;
}

// Hands over one frame's input. What belongs to that frame (events, dropped files, screen_rect,
// max_texture_side) is moved out and left empty; lasting state such as modifiers, focus and
// hovered files is copied and stays for the next frame. A new field has to join one of the two
// groups, or it does not reach the interface.
RawInput RawInput::take() {
    RawInput out;
    out.viewport_id = viewport_id;
    out.viewports = viewports;
    out.screen_rect = std::exchange(screen_rect, std::nullopt);
    out.max_texture_side = std::exchange(max_texture_side, std::nullopt);
    out.time = time;
    out.modifiers = modifiers;
    out.events = std::exchange(events, {});
    out.hovered_files = hovered_files;
    out.dropped_files = std::exchange(dropped_files, {});
    out.focused = focused;
    out.system_theme = system_theme;
    return out;
}

// Input starts unfocused until SDL reports a focus gain. The registered event number is this
// object's own, used to wake the event loop when a clipboard read ends.
WindowInputState::WindowInputState(UiContext* ui_context, ViewportId viewport_id, SDL_Window* display_source,
                                   std::optional<float> native_pixels_per_point, std::optional<Theme> system_theme,
                                   std::optional<size_t> max_texture_side)
    : ui_context_(ui_context),
      viewport_id_(viewport_id),
      started_at_(std::chrono::steady_clock::now()),
      clipboard_(display_source),
      event_stamps_(display_source),
      paste_read_event_type_(SDL_RegisterEvents(1)) {
    raw_input_.focused = false;
    raw_input_.viewports[ROOT_VIEWPORT_ID].native_pixels_per_point = native_pixels_per_point;
    raw_input_.system_theme = system_theme;
    if (max_texture_side) raw_input_.max_texture_side = max_texture_side;
}

float WindowInputState::pixels_per_point_(SDL_Window* window) const {
    static UiContext const default_ui;
    std::optional<float> native;
    if (auto it = raw_input_.viewports.find(viewport_id_); it != raw_input_.viewports.end())
        native = it->second.native_pixels_per_point;
    return pixels_per_point(ui_context_ ? *ui_context_ : default_ui, window, native);
}

// False without an interface. ImGui works this flag out at the start of a frame, so the answer
// reflects the latest frame rather than the event being handled.
bool WindowInputState::wants_pointer() const {
    if (!ui_context_ || !ui_context_->imgui) return false;
    ContextScope scope(ui_context_->imgui);
    return ImGui::GetIO().WantCaptureMouse;
}

// Narrower than wants_pointer: true while an item is held or edited, not on mere hovering, so
// plain movement over the interface is not claimed.
bool WindowInputState::is_using_pointer() const {
    if (!ui_context_ || !ui_context_->imgui) return false;
    ContextScope scope(ui_context_->imgui);
    return ImGui::IsAnyItemActive();
}

bool WindowInputState::wants_keyboard() const {
    if (!ui_context_ || !ui_context_->imgui) return false;
    ContextScope scope(ui_context_->imgui);
    return ImGui::GetIO().WantCaptureKeyboard;
}

void WindowInputState::push_event(UiEvent event) { raw_input_.events.push_back(std::move(event)); }

// The press is queued before its text and counted before the read starts, because a read that ends
// at once is answered by the call at the bottom, which uses the count.
void WindowInputState::request_paste() {
    push_event(PastePressedEvent{});
    ++unanswered_pastes_;
    // The callback captures the event number alone and no pointer to this object. It carries no
    // text: the event just makes handle_window_event call take_pasted_text.
    clipboard_.request_text([type = paste_read_event_type_] {
        SDL_Event event {};
        event.type = type;
        SDL_PushEvent(&event);
    });
    // A read that needed no other program has ended already: its paste keeps
    // its place among the keys.
    take_pasted_text();
}

// Does nothing while the read is still running, and the count stays. A failed read counts as empty
// text, so its presses are answered too: two presses during one slow read give two PasteEvents
// with the same text.
void WindowInputState::take_pasted_text() {
    auto text = clipboard_.take_text();
    if (!text) return;
    std::string const pasted = std::move(*text).value_or(std::string());
    // One read answers every paste pressed while it ran; a read started
    // later discards an earlier one's untaken result, never its presses.
    for (size_t i = std::exchange(unanswered_pastes_, 0); i > 0; --i) push_event(PasteEvent{pasted});
}

// The first flag of the answer tells whether the interface claims the event; the second is false
// where no event was queued for it, as with unknown events, SDL's emulated touch mouse or keys the
// IME swallowed.
EventResponse WindowInputState::handle_window_event(SDL_Window* window, SDL_Event const& event) {
    // The number is assigned at run time, so it cannot be a case label below.
    if (event.type == paste_read_event_type_) {
        take_pasted_text();
        return {false, true};
    }
    switch (event.type) {
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
            inner_size_px_ = Vec2{static_cast<float>(event.window.data1), static_cast<float>(event.window.data2)};
            return {false, true};
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            minimized_ = event.window.event == SDL_WINDOWEVENT_MINIMIZED;
            return {false, true};
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_CLOSE:
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_EXPOSED:
            return {false, true};
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            // The window moved to another display: its scale may differ.
            raw_input_.viewports[viewport_id_].native_pixels_per_point = native_scale(window);
            return {false, true};
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            bool const focused = event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            raw_input_.focused = focused;
            push_event(WindowFocusedEvent{focused});
            return {false, true};
        }
        case SDL_WINDOWEVENT_LEAVE:
            // Without a position, buttons and raw motion are dropped until the pointer moves over
            // the window again.
            pointer_position_.reset();
            push_event(PointerGoneEvent{});
            return {false, true};
        default:
            return {false, false};
        }
    case SDL_MOUSEMOTION: {
        // Touches drive the pointer themselves; SDL's emulated mouse would
        // double them.
        if (event.motion.which == SDL_TOUCH_MOUSEID) return {false, false};
        // Turns window coordinates into the physical pixels on_cursor_moved expects. At native
        // scale 2 and zoom 1.25, x 100 becomes 200 here and 80 points there.
        float const scale = window ? native_scale(window) : 1.0f;
        // Goes first, because on_raw_mouse_motion ignores motion while no position is known.
        on_cursor_moved(window, event.motion.x * scale, event.motion.y * scale);
        on_raw_mouse_motion(event.motion.xrel, event.motion.yrel);
        return {is_using_pointer(), true};
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.which == SDL_TOUCH_MOUSEID) return {false, false};
        on_mouse_button(event.type == SDL_MOUSEBUTTONDOWN, event.button.button, event_stamps_.take(event.button));
        return {wants_pointer(), true};
    case SDL_MOUSEWHEEL: {
        if (event.wheel.which == SDL_TOUCH_MOUSEID) return {false, false};
        float const flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        push_event(MouseWheelEvent{WheelUnit::Line, Vec2{event.wheel.preciseX * flip, event.wheel.preciseY * flip},
                                   TouchPhase::Move, raw_input_.modifiers});
        return {wants_pointer(), true};
    }
    case SDL_MULTIGESTURE:
        // The exponential turns a signed distance into a factor: 0.1 gives about 1.105, and -0.1
        // afterwards brings the product back to 1.
        if (event.mgesture.dDist != 0.0f) push_event(ZoomEvent{std::exp(event.mgesture.dDist)});
        if (event.mgesture.dTheta != 0.0f) {
            // SDL's angle is in radians; the two factors together just change its sign, so 0.1
            // goes out as about -0.1.
            float const degrees = event.mgesture.dTheta * 57.29578f;
            push_event(RotateEvent{degrees * DEGREES_TO_RADIANS_REVERSED});
        }
        return {wants_pointer(), true};
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        return handle_touch(window, event);
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Stored before the key is handled, since later wheel, button and text events read these
        // modifiers.
        raw_input_.modifiers = modifiers_from_sdl(event.key.keysym.mod);
        NativeKeyEvent key = native_key_event_from_sdl(event, ime_composing_);
        key.stamp = event_stamps_.take(event.key);
        return handle_key(window, key);
    }
    case SDL_TEXTEDITING:
        return handle_text_editing(event.edit.text);
    case SDL_TEXTEDITING_EXT:
        return handle_text_editing(event.editExt.text ? event.editExt.text : "");
    case SDL_TEXTINPUT:
        return handle_text_input(event.text.text);
    case SDL_DROPFILE:
        raw_input_.hovered_files.clear();
        if (event.drop.file) raw_input_.dropped_files.push_back(DroppedFile{event.drop.file, {}, {}});
        return {false, true};
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
    case SDL_DROPTEXT:
        return {false, true};
    case SDL_SYSWMEVENT:
        // The clipboard's event watch has already answered these.
        return {false, false};
    default:
        return {false, false};
    }
}

void WindowInputState::on_cursor_moved(SDL_Window* window, double x, double y) {
    float const ppp = pixels_per_point_(window);
    Vec2 const pos{static_cast<float>(x) / ppp, static_cast<float>(y) / ppp};
    pointer_position_ = pos;
    push_event(PointerMovedEvent{pos});
}

void WindowInputState::on_mouse_button(bool pressed, int sdl_button, std::optional<double> stamp) {
    if (!pointer_position_) return;
    PointerButton button;
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: button = PointerButton::Primary; break;
    case SDL_BUTTON_RIGHT: button = PointerButton::Secondary; break;
    case SDL_BUTTON_MIDDLE: button = PointerButton::Middle; break;
    case SDL_BUTTON_X1: button = PointerButton::Extra1; break;
    case SDL_BUTTON_X2: button = PointerButton::Extra2; break;
    default: return;
    }
    push_event(PointerButtonEvent{*pointer_position_, button, pressed, raw_input_.modifiers, stamp});
}

bool WindowInputState::on_raw_mouse_motion(double dx, double dy) {
    if (!pointer_position_) return false;
    push_event(MouseMovedEvent{Vec2{static_cast<float>(dx), static_cast<float>(dy)}});
    return true;
}

// Each touch is sent as a TouchEvent, and one finger also plays the mouse. On a drawable 1600
// pixels wide, a finger at 0.5 is at pixel 800, or 400 points at ppp 2.
EventResponse WindowInputState::handle_touch(SDL_Window* window, SDL_Event const& event) {
    SDL_TouchFingerEvent const& finger = event.tfinger;
    TouchPhase const phase = event.type == SDL_FINGERDOWN   ? TouchPhase::Start
                             : event.type == SDL_FINGERUP   ? TouchPhase::End
                                                            : TouchPhase::Move;
    // SDL gives the location normalised to the window; physical pixels are
    // the drawable size times that.
    Vec2 size = inner_size_px_;
    if (window) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        size = Vec2{static_cast<float>(w), static_cast<float>(h)};
    }
    double const x = static_cast<double>(finger.x) * size.x;
    double const y = static_cast<double>(finger.y) * size.y;
    float const ppp = pixels_per_point_(window);
    uint64_t const id = static_cast<uint64_t>(finger.fingerId);
    push_event(TouchEvent{std::hash<int64_t>{}(finger.touchId), id, phase,
                          Vec2{static_cast<float>(x) / ppp, static_cast<float>(y) / ppp}, finger.pressure});

    // While one finger is the pointer, the others send their TouchEvent and nothing more.
    if (!touch_pointer_id_ || *touch_pointer_id_ == id) {
        switch (phase) {
        case TouchPhase::Start:
            touch_pointer_id_ = id;
            // The position has to be set before the press, because on_mouse_button drops buttons
            // without one.
            on_cursor_moved(window, x, y);
            on_mouse_button(true, SDL_BUTTON_LEFT);
            break;
        case TouchPhase::Move:
            on_cursor_moved(window, x, y);
            break;
        case TouchPhase::End:
            touch_pointer_id_.reset();
            // The release needs the last position, so the position is cleared after it.
            on_mouse_button(false, SDL_BUTTON_LEFT);
            pointer_position_.reset();
            push_event(PointerGoneEvent{});
            break;
        case TouchPhase::Cancel:
            touch_pointer_id_.reset();
            pointer_position_.reset();
            push_event(PointerGoneEvent{});
            break;
        }
    }
    return {phase == TouchPhase::Move ? is_using_pointer() : wants_pointer(), true};
}

EventResponse WindowInputState::handle_key(SDL_Window*, NativeKeyEvent const& event) {
    // A synthetic release goes on, so that a key does not stay held.
    if (event.synthetic && event.pressed) return {false, true};
    bool const keyboard = wants_keyboard();
    if (allow_ime_) {
        bool const process = event.logical.kind == LogicalKey::Kind::Named && event.logical.named == NamedKey::Process;
        if (process) {
            // Remembers a key the IME took, so its release is dropped as well and the interface
            // gets no release without a press.
            ime_swallowed_keys_.insert(event.physical);
            return {keyboard, false};
        }
        if (!event.pressed && ime_swallowed_keys_.erase(event.physical) > 0) return {keyboard, false};
    }
    translate_key_event(event);
    // Tab is reported as claimed even when nothing in the interface wants the keyboard.
    bool const tab = event.logical.kind == LogicalKey::Kind::Named && event.logical.named == NamedKey::Tab;
    return {keyboard || tab, true};
}

// Enabled is sent once, ahead of the first preedit. Typing k and then ka gives Enabled, Preedit k,
// Preedit ka; handle_text_input then adds Commit and Disabled. An empty text ends the composition
// without a commit.
EventResponse WindowInputState::handle_text_editing(std::string text) {
    if (!text.empty()) {
        if (!ime_enabled_sent_) {
            push_event(ImeEvent{ImeEvent::Kind::Enabled, {}});
            ime_enabled_sent_ = true;
        }
        push_event(ImeEvent{ImeEvent::Kind::Preedit, std::move(text)});
        ime_composing_ = true;
    } else {
        push_event(ImeEvent{ImeEvent::Kind::Disabled, {}});
        ime_enabled_sent_ = false;
        ime_composing_ = false;
    }
    return {wants_keyboard(), true};
}

EventResponse WindowInputState::handle_text_input(std::string text) {
    if (ime_composing_) {
        // Text that ends a composition is the IME's commit.
        push_event(ImeEvent{ImeEvent::Kind::Commit, std::move(text)});
        push_event(ImeEvent{ImeEvent::Kind::Disabled, {}});
        ime_enabled_sent_ = false;
        ime_composing_ = false;
    } else if (is_printable_text(text, raw_input_.modifiers)) {
        push_event(TextEvent{std::move(text)});
    }
    return {wants_keyboard(), true};
}

// Call once per frame: it stamps the time, measures the window and empties the queue. The sizes
// stored from events serve when no window is given.
RawInput WindowInputState::take_input(SDL_Window* window) {
    auto const elapsed = std::chrono::steady_clock::now() - started_at_;
    raw_input_.time = std::chrono::duration<double>(elapsed).count();

    Vec2 size = minimized_ ? Vec2{} : inner_size_px_;
    if (window) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        // X11 keeps the drawable size while the window is iconified.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) w = h = 0;
        size = Vec2{static_cast<float>(w), static_cast<float>(h)};
    }
    float const ppp = pixels_per_point_(window);
    Vec2 const points{size.x / ppp, size.y / ppp};
    // Without an area there is no rectangle at all rather than an empty one. 1600 x 900 pixels at
    // ppp 2 give 800 x 450 points.
    if (points.x > 0.0f && points.y > 0.0f)
        raw_input_.screen_rect = Rect{Vec2{0.0f, 0.0f}, points};
    else
        raw_input_.screen_rect.reset();

    raw_input_.viewport_id = viewport_id_;
    if (window) raw_input_.viewports[viewport_id_].native_pixels_per_point = native_scale(window);
    // A read that has just ended still gets its text into this frame. The event check has to
    // follow this and come before take, which empties the queue.
    take_pasted_text();
    last_taken_had_events_ = !raw_input_.events.empty();
    return raw_input_.take();
}

}  // namespace hobrel
