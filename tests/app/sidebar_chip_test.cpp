// The chip driven through a real toolkit context without a window: pointer
// positions and button states go in frame by frame. Also the failure line
// beside it, fitted with the theme's real fonts.
#include "app/failure_line.h"
#include "app/sidebar_chip.h"
#include "themed_imgui.h"
#include "app/theme.h"
#include "support/utf8.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <string>

namespace {

class ChipFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // let the chip's auto-sized frame settle at its anchor
        for (int i = 0; i < 3; ++i) frame(ImVec2(-FLT_MAX, -FLT_MAX), false);
    }

    // One frame with the pointer at `pointer` and the primary button held or
    // not; answers whether the chip reported a click.
    bool frame(ImVec2 pointer, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        io.MouseDown[ImGuiMouseButton_Left] = down;
        ImGui::NewFrame();
        bool clicked = app::show_sidebar_chip(ImVec2(0, 0), io.DisplaySize, "My Board");
        cursor_ = ImGui::GetMouseCursor();
        ImGui::Render();
        return clicked;
    }

    // Runs the pointer path (position, held) and counts the clicks reported.
    int clicks(std::vector<std::pair<ImVec2, bool>> const& path) {
        int count = 0;
        for (auto const& [pointer, down] : path) count += frame(pointer, down) ? 1 : 0;
        return count;
    }

    app_test::ThemedImGui context_;
    ImGuiMouseCursor cursor_ { ImGuiMouseCursor_Arrow };
};

// The frame sits 16 points in from the bottom-left corner with 8 points of
// margin left and 6 below, so its text starts at x 24 and ends at y 618.
ImVec2 const ON_TEXT { 30.0f, 612.0f };
ImVec2 const ON_MARGIN { 20.0f, 612.0f };
ImVec2 const AWAY { 300.0f, 300.0f };

TEST_F(ChipFrames, OnlyAClickReleasedOnTheTextCounts) {
    struct Case {
        char const* name;
        std::vector<std::pair<ImVec2, bool>> path;
        int expected;
    } const cases[] = {
        { "click on the text", { { ON_TEXT, false }, { ON_TEXT, true }, { ON_TEXT, false } }, 1 },
        { "click on the frame's margin", { { ON_MARGIN, false }, { ON_MARGIN, true }, { ON_MARGIN, false } }, 0 },
        { "press dragged away", { { ON_TEXT, false }, { ON_TEXT, true }, { AWAY, true }, { AWAY, false } }, 0 },
        { "press dragged away and back",
          { { ON_TEXT, false }, { ON_TEXT, true }, { AWAY, true }, { ON_TEXT, true }, { ON_TEXT, false } }, 0 },
        { "held without release", { { ON_TEXT, false }, { ON_TEXT, true }, { ON_TEXT, true } }, 0 },
    };
    for (auto const& c : cases) {
        frame(AWAY, false);
        EXPECT_EQ(clicks(c.path), c.expected) << c.name;
    }
}

TEST_F(ChipFrames, PointsAtTheTextWithAHand) {
    frame(ON_TEXT, false);
    EXPECT_EQ(cursor_, ImGuiMouseCursor_Hand);
    frame(ON_MARGIN, false);
    EXPECT_NE(cursor_, ImGuiMouseCursor_Hand);
}

float small_text_width(std::string const& text) {
    return theme::font(theme::TextStyle::Small)
        ->CalcTextSizeA(theme::text_size(theme::TextStyle::Small), FLT_MAX, 0.0f, text.data(), text.data() + text.size())
        .x;
}

// Storage errors can be long and hold line breaks: the line stays one line
// and never runs past its room, cut after whole characters.
TEST_F(ChipFrames, TheFailureLineBesideItStaysOneLineWithinItsRoom) {
    std::string accented;
    for (int i = 0; i < 200; ++i) accented += "\u00e9";
    struct Case {
        char const* name;
        std::string text;
        float room;
        std::string expected;   // empty: cut to fit with "..."
    } const cases[] = {
        { "short", "database is locked", 400.0f, "database is locked" },
        { "line breaks", "failed to save:\nno space\r\tleft", 400.0f, "failed to save: no space  left" },
        { "long", std::string(300, 'x'), 200.0f, "" },
        { "long accented", accented, 120.0f, "" },
        { "no room", "database is locked", 0.0f, "..." },
    };
    for (auto const& c : cases) {
        std::string const fitted = app::fit_failure_text(c.text, c.room);
        if (!c.expected.empty()) {
            EXPECT_EQ(fitted, c.expected) << c.name;
            continue;
        }
        ASSERT_GE(fitted.size(), 3u) << c.name;
        std::string const kept = fitted.substr(0, fitted.size() - 3);
        EXPECT_EQ(fitted.substr(kept.size()), "...") << c.name;
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << c.name << ": not the text's start";
        EXPECT_TRUE(support::utf8::is_valid(kept)) << c.name;
        EXPECT_LE(small_text_width(fitted), c.room) << c.name;
        // One more character would not have fitted.
        auto const characters = support::utf8::split_characters(c.text);
        std::size_t const count = support::utf8::split_characters(kept).size();
        ASSERT_LT(count, characters.size()) << c.name;
        EXPECT_GT(small_text_width(kept + std::string(characters[count].bytes) + "..."), c.room) << c.name;
    }
}

}  // namespace
