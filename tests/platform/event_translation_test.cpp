/*
 * Sends hand-made SDL events through the window's input state and checks the resulting interface
 * events as text. That state carries the pointer's position, the touch that drives it, an open
 * composition and the window's size and focus from one event to the next. Reading the harness's
 * events takes them out, so each comparison covers only what arrived since the last one. The final
 * test takes whole frames of input instead.
 */
#include "platform/platform.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <numbers>

using Strings = std::vector<std::string>;

TEST(EventTranslation, PointerWheelAndGestures) {
    struct Case {
        char const* name;
        // Pixels per point. With 1.5, a motion to (150, 75) gives the point (100, 50), while the
        // relative step (3, -2) passes unscaled.
        float native_ppp;
        std::vector<SDL_Event> sdl;
        // Numbers are rounded in the text: a quarter turn reads -1.5708, and a pinch of 0.1 reads
        // e^0.1 = 1.1052.
        Strings expected;
        // Expected of each event sent, even one that yields nothing: a press with no known pointer
        // position still asks for a frame.
        bool repaint = true;
    } const cases[] = {
        {"motion is divided by pixels per point", 1.5f, {test::motion(150, 75, 3, -2)},
         {"PointerMoved(100, 50)", "MouseMoved(3, -2)"}},
        {"a button before any motion gives nothing", 1.0f, {test::button(true, SDL_BUTTON_LEFT)}, {}},
        {"buttons map to the five pointer buttons", 1.0f,
         {test::motion(10, 20), test::button(true, SDL_BUTTON_LEFT), test::button(false, SDL_BUTTON_RIGHT),
          test::button(true, SDL_BUTTON_MIDDLE), test::button(true, SDL_BUTTON_X1), test::button(true, SDL_BUTTON_X2),
          test::button(true, 9)},
         {"PointerMoved(10, 20)", "MouseMoved(0, 0)", "PointerButton(0, pressed, 10, 20)",
          "PointerButton(1, released, 10, 20)", "PointerButton(2, pressed, 10, 20)",
          "PointerButton(3, pressed, 10, 20)", "PointerButton(4, pressed, 10, 20)"}},
        {"leaving the window forgets the pointer", 1.0f,
         {test::motion(5, 5), test::window_event(SDL_WINDOWEVENT_LEAVE), test::button(true, SDL_BUTTON_LEFT)},
         {"PointerMoved(5, 5)", "MouseMoved(0, 0)", "PointerGone"}},
        {"touch-emulated mouse events are left to the touch handling", 1.0f,
         {test::motion(5, 5, 0, 0, SDL_TOUCH_MOUSEID)}, {}, false},
        {"wheel lines pass unchanged", 2.0f, {test::wheel(0, 1)}, {"Wheel(line, 0, 1)"}},
        {"a flipped wheel is turned back", 1.0f, {test::wheel(0.5f, 1, true)}, {"Wheel(line, -0.5, -1)"}},
        {"rotation reverses its sign", 1.0f, {test::gesture(std::numbers::pi_v<float> / 2, 0)}, {"Rotate(-1.5708)"}},
        {"pinch zooms by e to the delta", 1.0f, {test::gesture(0, 0.1f)}, {"Zoom(1.1052)"}},
        {"focus changes are events", 1.0f,
         {test::window_event(SDL_WINDOWEVENT_FOCUS_GAINED), test::window_event(SDL_WINDOWEVENT_FOCUS_LOST)},
         {"Focused(true)", "Focused(false)"}},
    };
    for (auto const& c : cases) {
        // A new harness per case, so a pointer position left by one case cannot let a button
        // through in the next.
        test::Harness h(c.native_ppp);
        for (auto const& e : c.sdl) EXPECT_EQ(h.send(e).repaint, c.repaint) << c.name;
        EXPECT_EQ(h.events(), c.expected) << c.name;
    }
}

// Positions are divided by the scale, (40, 20) to (20, 10), but raw deltas pass as they are. The
// delta given while the pointer is outside is dropped, not kept for later.
TEST(EventTranslation, PixelDeltasOfRawMotionAreNotScaled) {
    test::Harness h(2.0f);
    EXPECT_FALSE(h.state.on_raw_mouse_motion(4, 4));  // pointer outside
    h.state.on_cursor_moved(nullptr, 40, 20);
    EXPECT_TRUE(h.state.on_raw_mouse_motion(4.5, -1));
    EXPECT_EQ(h.events(), (Strings{"PointerMoved(20, 10)", "MouseMoved(4.5, -1)"}));
}

