#include "platform/platform.h"
#include "platform_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <utility>

namespace {

using hobrel::UiEvent;

// A headless ImGui context fed through the glue, one frame per call.
class Feeder : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        feeder_.install(io);
    }
    void TearDown() override {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }

    hobrel::PlatformOutput frame(std::vector<UiEvent> events, std::function<void()> const& draw,
                                 hobrel::Modifiers modifiers = {}, hobrel::CursorIcon app_cursor = hobrel::CursorIcon::Default) {
        hobrel::RawInput input;
        input.modifiers = modifiers;
        input.events = std::move(events);
        return collected_frame(std::move(input), draw, app_cursor);
    }

    // A frame of input as the window collected it, with the keyboard's
    // state at the moment it was taken.
    hobrel::PlatformOutput collected_frame(hobrel::RawInput input, std::function<void()> const& draw,
                                           hobrel::CursorIcon app_cursor = hobrel::CursorIcon::Default) {
        input.screen_rect = hobrel::Rect{{0, 0}, {800, 600}};
        time_ += 1.0 / 60.0;
        input.time = time_;
        keyboard_ = input.modifiers;
        next_frame_due_ = feeder_.feed(ImGui::GetIO(), input);
        applied_ = test::describe(input.events);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        draw();
        ImGui::End();
        ImGui::Render();
        hobrel::PlatformOutput output;
        output.cursor_icon = app_cursor;
        feeder_.collect_output(output);
        return output;
    }

    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
    hobrel::SystemClipboard clipboard_{nullptr};
    hobrel::ImGuiInputFeeder feeder_;
    std::vector<std::string> applied_;
    hobrel::Modifiers keyboard_;   // the state the last frame was taken with
    bool next_frame_due_ = false;  // what the last feed answered
    double time_ = 0.0;
};

hobrel::PointerButtonEvent click(bool pressed, std::optional<double> stamp = std::nullopt) {
    return hobrel::PointerButtonEvent{{20, 20}, hobrel::PointerButton::Primary, pressed, {}, stamp};
}

}  // namespace

TEST_F(Feeder, AQuickClickWithinOneFrameIsNotLost) {
    int clicks = 0;
    auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        if (ImGui::Button("button", ImVec2(100, 40))) ++clicks;
    };
    frame({hobrel::PointerMovedEvent{{20, 20}}}, draw);
    frame({}, draw);
    // Press and release arrive together: ImGui sees them on two frames.
    frame({click(true), click(false)}, draw);
    EXPECT_EQ(applied_, (std::vector<std::string>{"PointerButton(0, pressed, 20, 20)"}));
    EXPECT_TRUE(feeder_.has_pending());
    frame({}, draw);
    EXPECT_EQ(applied_, (std::vector<std::string>{"PointerButton(0, released, 20, 20)"}));
    EXPECT_FALSE(feeder_.has_pending());
    EXPECT_EQ(clicks, 1);
}

TEST_F(Feeder, KeyTappedWithinOneFrameIsSeenPressed) {
    hobrel::KeyEvent down{hobrel::Key::F, hobrel::Key::F, true, false, {}};
    hobrel::KeyEvent up = down;
    up.pressed = false;
    bool pressed = false;
    auto draw = [&] { pressed = pressed || ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::F)); };
    frame({down, up}, draw);
    EXPECT_TRUE(pressed);
    frame({}, draw);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[hobrel::key_index(hobrel::Key::F)]);
}

