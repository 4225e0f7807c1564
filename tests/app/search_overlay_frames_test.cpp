// The search overlay's own keys and clicks, frame by frame on a toolkit
// context without a window: Tab switches the scope only when pressed alone,
// a click of any button outside the palette closes it, and the result grid
// glides to the cursor instead of jumping.
#include "app/app.h"
#include "app/palette.h"
#include "themed_imgui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>

namespace {

constexpr int TAB_KEY = 9;

class OverlayFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Tab] = TAB_KEY;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        app_.search_state.palette_open = true;
    }

    // One frame of the overlay after `input` set this frame's input state;
    // `seconds` pass before it.
    void frame(std::function<void(ImGuiIO&)> const& input = {}, float seconds = 1.0f / 60.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = seconds;
        if (input) input(io);
        ImGui::NewFrame();
        hobrel::Frame frame { raw_input_, viewport_, output_, commands_, clipboard_, {}, nullptr };
        app_.show_search_overlay(frame, content_);
        ImGui::EndFrame();
    }

    // A click of `button` at `at`: pressed in one frame, released in the next.
    void click(int button, ImVec2 at) {
        frame([&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseDown[button] = true;
        });
        frame([&](ImGuiIO& io) { io.MouseDown[button] = false; });
    }

    // The result grid's scroll area.
    ImGuiWindow* grid() const {
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::string(window->Name).find("##search_results") != std::string::npos) return window;
        return nullptr;
    }

    app_test::ThemedImGui context_;
    app::App app_;
    hobrel::RawInput raw_input_;
    hobrel::ViewportInfo viewport_;
    hobrel::PlatformOutput output_;
    std::vector<hobrel::ViewportCommand> commands_;
    hobrel::SystemClipboard clipboard_ { nullptr };
    app::ContentRect content_ { ImVec2(0, 0), ImVec2(960, 640) };
};

// Shift+Tab, Alt+Tab and the others once switched the scope as Tab does.
TEST_F(OverlayFrames, TabAloneSwitchesTheScope) {
    struct Case {
        char const* name;
        bool ctrl, shift, alt, super;
        bool switches;
    } const cases[] = {
        { "Tab", false, false, false, false, true },
        { "Shift+Tab", false, true, false, false, false },
        { "Alt+Tab", false, false, true, false, false },
        { "Ctrl+Tab", true, false, false, false, false },
        { "Super+Tab", false, false, false, true, false },
    };
    frame();
    for (auto const& c : cases) {
        SearchScope const before = app_.search_state.scope;
        frame([&](ImGuiIO& io) {
            io.KeyCtrl = c.ctrl;
            io.KeyShift = c.shift;
            io.KeyAlt = c.alt;
            io.KeySuper = c.super;
            io.KeysDown[TAB_KEY] = true;
        });
        frame([](ImGuiIO& io) {
            io.KeysDown[TAB_KEY] = false;
            io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
        });
        EXPECT_EQ(app_.search_state.scope != before, c.switches) << c.name;
        EXPECT_TRUE(app_.search_state.palette_open) << c.name;
    }
}

// Only the left button closed the palette from outside before.
TEST_F(OverlayFrames, AClickOfAnyButtonOutsideThePaletteClosesIt) {
    // The palette sizes itself to its content over its first frames.
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(app_.search_state.palette_rect);
    auto const panel = *app_.search_state.palette_rect;
    ImVec2 const outside(panel.min_x - 40, panel.max_y + 40);
    ImVec2 const inside((panel.min_x + panel.max_x) / 2, panel.max_y - 4);
    struct Case {
        char const* name;
        int button;
        ImVec2 at;
        bool closes;
    } const cases[] = {
        { "left outside", ImGuiMouseButton_Left, outside, true },
        { "right outside", ImGuiMouseButton_Right, outside, true },
        { "middle outside", ImGuiMouseButton_Middle, outside, true },
        { "right inside", ImGuiMouseButton_Right, inside, false },
        { "middle on the edge", ImGuiMouseButton_Middle, ImVec2(panel.min_x, panel.max_y), false },
    };
    for (auto const& c : cases) {
        app_.search_state.palette_open = true;
        frame();
        click(c.button, c.at);
        EXPECT_EQ(!app_.search_state.palette_open, c.closes) << c.name;
    }
}

TEST(GridScroll, RevealsTheCellWithItsMarginsByTheLeastMove) {
    struct Case {
        char const* name;
        float scroll, top, bottom, expected;
    } const cases[] = {
        { "in view", 0, 152, 296, 0 },
        { "margin below cut off", 0, 208, 352, 4 },
        { "below", 0, 456, 600, 252 },
        { "above", 304, 152, 296, 140 },
        { "margin above cut off", 160, 164, 308, 152 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(palette::scroll_revealing(c.scroll, 360, c.top, c.bottom), c.expected) << c.name;
}

TEST(GridScroll, MovesAt3200PointsASecondWithinItsTimeBounds) {
    struct Case {
        float from, to;
        float seconds;
    } const cases[] = {
        { 0, 32, 0.04f },     // 0.01 s at full speed: the shortest move still lasts 0.04 s
        { 0, 320, 0.1f },
        { 500, 100, 0.125f },
        { 0, 1600, 0.16f },   // 0.5 s at full speed: the longest lasts 0.16 s
    };
    for (auto const& c : cases) {
        palette::ScrollAnimation const move { c.from, c.to, 10.0f };
        EXPECT_FLOAT_EQ(move.seconds(), c.seconds) << c.from << " to " << c.to;
        EXPECT_EQ(move.at(9.0f), c.from);
        EXPECT_EQ(move.at(10.0f), c.from);
        EXPECT_NEAR(move.at(10.0f + c.seconds / 2), (c.from + c.to) / 2, 0.01f);
        EXPECT_FALSE(move.done(10.0f + c.seconds * 0.9f));
        EXPECT_EQ(move.at(10.0f + c.seconds * 1.01f), c.to);
        EXPECT_TRUE(move.done(10.0f + c.seconds * 1.01f));
    }
}

// The grid jumped to the cursor's row in one frame before.
TEST_F(OverlayFrames, TheGridGlidesToTheCursor) {
    for (int64_t id = 1; id <= 15; ++id) app_.search_state.results.push_back(SearchHit { {}, {}, {}, id, 0, 0.5f });
    frame();
    frame();
    ImGuiWindow* area = grid();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->Scroll.y, 0.0f);

    // The last row: three rows of 144 with gaps of 8 in a view of 360.
    app_.search_state.selection.select_single(14);
    app_.search_state.scroll_to_cursor = true;
    frame();
    EXPECT_FALSE(app_.search_state.scroll_to_cursor);
    // The row's bottom and 12 points below it, or as far as the grid goes.
    float const target = std::min(3 * 144 + 2 * 8 + 12 - 360.0f, area->ScrollMax.y);
    std::vector<float> seen;
    for (int i = 0; i < 30 && (seen.empty() || seen.back() != target); ++i) {
        frame({}, 0.01f);
        seen.push_back(area->Scroll.y);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), target) << "arrives";
    // At most 100 points at 3200 a second: 0.04 s, about four frames of
    // 0.01 s, each a little further.
    EXPECT_GE(seen.size(), 4u);
    EXPECT_LE(seen.size(), 7u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_LT(seen.front(), target) << "the first frame does not jump there";
}

}  // namespace
