/*
 * Checks how wheel, pinch and toolkit state become the input record of a canvas. A wheel reading
 * goes through derive_view_gesture, which returns a zoom factor and the share of the scroll due in
 * this frame, and keeps the rest in a ScrollSmoothing that the caller must pass in again on the
 * next frame. read_canvas_input joins such a gesture with mouse and key state, and
 * take_canvas_input is run inside real ImGui frames with the leftover scroll held per canvas id.
 * The tests that need ImGui create their own context and destroy it at the end.
 */
#include "canvas_view/interaction/canvas_input.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

using namespace interaction;

namespace {

// One wheel line is worth 50 points. With ctrl the points become a zoom of exp(points / 200), so
// two lines down give exp(-0.5), about 0.61. Without ctrl they become scroll, of which a 0.1 s
// frame hands out 90 percent: 0.2 lines are 10 points and give 9.
TEST(ViewGesture, WheelAndPinchMapToZoomAndScroll) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const line_zoom = std::exp(50.0f / 200.0f);
    struct Case {
        char const* name;
        WheelInput wheel;
        float zoom;
        Point scroll;   // handed out in one frame of 0.1 s or more
    };
    Case const cases[] = {
        { "nothing", {}, 1.0f, { 0, 0 } },
        { "ctrl wheel up zooms in", { { 0, 1 }, 1, true, false }, line_zoom, { 0, 0 } },
        { "ctrl wheel down zooms out", { { 0, -2 }, 1, true, false }, 1 / (line_zoom * line_zoom), { 0, 0 } },
        { "pinch zooms", { { 0, 0 }, 1.5f, false, false }, 1.5f, { 0, 0 } },
        { "pinch with ctrl wheel multiply", { { 0, 1 }, 2.0f, true, false }, 2 * line_zoom, { 0, 0 } },
        { "plain wheel pans, 90 percent now", { { 0, 1 }, 1, false, false }, 1.0f, { 0, 45 } },
        { "two-finger scroll pans both ways", { { -0.4f, 0.2f }, 1, false, false }, 1.0f, { -18, 9 } },
        { "shift turns vertical into horizontal", { { 0, 1 }, 1, false, true }, 1.0f, { 45, 0 } },
        { "not a number is dropped", { { nan, nan }, nan, true, false }, 1.0f, { 0, 0 } },
        { "a zero or negative pinch is dropped", { { 0, 0 }, -2.0f, false, false }, 1.0f, { 0, 0 } },
    };
    for (auto const& c : cases) {
        // Fresh for each case, since scroll left over from one case would be added to the next.
        ScrollSmoothing smoothing;
        ViewGesture const g = derive_view_gesture(c.wheel, smoothing, 0.1f);
        EXPECT_NEAR(g.zoom_factor, c.zoom, 1e-5f) << c.name;
        EXPECT_NEAR(g.scroll_delta.x, c.scroll.x, 1e-3f) << c.name;
        EXPECT_NEAR(g.scroll_delta.y, c.scroll.y, 1e-3f) << c.name;
    }
}

TEST(ViewGesture, ScrollIsSpreadOverFramesAndEndsExactly) {
    ScrollSmoothing smoothing;
    ViewGesture g = derive_view_gesture({ { 0, 2 }, 1, false, false }, smoothing, 0.1f);
    EXPECT_NEAR(g.scroll_delta.y, 90.0f, 1e-3f);
    EXPECT_TRUE(g.more_to_come);
    float total = g.scroll_delta.y;
    int frames = 1;
    // Empty wheel input drains the leftover: the 100 points go out as 90, 9 and 1. The bound of
    // 100 frames ends the loop should the leftover never run out.
    while (g.more_to_come && frames < 100) {
        g = derive_view_gesture({}, smoothing, 0.1f);
        total += g.scroll_delta.y;
        ++frames;
    }
    EXPECT_FALSE(g.more_to_come);
    EXPECT_FLOAT_EQ(total, 100.0f);   // every point handed out, nothing more
    EXPECT_LE(frames, 4);
    // A zero-length frame hands out nothing of a large scroll.
    ScrollSmoothing still;
    g = derive_view_gesture({ { 0, 1 }, 1, false, false }, still, 0.0f);
    EXPECT_EQ(g.scroll_delta.y, 0.0f);
    EXPECT_EQ(still.remaining.y, 50.0f);
    // Ctrl + wheel never pans.
    ScrollSmoothing zooming;
    g = derive_view_gesture({ { 0, 1 }, 1, true, false }, zooming, 0.1f);
    EXPECT_EQ(zooming.remaining.y, 0.0f);
    EXPECT_FALSE(g.more_to_come);
}