// Keys from SDL as a quick hand gives them: a press and its release (and
// the modifier's) all before one frame. Each shortcut is seen pressed once,
// with its modifier; repeats of a held key are no new press; two taps of a
// key within one frame are two presses.
TEST_F(Feeder, ShortcutsTappedFromSdlWithinOneFrameArePressedOnce) {
    using hobrel::Key;
    auto const tap = [](SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod) {
        return std::vector<SDL_Event> { test::key(true, scancode, keycode, mod), test::key(false, scancode, keycode, mod) };
    };
    auto const with_ctrl = [](std::vector<SDL_Event> inner) {
        inner.insert(inner.begin(), test::key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL));
        inner.push_back(test::key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL));
        return inner;
    };
    auto held = [](SDL_Scancode scancode, SDL_Keycode keycode) {
        std::vector<SDL_Event> events { test::key(true, scancode, keycode) };
        for (int i = 0; i < 3; ++i) {
            events.push_back(test::key(true, scancode, keycode));
            events.back().key.repeat = 1;
        }
        events.push_back(test::key(false, scancode, keycode));
        return events;
    };
    auto twice = [&](SDL_Scancode scancode, SDL_Keycode keycode) {
        auto events = tap(scancode, keycode, KMOD_NONE);
        auto again = tap(scancode, keycode, KMOD_NONE);
        events.insert(events.end(), again.begin(), again.end());
        return events;
    };
    struct Case {
        char const* name;
        std::vector<SDL_Event> events;
        Key key;
        bool ctrl;
        int presses;
    } const cases[] = {
        { "Ctrl+2", with_ctrl(tap(SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL)), Key::Num2, true, 1 },
        { "Ctrl+Z", with_ctrl(tap(SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL)), Key::Z, true, 1 },
        { "Delete", tap(SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE), Key::Delete, false, 1 },
        { "Space held with repeats", held(SDL_SCANCODE_SPACE, SDLK_SPACE), Key::Space, false, 1 },
        { "Delete tapped twice", twice(SDL_SCANCODE_DELETE, SDLK_DELETE), Key::Delete, false, 2 },
    };
    for (auto const& c : cases) {
        test::Harness window;
        int presses = 0;
        bool ctrl_with_press = true;
        auto const draw = [&] {
            if (!ImGui::IsKeyPressed(hobrel::key_index(c.key), false)) return;
            ++presses;
            ctrl_with_press = ctrl_with_press && ImGui::GetIO().KeyCtrl == c.ctrl;
        };
        for (auto const& event : c.events) window.send(event);
        frame(window.state.take_input(nullptr).events, draw);
        for (int i = 0; i < 8; ++i) frame({}, draw);
        EXPECT_EQ(presses, c.presses) << c.name;
        EXPECT_TRUE(ctrl_with_press) << c.name;
        EXPECT_FALSE(ImGui::GetIO().KeysDown[hobrel::key_index(c.key)]) << c.name;
        EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << c.name;
    }
}

// Enter ends a name's edit; a shortcut pressed right after reaches the
// frame that follows, which no longer belongs to the field. (The field's
// request for text input outlived it by one frame, and with it the keys of
// that frame: a quick Ctrl+2 after renaming a board was lost.)
TEST_F(Feeder, AShortcutRightAfterAFieldLetGoIsNotTakenForTyping) {
    char buffer[64] = "Board 2";
    bool focus = true;
    bool switched = false;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("name", buffer, sizeof(buffer));
        ImGuiIO const& io = ImGui::GetIO();
        switched = switched || (!io.WantTextInput && io.KeyCtrl && ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Num2), false));
    };
    for (int i = 0; i < 5 && !ImGui::GetIO().WantTextInput; ++i) frame({}, draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    hobrel::KeyEvent enter { hobrel::Key::Enter, hobrel::Key::Enter, true, false, {} };
    auto const committed = frame({ enter }, draw);
    EXPECT_FALSE(committed.ime.has_value()) << "the field asks for the IME after it let go";
    hobrel::Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    hobrel::KeyEvent two { hobrel::Key::Num2, hobrel::Key::Num2, true, false, ctrl };
    enter.pressed = false;
    frame({ enter, two }, draw, ctrl);
    while (feeder_.has_pending()) frame({}, draw, ctrl);
    EXPECT_TRUE(switched);
}

TEST_F(Feeder, ModifierOfAChordTappedWithinOneFrameStaysWithItsKey) {
    // Ctrl+1 pressed and released, Ctrl already up when the frame starts.
    hobrel::Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    hobrel::KeyEvent down{hobrel::Key::Num1, hobrel::Key::Num1, true, false, ctrl};
    hobrel::KeyEvent up = down;
    up.pressed = false;
    bool chord = false;
    auto draw = [&] {
        chord = chord || (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(hobrel::key_index(hobrel::Key::Num1)));
    };
    frame({down, up}, draw, hobrel::Modifiers{});
    EXPECT_TRUE(chord);
    frame({}, draw, hobrel::Modifiers{});
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    EXPECT_FALSE(feeder_.has_pending());
}