TEST(EventTranslation, OneTouchDrivesThePointerAtATime) {
    test::Harness h;
    // Finger positions are fractions of the window, so its size must be known first: 0.5 and 0.5
    // of 200 by 100 is (100, 50).
    h.send(test::window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 200, 100));
    h.send(test::finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
    // The second number of a Touch is its phase: 0 for down, 1 for motion, 2 for up.
    EXPECT_EQ(h.events(), (Strings{"Touch(1, 0, 100, 50)", "PointerMoved(100, 50)", "PointerButton(0, pressed, 100, 50)"}));
    // A second finger only reports itself.
    h.send(test::finger(SDL_FINGERDOWN, 2, 0.1f, 0.1f));
    h.send(test::finger(SDL_FINGERMOTION, 2, 0.2f, 0.2f));
    EXPECT_EQ(h.events(), (Strings{"Touch(2, 0, 20, 10)", "Touch(2, 1, 40, 20)"}));
    // Lifting the first releases the button and removes the pointer.
    h.send(test::finger(SDL_FINGERUP, 1, 0.5f, 0.5f));
    EXPECT_EQ(h.events(), (Strings{"Touch(1, 2, 100, 50)", "PointerButton(0, released, 100, 50)", "PointerGone"}));
    EXPECT_FALSE(h.state.pointer_position());
}

TEST(EventTranslation, ImeCommitThenNewComposition) {
    test::Harness h;
    h.send(test::text_editing("ni"));
    h.send(test::text_editing("nih"));
    // Text that arrives while a composition is open is its commit and closes it, so the next edit
    // has to open a new one with ImeEnabled.
    h.send(test::text_input("\xe4\xbd\xa0"));
    h.send(test::text_editing("h"));
    // An empty edit ends the composition: ImeDisabled follows with no commit.
    h.send(test::text_editing(""));
    EXPECT_EQ(h.events(), (Strings{"ImeEnabled", "ImePreedit(ni)", "ImePreedit(nih)", "ImeCommit(\xe4\xbd\xa0)",
                                   "ImeDisabled", "ImeEnabled", "ImePreedit(h)", "ImeDisabled"}));
    // Plain typing afterwards is text again.
    h.send(test::text_input("q"));
    EXPECT_EQ(h.events(), Strings{"Text(q)"});
}

TEST(EventTranslation, ResponsesUseTheInterfacePointerWish) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    hobrel::UiContext ui{ctx, 1.0f};
    test::Harness h(1.0f, &ui);
    h.send(test::motion(1, 1));
    // No ImGui frame runs here, so the flag is set by hand; consumed follows its value at the
    // moment the event is handled.
    ImGui::GetIO().WantCaptureMouse = false;
    EXPECT_FALSE(h.send(test::wheel(0, 1)).consumed);
    ImGui::GetIO().WantCaptureMouse = true;
    EXPECT_TRUE(h.send(test::wheel(0, 1)).consumed);
    // Pressed outside the window: nothing to push, but the wish still answers.
    h.send(test::window_event(SDL_WINDOWEVENT_LEAVE));
    auto response = h.send(test::button(true, SDL_BUTTON_LEFT));
    EXPECT_TRUE(response.consumed);
    EXPECT_TRUE(response.repaint);
    // Events the interface has no use for ask for no frame.
    EXPECT_FALSE(h.send(test::window_event(SDL_WINDOWEVENT_TAKE_FOCUS)).repaint);
    ImGui::SetCurrentContext(previous);
    ImGui::DestroyContext(ctx);
}

TEST(FrameInput, ScreenRectTimeAndWhatMovesOut) {
    hobrel::WindowInputState state(nullptr, hobrel::ROOT_VIEWPORT_ID, nullptr, 2.0f, hobrel::Theme::Dark, 8192);
    state.handle_window_event(nullptr, test::window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 960, 640));
    state.handle_window_event(nullptr, test::window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    char path[] = "/tmp/picture.png";
    drop.drop.file = path;
    state.handle_window_event(nullptr, drop);

    auto first = state.take_input(nullptr);
    ASSERT_TRUE(first.screen_rect);
    // 960 by 640 pixels at 2 pixels per point make 480 by 320 points.
    EXPECT_EQ(*first.screen_rect, (hobrel::Rect{{0, 0}, {480, 320}}));
    EXPECT_EQ(first.max_texture_side, std::optional<size_t>(8192));
    EXPECT_TRUE(first.focused);
    EXPECT_EQ(first.system_theme, std::optional(hobrel::Theme::Dark));
    // Only the focus change is in the list; the new size shows in screen_rect and the drop in
    // dropped_files.
    EXPECT_EQ(first.events.size(), 1u);
    ASSERT_EQ(first.dropped_files.size(), 1u);
    EXPECT_EQ(first.dropped_files[0].path, "/tmp/picture.png");
    EXPECT_GE(first.time, 0.0);

    auto second = state.take_input(nullptr);
    EXPECT_FALSE(second.max_texture_side);  // only the first frame hears it
    EXPECT_TRUE(second.events.empty());
    EXPECT_TRUE(second.dropped_files.empty());
    EXPECT_TRUE(second.focused);  // stays
    EXPECT_TRUE(second.screen_rect);
    EXPECT_GE(second.time, first.time);

    state.handle_window_event(nullptr, test::window_event(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_FALSE(state.take_input(nullptr).screen_rect);
    state.handle_window_event(nullptr, test::window_event(SDL_WINDOWEVENT_RESTORED));
    // Restoring brings the rectangle back without a new size event, so the size has to outlive the
    // minimized state.
    EXPECT_TRUE(state.take_input(nullptr).screen_rect);
}