TEST(CanvasInputRecord, IsFilledFromTheToolkitState) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // KeyMap ties ImGui's named keys to slots in KeysDown. The slots 300 to 303 stay clear of the
    // tool key slots 37 to 40.
    io.KeyMap[ImGuiKey_Enter] = 300;
    io.KeyMap[ImGuiKey_Escape] = 301;
    io.KeyMap[ImGuiKey_Delete] = 302;
    io.KeyMap[ImGuiKey_Backspace] = 303;
    io.MousePos = ImVec2(12, 34);
    io.MouseClicked[0] = true;
    io.MouseDown[0] = true;
    io.MouseDown[2] = true;
    io.MouseClicked[1] = true;
    io.KeysDown[40] = true;   // T
    io.KeysDown[300] = true;
    io.KeysDownDuration[300] = 0.0f;   // Enter went down this frame
    io.KeysDown[301] = true;
    io.KeysDownDuration[301] = 0.5f;   // Escape held from before
    io.KeyShift = true;
    io.WantTextInput = true;
    ToolKeyIndices const keys { 38, 37, 40, 39 };
    // The gesture is passed in ready made, and its zoom and scroll must come through unchanged.
    CanvasInput in = read_canvas_input(io, keys, { 1.25f, { 3, 4 }, false });
    ASSERT_TRUE(in.pointer);
    EXPECT_EQ(*in.pointer, (Point { 12, 34 }));
    EXPECT_TRUE(in.primary_pressed && in.primary_down && in.secondary_pressed && in.middle_down);
    EXPECT_FALSE(in.primary_released || in.primary_double_clicked);
    EXPECT_TRUE(in.key_t);
    EXPECT_FALSE(in.key_l || in.key_a || in.key_c);
    EXPECT_TRUE(in.enter_pressed);
    EXPECT_FALSE(in.escape_pressed);
    EXPECT_TRUE(in.shift && in.wants_text_input);
    EXPECT_EQ(in.zoom_factor, 1.25f);
    EXPECT_EQ(in.scroll_delta, (Point { 3, 4 }));

    // The release of a second click is the double-click; the pointer outside
    // the window gives no position.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseClicked[0] = io.MouseDown[0] = false;
    io.MouseReleased[0] = true;
    // The count has to be exactly 2: with 3, below, the same release is no double-click.
    io.MouseClickedLastCount[0] = 2;
    io.MouseDragMaxDistanceSqr[0] = 0;
    in = read_canvas_input(io, keys, {});
    EXPECT_FALSE(in.pointer);
    EXPECT_TRUE(in.primary_released && in.primary_double_clicked);
    io.MouseClickedLastCount[0] = 3;
    EXPECT_FALSE(read_canvas_input(io, keys, {}).primary_double_clicked);
    ImGui::DestroyContext(context);
}

}  // namespace

namespace {

TEST(CanvasInputRecord, ScrollLeftOverIsKeptPerCanvasBetweenFrames) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // NewFrame needs a built font atlas, and fetching the texture data builds it. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    auto frame = [&](float wheel, unsigned id) {
        io.DeltaTime = 0.1f;
        ImGui::NewFrame();
        // Set between NewFrame and EndFrame, because EndFrame clears the wheel.
        io.MouseWheel = wheel;
        CanvasInput const in = take_canvas_input({}, 1.0f, id);
        ImGui::EndFrame();
        return in;
    };
    CanvasInput in = frame(2, 7);
    EXPECT_NEAR(in.scroll_delta.y, 90.0f, 1e-3f);
    EXPECT_TRUE(in.scroll_pending);
    EXPECT_EQ(frame(0, 8).scroll_delta.y, 0.0f);   // another canvas has its own
    in = frame(0, 7);
    EXPECT_NEAR(in.scroll_delta.y, 9.0f, 1e-3f);   // 90 percent of the 10 points left
    EXPECT_TRUE(in.scroll_pending);
    in = frame(0, 7);
    EXPECT_NEAR(in.scroll_delta.y, 1.0f, 1e-3f);    // under a point would be left: all of it
    EXPECT_FALSE(in.scroll_pending);
    ImGui::DestroyContext(context);
}

}  // namespace
