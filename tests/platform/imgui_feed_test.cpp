#include "platform/platform.h"
#include "platform_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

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
        input.screen_rect = hobrel::Rect{{0, 0}, {800, 600}};
        time_ += 1.0 / 60.0;
        input.time = time_;
        input.modifiers = modifiers;
        input.events = std::move(events);
        feeder_.feed(ImGui::GetIO(), input);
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
    double time_ = 0.0;
};

hobrel::PointerButtonEvent click(bool pressed) {
    return hobrel::PointerButtonEvent{{20, 20}, hobrel::PointerButton::Primary, pressed, {}};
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
