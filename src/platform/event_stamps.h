// The window system's own times of pointer button and key presses and
// releases. SDL2 stamps an event with its own clock when it reads it off the
// connection, so a press and a release that waited together behind a slow
// frame (or a stopped program) carry nearly the same time. The X server
// stamps each with the moment the person pressed or released; this watch
// takes those stamps as SDL reads the X events and hands each to the SDL
// button or key event that came of it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

union SDL_Event;
struct SDL_KeyboardEvent;
struct SDL_MouseButtonEvent;
struct SDL_Window;

namespace hobrel {

class EventStamps {
public:
    // Watches SDL's events while it lives when `window` is on X11; without
    // a window, or on another window system, no event gets a stamp.
    explicit EventStamps(SDL_Window* window);
    ~EventStamps();
    EventStamps(EventStamps const&) = delete;
    EventStamps& operator=(EventStamps const&) = delete;

    // The X server's time of the press or release `event` came of,
    // seconds on the server's clock: only the difference of two stamps
    // means anything. None when SDL made the event without an X event of
    // its kind just before it (a touch, a key SDL reports for a focus
    // change) or the stamp was lost.
    std::optional<double> take(SDL_MouseButtonEvent const& event);
    std::optional<double> take(SDL_KeyboardEvent const& event);

    // What SDL shows its event watches, in the order it queues them.
    void watched(SDL_Event const& event);

private:
    static int watch(void* self, SDL_Event* event);

    // The SDL event a stamp was handed to: its type, SDL time, button or
    // scancode, and state.
    struct Stamp {
        uint32_t type;
        uint32_t sdl_time;
        uint32_t code;
        uint8_t state;
        double seconds;
    };
    struct XInput {
        int type;
        uint32_t ms;
    };
    std::optional<double> take(Stamp const& wanted);

    bool watching_ = false;
    std::optional<XInput> pending_;    // the X event SDL read last, not yet queued as an SDL event
    std::optional<uint32_t> last_ms_;  // the server's 32-bit millisecond clock, which wraps after 49 days
    int64_t unwrapped_ms_ = 0;
    std::deque<Stamp> queued_;
};

}  // namespace hobrel
