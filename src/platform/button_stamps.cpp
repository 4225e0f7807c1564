#include "platform/button_stamps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <utility>

namespace hobrel {
namespace {

// Stamps of events that never reached the window's handler (SDL's queue
// overflowed, or they were flushed) are let go beyond this many.
constexpr std::size_t MOST_QUEUED = 64;

}  // namespace

ButtonStamps::ButtonStamps(SDL_Window* window) {
    if (!window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(&ButtonStamps::watch, this);
    watching_ = true;
}

ButtonStamps::~ButtonStamps() {
    if (watching_) SDL_DelEventWatch(&ButtonStamps::watch, this);
}

int ButtonStamps::watch(void* self, SDL_Event* event) {
    static_cast<ButtonStamps*>(self)->watched(*event);
    return 0;
}

void ButtonStamps::watched(SDL_Event const& event) {
    if (event.type == SDL_SYSWMEVENT) {
        // SDL shows each X event here just before it turns it into its own.
        if (!event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
        XEvent const& x = event.syswm.msg->msg.x11.event;
        if (x.type == ButtonPress || x.type == ButtonRelease) pending_ = static_cast<uint32_t>(x.xbutton.time);
        else pending_.reset();
        return;
    }
    if (event.type != SDL_MOUSEBUTTONDOWN && event.type != SDL_MOUSEBUTTONUP) return;
    if (event.button.which == SDL_TOUCH_MOUSEID || !pending_) return;
    uint32_t const ms = *std::exchange(pending_, std::nullopt);
    unwrapped_ms_ += last_ms_ ? static_cast<int32_t>(ms - *last_ms_) : static_cast<int64_t>(ms);
    last_ms_ = ms;
    queued_.push_back({ event.button.timestamp, event.button.button, event.button.state, unwrapped_ms_ / 1000.0 });
    if (queued_.size() > MOST_QUEUED) queued_.pop_front();
}

std::optional<double> ButtonStamps::take(SDL_MouseButtonEvent const& event) {
    auto const match = std::find_if(queued_.begin(), queued_.end(), [&](Stamp const& s) {
        return s.sdl_time == event.timestamp && s.button == event.button && s.state == event.state;
    });
    if (match == queued_.end()) return std::nullopt;
    double const seconds = match->seconds;
    // Anything queued before it belongs to events that never came.
    queued_.erase(queued_.begin(), match + 1);
    return seconds;
}

}  // namespace hobrel
