// gtest comes before Xlib, whose macros clash with it.
#include <gtest/gtest.h>

#include "platform/event_stamps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>

namespace {

// What SDL shows its watches for one X button or key event: the X event,
// then the SDL event it made of it.
struct Shown {
    SDL_SysWMmsg message {};
    SDL_Event x_event {};
    SDL_Event sdl_event {};
};

// A press or release of the primary button, or of the T key.
Shown made(bool key, bool pressed, uint32_t server_ms, uint32_t sdl_ms) {
    Shown shown;
    shown.message.subsystem = SDL_SYSWM_X11;
    shown.x_event.type = SDL_SYSWMEVENT;
    XEvent& x = shown.message.msg.x11.event;
    uint8_t const state = pressed ? SDL_PRESSED : SDL_RELEASED;
    if (key) {
        x.type = pressed ? KeyPress : KeyRelease;
        x.xkey.time = server_ms;
        shown.sdl_event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
        shown.sdl_event.key = { shown.sdl_event.type, sdl_ms, 0, state, 0, 0, 0, { SDL_SCANCODE_T, SDLK_t, 0, 0 } };
    } else {
        x.type = pressed ? ButtonPress : ButtonRelease;
        x.xbutton.time = server_ms;
        shown.sdl_event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        shown.sdl_event.button = { shown.sdl_event.type, sdl_ms, 0, 0, SDL_BUTTON_LEFT, state, 1, 0, 0, 0 };
    }
    return shown;
}
Shown button(bool pressed, uint32_t server_ms, uint32_t sdl_ms) { return made(false, pressed, server_ms, sdl_ms); }
Shown key(bool pressed, uint32_t server_ms, uint32_t sdl_ms) { return made(true, pressed, server_ms, sdl_ms); }

void show(hobrel::EventStamps& stamps, Shown& shown) {
    shown.x_event.syswm.msg = &shown.message;
    stamps.watched(shown.x_event);
    stamps.watched(shown.sdl_event);
}

std::optional<double> take(hobrel::EventStamps& stamps, Shown const& shown) {
    if (shown.sdl_event.type == SDL_KEYDOWN || shown.sdl_event.type == SDL_KEYUP)
        return stamps.take(shown.sdl_event.key);
    return stamps.take(shown.sdl_event.button);
}

}  // namespace

// SDL stamps a press and a release read together with nearly one time; each
// gets the X server's time of the press or release it came of, also across
// the wrap of the server's 32-bit clock, and also when an earlier event
// never reached the window.
TEST(EventStamps, EachButtonOrKeyEventGetsTheServersTimeOfItsXEvent) {
    struct Case {
        char const* name;
        Shown (*make)(bool, uint32_t, uint32_t);
    } const cases[] = {
        { "a button", &button },
        { "a key", &key },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hobrel::EventStamps stamps(nullptr);
        Shown lost = c.make(true, 0xFFFFF000u, 7);
        Shown press = c.make(true, 0xFFFFFF00u, 9);
        Shown release = c.make(false, 0x00000100u, 9);
        show(stamps, lost);
        show(stamps, press);
        show(stamps, release);
        auto const pressed_at = take(stamps, press);
        auto const released_at = take(stamps, release);
        ASSERT_TRUE(pressed_at && released_at);
        EXPECT_NEAR(*released_at - *pressed_at, 0.512, 1e-9);
        // Taken once; the lost one's went with the later ones.
        EXPECT_EQ(take(stamps, press), std::nullopt);
        EXPECT_EQ(take(stamps, lost), std::nullopt);

        // Without an X event of its kind just before it (a key SDL reports
        // for the keys held as focus comes back) an event has none.
        Shown other = c.make(false, 6000, 12);
        other.message.msg.x11.event.type = MotionNotify;
        show(stamps, other);
        EXPECT_EQ(take(stamps, other), std::nullopt);
    }
}

// Buttons and keys read together keep apart: each SDL event takes the stamp
// of its own X event, and a button SDL made of a touch has none.
TEST(EventStamps, ButtonsAndKeysInterleavedEachTakeTheirOwn) {
    hobrel::EventStamps stamps(nullptr);
    Shown t_down = key(true, 1000, 50);
    Shown press = button(true, 1200, 50);
    Shown release = button(false, 1900, 50);
    Shown t_up = key(false, 2500, 50);
    for (Shown* shown : { &t_down, &press, &release, &t_up }) show(stamps, *shown);
    EXPECT_EQ(take(stamps, t_down), std::optional(1.0));
    EXPECT_EQ(take(stamps, press), std::optional(1.2));
    EXPECT_EQ(take(stamps, release), std::optional(1.9));
    EXPECT_EQ(take(stamps, t_up), std::optional(2.5));

    Shown touch = button(true, 5000, 51);
    touch.sdl_event.button.which = SDL_TOUCH_MOUSEID;
    show(stamps, touch);
    EXPECT_EQ(take(stamps, touch), std::nullopt);
    // A key whose X event was a button's gets none either.
    Shown mixed = key(true, 6000, 52);
    mixed.message.msg.x11.event.type = ButtonPress;
    show(stamps, mixed);
    EXPECT_EQ(take(stamps, mixed), std::nullopt);
}
