// SDL events built by hand, and readable renderings of the interface events
// the glue produces, for table-driven tests.
#pragma once

#include "platform/platform.h"

#include <SDL.h>
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

namespace test {

// Scancode and keycode are passed separately, so a test can pair a physical key with the symbol
// another layout gives it. The repeat field stays 0, which makes a press a fresh one and not an
// auto-repeat.
inline SDL_Event key(bool down, SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = keycode;
    e.key.keysym.mod = mod;
    return e;
}

// The position is absolute within the window, while xrel and yrel are the relative movement;
// neither is computed from the other, so a test that needs both must pass both.
inline SDL_Event motion(int x, int y, int xrel = 0, int yrel = 0, uint32_t which = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.which = which;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    return e;
}

// The event's own position stays at (0, 0) and its click count at 0. Type and state are set from
// the same flag because SDL carries the press in both.
inline SDL_Event button(bool down, uint8_t which_button) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which_button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

inline SDL_Event wheel(float x, float y, bool flipped = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    // The whole-number fields drop the fraction toward zero: 0.5 gives 0 and -1.7 gives -1, so a
    // small scroll shows only in the precise fields.
    e.wheel.x = static_cast<int>(x);
    e.wheel.y = static_cast<int>(y);
    // Only the direction flag changes; the signs of x and y stay as the caller passed them.
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}

inline SDL_Event text_input(char const* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Copies at most one byte less than the buffer holds. The zeroed event supplies the
    // terminator, which strncpy leaves out when the text fills its limit.
    std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    return e;
}

inline SDL_Event text_editing(char const* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::strncpy(e.edit.text, text, sizeof(e.edit.text) - 1);
    // Puts the cursor behind the text with nothing selected: "abc" gives start 3 and length 0.
    e.edit.start = static_cast<Sint32>(std::strlen(text));
    return e;
}

// What data1 and data2 mean depends on the id: a size change carries width and height, a move
// carries x and y.
inline SDL_Event window_event(SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = id;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// SDL gives finger positions as fractions of the window from 0 to 1, not as pixels. The fixed
// touchId puts all fingers on one device, so the finger id alone tells them apart.
inline SDL_Event finger(uint32_t type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 7;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = 0.5f;
    return e;
}

// The angle is in radians and the distance is a change in SDL's normalized units, so 0 in either
// means no turn or no pinch.
inline SDL_Event gesture(float d_theta, float d_dist) {
    SDL_Event e{};
    e.type = SDL_MULTIGESTURE;
    e.mgesture.dTheta = d_theta;
    e.mgesture.dDist = d_dist;
    e.mgesture.numFingers = 2;
    return e;
}

// Each name brings its own leading space, so the result can follow "pressed" directly: ctrl with
// shift gives " ctrl shift", and no modifier gives an empty string.
inline std::string mods(hobrel::Modifiers m) {
    std::string out;
    if (m.ctrl) out += " ctrl";
    if (m.shift) out += " shift";
    if (m.alt) out += " alt";
    return out;
}

// The last branch names whatever is left "Screenshot", so a new event type needs its own branch
// before it or it will be rendered under that name.
inline std::string describe(hobrel::UiEvent const& event) {
    using namespace hobrel;
    return std::visit(
        [](auto const& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The choice has to be made at compile time, since each branch uses members that the
            // other event types lack.
            if constexpr (std::is_same_v<T, CopyEvent>) return "Copy";
            else if constexpr (std::is_same_v<T, CutEvent>) return "Cut";
            else if constexpr (std::is_same_v<T, PasteEvent>) return fmt::format("Paste({})", e.text);
            else if constexpr (std::is_same_v<T, PastePressedEvent>) return "PastePressed";
            else if constexpr (std::is_same_v<T, TextEvent>) return fmt::format("Text({})", e.text);
            else if constexpr (std::is_same_v<T, KeyEvent>)
                return fmt::format("Key({}, {}{})", key_name(e.key), e.pressed ? "pressed" : "released", mods(e.modifiers));
            else if constexpr (std::is_same_v<T, PointerMovedEvent>) return fmt::format("PointerMoved({}, {})", e.pos.x, e.pos.y);
            else if constexpr (std::is_same_v<T, MouseMovedEvent>) return fmt::format("MouseMoved({}, {})", e.delta.x, e.delta.y);
            else if constexpr (std::is_same_v<T, PointerButtonEvent>)
                return fmt::format("PointerButton({}, {}, {}, {})", static_cast<int>(e.button), e.pressed ? "pressed" : "released",
                                   e.pos.x, e.pos.y);
            else if constexpr (std::is_same_v<T, PointerGoneEvent>) return "PointerGone";
            else if constexpr (std::is_same_v<T, ZoomEvent>) return fmt::format("Zoom({:.4f})", e.factor);
            else if constexpr (std::is_same_v<T, RotateEvent>) return fmt::format("Rotate({:.4f})", e.radians);
            else if constexpr (std::is_same_v<T, MouseWheelEvent>)
                return fmt::format("Wheel({}, {}, {})", e.unit == WheelUnit::Line ? "line" : e.unit == WheelUnit::Point ? "point" : "page",
                                   e.delta.x, e.delta.y);
            else if constexpr (std::is_same_v<T, TouchEvent>)
                return fmt::format("Touch({}, {}, {}, {})", e.id, static_cast<int>(e.phase), e.pos.x, e.pos.y);
            else if constexpr (std::is_same_v<T, ImeEvent>) {
                // Indexed by the numeric value of the kind, so this order must match the
                // enumerators.
                char const* names[] = {"Enabled", "Preedit", "Commit", "Disabled"};
                // Empty text drops the parentheses: a commit of "x" reads ImeCommit(x), a preedit
                // without text just ImePreedit.
                return e.text.empty() ? fmt::format("Ime{}", names[static_cast<int>(e.kind)])
                                      : fmt::format("Ime{}({})", names[static_cast<int>(e.kind)], e.text);
            } else if constexpr (std::is_same_v<T, WindowFocusedEvent>) return fmt::format("Focused({})", e.focused);
            else return "Screenshot";
        },
        event);
}

// Keeps the order of the events, so comparing the result with a list also checks their sequence.
inline std::vector<std::string> describe(std::vector<hobrel::UiEvent> const& events) {
    std::vector<std::string> out;
    for (auto const& e : events) out.push_back(describe(e));
    return out;
}

// A window input state without a window: scale from the given native
// pixels per point, clipboard text kept in memory.
struct Harness {
    explicit Harness(float native_ppp = 1.0f, hobrel::UiContext* ui = nullptr)
        : state(ui, hobrel::ROOT_VIEWPORT_ID, nullptr, native_ppp, std::nullopt, std::nullopt) {}

    // The resulting interface events stay in the state until the input is taken, so several sends
    // can be checked together.
    hobrel::EventResponse send(SDL_Event const& e) { return state.handle_window_event(nullptr, e); }
    // Takes the input as a frame would, so a second call reports only what arrived since the
    // first.
    std::vector<std::string> events() { return describe(state.take_input(nullptr).events); }
    // Switches through an applied output, the way a frame does: an area turns the input method on,
    // and an output without one turns it off. The rest of that output is default and is applied
    // too.
    void allow_ime(bool on) {
        hobrel::PlatformOutput output;
        if (on) output.ime = hobrel::ImeOutput{hobrel::Rect{{10, 20}, {110, 40}}, {}};
        state.apply_platform_output(nullptr, output);
    }

    hobrel::WindowInputState state;
};

}  // namespace test
