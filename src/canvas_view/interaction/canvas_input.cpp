/*
 * Turns the toolkit's input state into one `CanvasInput` per frame. `take_canvas_input` loads the
 * scroll still owed from ImGui's storage, has `derive_view_gesture` turn wheel and pinch into a
 * zoom factor and a smoothed pan, stores the rest, and lets `read_canvas_input` add pointer,
 * buttons and keys. Since the remainder carries over, a second call in the same frame would count
 * the same wheel movement twice.
 */
#include "canvas_view/interaction/canvas_input.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace interaction {

namespace {

// 90 percent of the outstanding scroll within this many seconds.
constexpr float SMOOTHING_SECONDS = 0.1f;

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Moves a part of `remaining` into the result. With a share of 0.5, 50 points give 25 and leave
// 25, but 1.5 points go out whole, because the 0.75 left over would be under one point.
float take_share(float& remaining, float share) {
    float taken = remaining * share;
    // The last point goes out at once, so the scroll does not creep.
    if (std::fabs(remaining - taken) < 1.0f) taken = remaining;
    remaining -= taken;
    return taken;
}

}  // namespace

ViewGesture derive_view_gesture(WheelInput const& wheel, ScrollSmoothing& smoothing, float frame_seconds) {
    ViewGesture gesture;
    float const lines_x = finite_or(wheel.wheel_lines.x, 0.0f);
    float const lines_y = finite_or(wheel.wheel_lines.y, 0.0f);
    // The factor is multiplied into the zoom, so zero, negative or non-finite values count as 1,
    // meaning no pinch.
    float const pinch = wheel.pinch_factor > 0.0f && std::isfinite(wheel.pinch_factor) ? wheel.pinch_factor : 1.0f;
    gesture.zoom_factor = pinch;
    if (wheel.ctrl) {
        // One line up gives exp(50 / 200), about 1.28, and one line down about 0.78; their product
        // is 1, so opposite turns cancel out.
        float const zoom = std::exp(lines_y * POINTS_PER_WHEEL_LINE / ZOOM_POINTS_PER_E);
        if (std::isfinite(zoom) && zoom > 0.0f) gesture.zoom_factor *= zoom;
    } else {
        Point points { lines_x * POINTS_PER_WHEEL_LINE, lines_y * POINTS_PER_WHEEL_LINE };
        // Only a purely vertical wheel is turned, so input that already scrolls sideways keeps its
        // direction.
        if (wheel.shift && points.x == 0.0f) points = { points.y, 0.0f };
        // The sum is checked as well as the input: an infinite remainder would be stored and spoil
        // the frames after this one.
        smoothing.remaining.x = finite_or(smoothing.remaining.x + points.x, 0.0f);
        smoothing.remaining.y = finite_or(smoothing.remaining.y + points.y, 0.0f);
    }
    // Two finite factors can still multiply to infinity or underflow to zero.
    if (!std::isfinite(gesture.zoom_factor) || gesture.zoom_factor <= 0.0f) gesture.zoom_factor = 1.0f;
    // A stalled frame counts as 0.1 seconds at most, so the share never exceeds 90 percent.
    float const dt = std::clamp(finite_or(frame_seconds, SMOOTHING_SECONDS), 0.0f, SMOOTHING_SECONDS);
    // The decay does not depend on the frame rate: a frame of 0.05 seconds hands out about 68
    // percent and leaves 32, and a second one leaves 10, the same as a single frame of 0.1
    // seconds.
    float const share = 1.0f - std::pow(0.1f, dt / SMOOTHING_SECONDS);
    gesture.scroll_delta = { take_share(smoothing.remaining.x, share), take_share(smoothing.remaining.y, share) };
    gesture.more_to_come = smoothing.remaining.x != 0.0f || smoothing.remaining.y != 0.0f;
    return gesture;
}

CanvasInput read_canvas_input(ImGuiIO const& io, ToolKeyIndices const& keys, ViewGesture const& view) {
    // The range check makes an unassigned tool key, index -1, read as not held.
    auto held = [&](int index) {
        return index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[index];
    };
    // A down duration of exactly zero marks the frame in which the key went down, so holding it
    // does not press it again.
    auto pressed = [&](ImGuiKey_ key) {
        int const index = io.KeyMap[key];
        return index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[index]
               && io.KeysDownDuration[index] == 0.0f;
    };
    CanvasInput input;
    // The toolkit marks a pointer outside the window with -FLT_MAX.
    if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2) input.pointer = Point { io.MousePos.x, io.MousePos.y };
    input.primary_pressed = io.MouseClicked[ImGuiMouseButton_Left];
    input.secondary_pressed = io.MouseClicked[ImGuiMouseButton_Right];
    input.primary_released = io.MouseReleased[ImGuiMouseButton_Left];
    // The release of the second click of a pair, when the pointer did not
    // wander off into a drag between press and release.
    input.primary_double_clicked = input.primary_released && io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2
                                   && io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left]
                                          < io.MouseDragThreshold * io.MouseDragThreshold;
    input.primary_down = io.MouseDown[ImGuiMouseButton_Left];
    input.middle_down = io.MouseDown[ImGuiMouseButton_Middle];
    input.key_l = held(keys.l);
    input.key_a = held(keys.a);
    input.key_t = held(keys.t);
    input.key_c = held(keys.c);
    input.shift = io.KeyShift;
    input.alt = io.KeyAlt;
    input.ctrl = io.KeyCtrl;
    input.enter_pressed = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
    input.escape_pressed = pressed(ImGuiKey_Escape);
    input.delete_pressed = pressed(ImGuiKey_Delete);
    input.backspace_pressed = pressed(ImGuiKey_Backspace);
    input.wants_text_input = io.WantTextInput;
    // `GetTime` needs a current context; a record filled from a bare `ImGuiIO` gets time 0.
    input.time = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    input.zoom_factor = view.zoom_factor;
    input.scroll_delta = view.scroll_delta;
    input.scroll_pending = view.more_to_come;
    return input;
}

CanvasInput take_canvas_input(ToolKeyIndices const& keys, float pinch_factor, unsigned canvas_id) {
    ImGuiIO const& io = ImGui::GetIO();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The pushed identity goes into both keys, so canvases sharing a window keep separate
    // remainders. The keys must be made before `PopID`.
    ImGui::PushID(static_cast<int>(canvas_id));
    ImGuiID const key_x = ImGui::GetID("scroll remaining x");
    ImGuiID const key_y = ImGui::GetID("scroll remaining y");
    ImGui::PopID();
    ScrollSmoothing smoothing { { storage->GetFloat(key_x, 0.0f), storage->GetFloat(key_y, 0.0f) } };
    WheelInput const wheel { { io.MouseWheelH, io.MouseWheel }, pinch_factor, io.KeyCtrl, io.KeyShift };
    ViewGesture const view = derive_view_gesture(wheel, smoothing, io.DeltaTime);
    storage->SetFloat(key_x, smoothing.remaining.x);
    storage->SetFloat(key_y, smoothing.remaining.y);
    return read_canvas_input(io, keys, view);
}

}  // namespace interaction
