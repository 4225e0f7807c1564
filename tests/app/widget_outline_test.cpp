// The settings card as a person meets it: moving the pointer down the card,
// the field under it is outlined in #F0F0F0, and in #E4CEB0 while pressed.
// Rendered by the toolkit's own GL renderer and read back as pixels.
#include "app/sidebar.h"
#include "app/theme.h"

#include "canvas/document_fakes.h"
#include "canvas_view/offscreen_imgui.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int WIDTH = 268;
constexpr int HEIGHT = 760;
constexpr test::Rgba HOVERED_OUTLINE { 0xF0, 0xF0, 0xF0, 255 };
constexpr test::Rgba PRESSED_OUTLINE { 0xE4, 0xCE, 0xB0, 255 };

// The longest horizontal run of pixels near `colour`: an outline's edge is
// one, while text of the same colour gives only short ones.
int longest_run(test::Pixels const& pixels, test::Rgba colour) {
    int longest = 0;
    for (int y = 0; y < pixels.height; ++y) {
        int run = 0;
        for (int x = 0; x < pixels.width; ++x) {
            run = test::near(pixels.at(x, y), colour, 10) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

class SettingsCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        if (!gl.ready()) GTEST_SKIP() << "no OpenGL 3.3 context";
        // The renderer uploads the font atlas in the first frame.
        theme::install(ImGui::GetIO(), ImGui::GetStyle());
    }

    test::Pixels frame(ImVec2 pointer, bool pressed) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        io.MouseDown[0] = pressed;
        gl.new_frame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(WIDTH, HEIGHT));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        sidebar::settings_card(settings, document);
        ImGui::End();
        return gl.render({ 0x16, 0x15, 0x14, 255 });
    }

    test::OffscreenImGui gl { WIDTH, HEIGHT };
    WorkspaceSettings settings;
    CanvasDocument document;
};

// Before, every state had the one faint border, so no outline showed.
TEST_F(SettingsCard, TheFieldUnderThePointerIsOutlinedAndThePressedOneInTheAccent) {
    // Settle the layout with the pointer away.
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100), false);
    EXPECT_LT(longest_run(frame(ImVec2(-100, -100), false), HOVERED_OUTLINE), 40) << "nothing hovered";

    int hovered_fields = 0;
    for (float y = 4; y < HEIGHT; y += 6) {
        ImVec2 const pointer(WIDTH / 2.0f, y);
        frame(pointer, false);   // the toolkit knows what is hovered from the frame before
        if (longest_run(frame(pointer, false), HOVERED_OUTLINE) < 120) continue;
        ++hovered_fields;
        frame(pointer, true);
        test::Pixels const pressed = frame(pointer, true);
        EXPECT_GE(longest_run(pressed, PRESSED_OUTLINE), 120) << "pressed at y " << y;
        EXPECT_LT(longest_run(pressed, HOVERED_OUTLINE), 40) << "pressed at y " << y;
        frame(pointer, false);
        frame(ImVec2(-100, -100), false);
    }
    // Four drag fields, each met by several pointer positions.
    EXPECT_GE(hovered_fields, 4);
}

}  // namespace
