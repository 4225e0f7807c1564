#include "platform/event_stamps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <utility>

namespace hobrel {
namespace {

// Stamps of events that never reached the window's handler (SDL's queue
// overflowed, or they were flushed) are let go beyond this many.
constexpr std::size_t MOST_QUEUED = 64;

// The X event type an SDL button or key event comes of.
int x_type_of(SDL_Event const& event) {
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN: return ButtonPress;
    case SDL_MOUSEBUTTONUP: return ButtonRelease;
    case SDL_KEYDOWN: return KeyPress;
    case SDL_KEYUP: return KeyRelease;
    default: return 0;
    }
}

}  // namespace

EventStamps::EventStamps(SDL_Window* window) {
    if (!window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(&EventStamps::watch, this);
    watching_ = true;
}

EventStamps::~EventStamps() {
    if (watching_) SDL_DelEventWatch(&EventStamps::watch, this);
}

int EventStamps::watch(void* self, SDL_Event* event) {
    static_cast<EventStamps*>(self)->watched(*event);
    return 0;
}

void EventStamps::watched(SDL_Event const& event) {
    if (event.type == SDL_SYSWMEVENT) {
        // SDL shows each X event here just before it turns it into its own.
        if (!event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
        XEvent const& x = event.syswm.msg->msg.x11.event;
        if (x.type == ButtonPress || x.type == ButtonRelease)
            pending_ = XInput { x.type, static_cast<uint32_t>(x.xbutton.time) };
        else if (x.type == KeyPress || x.type == KeyRelease)
            pending_ = XInput { x.type, static_cast<uint32_t>(x.xkey.time) };
        else
            pending_.reset();
        return;
    }
    int const x_type = x_type_of(event);
    if (x_type == 0) return;
    bool const button = event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
    if (button && event.button.which == SDL_TOUCH_MOUSEID) return;
    // One X event makes one SDL event of its own kind; a key SDL reports
    // without one (the keys held when focus comes back) gets no stamp.
    if (!pending_ || pending_->type != x_type) return;
    uint32_t const ms = std::exchange(pending_, std::nullopt)->ms;
    unwrapped_ms_ += last_ms_ ? static_cast<int32_t>(ms - *last_ms_) : static_cast<int64_t>(ms);
    last_ms_ = ms;
    queued_.push_back(button ? Stamp { event.type, event.button.timestamp, event.button.button, event.button.state,
                                       unwrapped_ms_ / 1000.0 }
                             : Stamp { event.type, event.key.timestamp, static_cast<uint32_t>(event.key.keysym.scancode),
                                       event.key.state, unwrapped_ms_ / 1000.0 });
    if (queued_.size() > MOST_QUEUED) queued_.pop_front();
}

std::optional<double> EventStamps::take(SDL_MouseButtonEvent const& event) {
    return take(Stamp { event.type, event.timestamp, event.button, event.state, 0.0 });
}

std::optional<double> EventStamps::take(SDL_KeyboardEvent const& event) {
    return take(Stamp { event.type, event.timestamp, static_cast<uint32_t>(event.keysym.scancode), event.state, 0.0 });
}

std::optional<double> EventStamps::take(Stamp const& wanted) {
    auto const match = std::find_if(queued_.begin(), queued_.end(), [&](Stamp const& s) {
        return s.type == wanted.type && s.sdl_time == wanted.sdl_time && s.code == wanted.code
               && s.state == wanted.state;
    });
    if (match == queued_.end()) return std::nullopt;
    double const seconds = match->seconds;
    // Anything queued before it belongs to events that never came.
    queued_.erase(queued_.begin(), match + 1);
    return seconds;
}

}  // namespace hobrel