// Key tools and remote desktops send a chord as Ctrl down, B down, Ctrl
// up, B up within a few milliseconds; a busy window collects them in any
// grouping. Each grouping must show ImGui one press of B with Ctrl held,
// even when Ctrl is up by the time the frame starts, and a key pressed
// after the chord without Ctrl must not take Ctrl away from it.
TEST_F(Feeder, ChordSeenWithItsModifierWhateverFramesItsEventsFallIn) {
    using hobrel::Key;
    SDL_Event const ctrl_down = test::key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    SDL_Event const ctrl_up = test::key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    SDL_Event const b_down = test::key(true, SDL_SCANCODE_B, SDLK_b, KMOD_LCTRL);
    SDL_Event const b_up = test::key(false, SDL_SCANCODE_B, SDLK_b);
    SDL_Event const d_down = test::key(true, SDL_SCANCODE_D, SDLK_d);
    SDL_Event const d_up = test::key(false, SDL_SCANCODE_D, SDLK_d);
    struct Case {
        char const* name;
        std::vector<std::vector<SDL_Event>> batches;  // one per frame
        int plain_d_presses;
    } const cases[] = {
        { "all four in one batch", { { ctrl_down, b_down, ctrl_up, b_up } }, 0 },
        { "B released after the frame", { { ctrl_down, b_down, ctrl_up }, { b_up } }, 0 },
        { "Ctrl pressed a frame early", { { ctrl_down }, { b_down, ctrl_up }, { b_up } }, 0 },
        { "a plain key right after", { { ctrl_down, b_down, ctrl_up, d_down, d_up, b_up } }, 1 },
        { "a plain key after B's release", { { ctrl_down, b_down, ctrl_up, b_up, d_down }, { d_up } }, 1 },
    };
    for (auto const& c : cases) {
        test::Harness window;
        int chords = 0, bare_b = 0, plain_d = 0, ctrl_d = 0;
        auto const draw = [&] {
            bool const ctrl = ImGui::GetIO().KeyCtrl;
            if (ImGui::IsKeyPressed(hobrel::key_index(Key::B), false)) ++(ctrl ? chords : bare_b);
            if (ImGui::IsKeyPressed(hobrel::key_index(Key::D), false)) ++(ctrl ? ctrl_d : plain_d);
        };
        // A frame that shows Ctrl no longer held asks for the next at once.
        auto const next = [&] {
            collected_frame(window.state.take_input(nullptr), draw);
            if (ImGui::GetIO().KeyCtrl != keyboard_.ctrl) {
                EXPECT_TRUE(next_frame_due_) << c.name;
            }
        };
        for (auto const& batch : c.batches) {
            for (auto const& event : batch) window.send(event);
            next();
        }
        for (int i = 0; i < 4; ++i) next();
        EXPECT_FALSE(next_frame_due_) << c.name;
        EXPECT_EQ(chords, 1) << c.name;
        EXPECT_EQ(bare_b, 0) << c.name;
        EXPECT_EQ(plain_d, c.plain_d_presses) << c.name;
        EXPECT_EQ(ctrl_d, 0) << c.name;
        EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << c.name;
        EXPECT_FALSE(ImGui::GetIO().KeysDown[hobrel::key_index(Key::B)]) << c.name;
        EXPECT_FALSE(feeder_.has_pending()) << c.name;
    }
}

