// gtest comes before Xlib, whose macros clash with it.
#include <gtest/gtest.h>

#include "platform/button_stamps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>

namespace {

// What SDL shows its watches for one X button event: the X event, then the
// SDL event it made of it.
struct Shown {
    SDL_SysWMmsg message {};
    SDL_Event x_event {};
    SDL_Event sdl_event {};
};

Shown button(bool pressed, uint32_t server_ms, uint32_t sdl_ms, uint8_t which = SDL_BUTTON_LEFT) {
    Shown shown;
    shown.message.subsystem = SDL_SYSWM_X11;
    XEvent& x = shown.message.msg.x11.event;
    x.type = pressed ? ButtonPress : ButtonRelease;
    x.xbutton.time = server_ms;
    shown.x_event.type = SDL_SYSWMEVENT;
    shown.sdl_event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    shown.sdl_event.button.timestamp = sdl_ms;
    shown.sdl_event.button.button = which;
    shown.sdl_event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return shown;
}

void show(hobrel::ButtonStamps& stamps, Shown& shown) {
    shown.x_event.syswm.msg = &shown.message;
    stamps.watched(shown.x_event);
    stamps.watched(shown.sdl_event);
}

}  // namespace

// SDL stamps a press and a release read together with nearly one time; each
// gets the X server's time of the press or release it came of, also across
// the wrap of the server's 32-bit clock, and also when an earlier event
// never reached the window.
TEST(ButtonStamps, EachButtonEventGetsTheServersTimeOfItsXEvent) {
    hobrel::ButtonStamps stamps(nullptr);
    Shown lost = button(true, 0xFFFFF000u, 7);
    Shown press = button(true, 0xFFFFFF00u, 9);
    Shown release = button(false, 0x00000100u, 9);
    show(stamps, lost);
    show(stamps, press);
    show(stamps, release);
    auto const pressed_at = stamps.take(press.sdl_event.button);
    auto const released_at = stamps.take(release.sdl_event.button);
    ASSERT_TRUE(pressed_at && released_at);
    EXPECT_NEAR(*released_at - *pressed_at, 0.512, 1e-9);
    // Taken once; the lost one's went with the later ones.
    EXPECT_EQ(stamps.take(press.sdl_event.button), std::nullopt);
    EXPECT_EQ(stamps.take(lost.sdl_event.button), std::nullopt);

    // A button SDL made of a touch, or without an X button event just
    // before it, has none.
    Shown touch = button(true, 5000, 11);
    touch.sdl_event.button.which = SDL_TOUCH_MOUSEID;
    show(stamps, touch);
    EXPECT_EQ(stamps.take(touch.sdl_event.button), std::nullopt);
    Shown other = button(false, 6000, 12);
    other.message.msg.x11.event.type = MotionNotify;
    show(stamps, other);
    EXPECT_EQ(stamps.take(other.sdl_event.button), std::nullopt);
}