// A wheel notch zooms with Ctrl and pans without it, by the modifiers held
// when it was turned: a busy window takes up the notch after Ctrl was let
// go, or after Ctrl was pressed for the next one. A clipboard shortcut
// shown in the same frame must not lend a plain notch its Ctrl.
TEST_F(Feeder, WheelNotchKeepsTheModifiersItWasTurnedWith) {
    SDL_Event const ctrl_down = test::key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    SDL_Event const ctrl_up = test::key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    SDL_Event const notch = test::wheel(0, 1);
    hobrel::MouseWheelEvent const plain_notch { hobrel::WheelUnit::Line, { 0, 1 }, hobrel::TouchPhase::Move, {} };
    struct Case {
        char const* name;
        std::vector<std::vector<SDL_Event>> batches;  // one per frame
        std::vector<UiEvent> after_first;              // given after the first batch's events
        float zoom_lines;
        float pan_lines;
    } const cases[] = {
        { "Ctrl let go before the frame", { { ctrl_down, notch, ctrl_up } }, {}, 1, 0 },
        { "two notches, Ctrl let go before the frame", { { ctrl_down, notch, notch, ctrl_up } }, {}, 2, 0 },
        { "Ctrl pressed right after a plain notch", { { notch, ctrl_down }, { ctrl_up } }, {}, 0, 1 },
        { "a plain notch, then one with Ctrl", { { notch, ctrl_down, notch, ctrl_up } }, {}, 1, 1 },
        { "a notch with Ctrl, then a plain one", { { ctrl_down, notch, ctrl_up, notch } }, {}, 1, 1 },
        { "a paste right after a plain notch", { { notch } }, { hobrel::PasteEvent { "x" } }, 0, 1 },
        { "a plain notch right after a paste", { {} }, { hobrel::PasteEvent { "x" }, plain_notch }, 0, 1 },
    };
    for (auto const& c : cases) {
        test::Harness window;
        float zoom_lines = 0, pan_lines = 0;
        auto const draw = [&] { (ImGui::GetIO().KeyCtrl ? zoom_lines : pan_lines) += ImGui::GetIO().MouseWheel; };
        bool first = true;
        for (auto const& batch : c.batches) {
            for (auto const& event : batch) window.send(event);
            hobrel::RawInput input = window.state.take_input(nullptr);
            if (std::exchange(first, false)) input.events.insert(input.events.end(), c.after_first.begin(), c.after_first.end());
            collected_frame(std::move(input), draw);
        }
        for (int i = 0; i < 4; ++i) collected_frame(window.state.take_input(nullptr), draw);
        EXPECT_EQ(zoom_lines, c.zoom_lines) << c.name;
        EXPECT_EQ(pan_lines, c.pan_lines) << c.name;
        EXPECT_FALSE(feeder_.has_pending()) << c.name;
        EXPECT_FALSE(next_frame_due_) << c.name;
    }
}

TEST_F(Feeder, PasteAndCopyWorkInTextFields) {
    char buffer[64] = "abc";
    bool focus = true;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("field", buffer, sizeof(buffer));
    };
    frame({}, draw);
    auto active = frame({}, draw);
    // An active field wants the IME near its caret.
    EXPECT_TRUE(active.ime.has_value());

    hobrel::Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    // ctrl+A, then Copy: ImGui's copy becomes a clipboard command.
    frame({hobrel::KeyEvent{hobrel::Key::A, hobrel::Key::A, true, false, ctrl}}, draw, ctrl);
    auto copied = frame({hobrel::KeyEvent{hobrel::Key::A, hobrel::Key::A, false, false, ctrl}, hobrel::CopyEvent{}}, draw, ctrl);
    ASSERT_EQ(copied.commands.size(), 1u);
    auto* text = std::get_if<hobrel::CopyTextCommand>(&copied.commands[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "abc");

    // Paste replaces the selection with the event's text, whatever the
    // system clipboard holds.
    clipboard_.set_text("not this");
    frame({hobrel::PasteEvent{"hello"}}, draw);
    EXPECT_STREQ(buffer, "hello");
    frame({}, draw);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[hobrel::key_index(hobrel::Key::V)]);
}

TEST_F(Feeder, TypingAndPastingInOneFrameKeepBoth) {
    char buffer[64] = "";
    bool focus = true;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("field", buffer, sizeof(buffer));
    };
    frame({}, draw);
    frame({}, draw);
    // ImGui ignores characters while ctrl is down: the paste's frame must
    // not swallow the letters typed around it.
    frame({hobrel::TextEvent{"a"}, hobrel::PasteEvent{"b"}, hobrel::TextEvent{"c"}}, draw);
    while (feeder_.has_pending()) frame({}, draw);
    frame({}, draw);
    EXPECT_STREQ(buffer, "abc");
}

TEST_F(Feeder, CursorComesFromImGuiUnlessTheApplicationChoseOne) {
    char buffer[16] = "";
    auto draw = [&] { ImGui::InputText("field", buffer, sizeof(buffer)); };
    auto first = frame({hobrel::PointerMovedEvent{{30, 15}}}, draw);
    auto over_field = frame({}, draw);
    EXPECT_EQ(over_field.cursor_icon, hobrel::CursorIcon::Text);
    EXPECT_FALSE(over_field.ime.has_value());
    auto chosen = frame({}, draw, {}, hobrel::CursorIcon::Grabbing);
    EXPECT_EQ(chosen.cursor_icon, hobrel::CursorIcon::Grabbing);
    (void)first;
}

// A second click counts as a double click by the time between the presses
// as the window system stamped them, not between the frames that take them
// up: two clicks that waited together behind a stalled frame are two clicks,
// a double click whose frames ran slowly is one.
TEST_F(Feeder, ADoubleClickIsTimedByTheStampsOfItsPresses) {
    struct Case {
        char const* name;
        double apart;        // between the presses' stamps, seconds
        int frames_between;  // empty frames of 1/60 s between the clicks
        bool double_click;
    } const cases[] = {
        { "two clicks 0.6 s apart, taken up together", 0.6, 0, false },
        { "two clicks 0.1 s apart, taken up 0.5 s apart", 0.1, 30, true },
    };
    double stamp = 100.0;
    frame({hobrel::PointerMovedEvent{{20, 20}}}, [] {});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        bool doubled = false;
        auto const draw = [&] { doubled = doubled || ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left); };
        stamp += 100.0;
        std::vector<UiEvent> events{click(true, stamp), click(false, stamp + 0.05)};
        if (c.frames_between > 0) {
            frame(events, draw);
            while (feeder_.has_pending()) frame({}, draw);
            for (int i = 0; i < c.frames_between; ++i) frame({}, draw);
            events.clear();
        }
        events.push_back(click(true, stamp + c.apart));
        events.push_back(click(false, stamp + c.apart + 0.05));
        frame(events, draw);
        while (feeder_.has_pending()) frame({}, draw);
        EXPECT_EQ(doubled, c.double_click);
    }
}

// A box drawn with T held and typed into, all of it waiting behind one
// stalled frame. The keys after the button's release wait for the frame
// after it, which opens the box's editor; the T's release waits for a frame
// of its own, after the text its repeats typed, so that text is seen with
// the T still down; the typed letters follow the release.
TEST_F(Feeder, KeysAfterAButtonAndAReleaseAfterTextWaitForTheNextFrame) {
    auto const key = [](hobrel::Key k, bool pressed) { return hobrel::KeyEvent{k, k, pressed, false, {}}; };
    hobrel::TextEvent const t{"t"};
    hobrel::TextEvent const h{"h"};
    std::vector<UiEvent> const stalled{
        key(hobrel::Key::T, true), t, click(true), hobrel::PointerMovedEvent{{60, 40}}, key(hobrel::Key::T, true), t,
        click(false), key(hobrel::Key::T, true), t, key(hobrel::Key::T, false), key(hobrel::Key::H, true), h,
        key(hobrel::Key::H, false)};
    std::vector<std::vector<std::string>> frames;
    frame(stalled, [] {});
    frames.push_back(applied_);
    while (feeder_.has_pending()) {
        frame({}, [] {});
        frames.push_back(applied_);
    }
    EXPECT_EQ(frames, (std::vector<std::vector<std::string>>{
                          {"Key(T, pressed)", "Text(t)", "PointerButton(0, pressed, 20, 20)"},
                          {"PointerMoved(60, 40)", "Key(T, pressed)", "Text(t)", "PointerButton(0, released, 20, 20)"},
                          {"Key(T, pressed)", "Text(t)"},
                          {"Key(T, released)", "Key(H, pressed)", "Text(h)"},
                          {"Key(H, released)"},
                      }));
}
