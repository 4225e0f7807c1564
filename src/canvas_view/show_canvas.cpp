// The canvas widget: one ImGui window behind every other window covering the
// canvas rectangle, painted back to front every frame.
#include "canvas_view/canvas_view.h"

#include "canvas_view/interaction/canvas_input_handler.h"
#include "canvas_view/render/background.h"
#include "canvas_view/render/board_paint.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/outlines.h"
#include "canvas_view/render/overlays.h"
#include "canvas_view/render/style_toolbars.h"
#include "canvas_view/render/textbox_editor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace canvas {

namespace {

constexpr ImU32 CANVAS_FILL = IM_COL32(0x0A, 0x0A, 0x0A, 0xFF);

// NoBackground leaves the fill to the painter below, and NoBringToFrontOnFocus keeps a click on
// the board from raising it over the panels.
constexpr ImGuiWindowFlags CANVAS_WINDOW_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNavFocus |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

// Keeps the soonest of the requests made so far: with 0.5 pending, 0.016 replaces it and a later
// 1.0 is ignored. Negative times count as 0, a repaint at once.
void CanvasUi::request_repaint_after(double seconds) {
    seconds = std::max(seconds, 0.0);
    if (!repaint_after || seconds < *repaint_after) repaint_after = seconds;
}

// Input is handled first, then the board is painted, then the toolbars and the textbox editor.
// Blocked interaction skips only the input step; painting goes on. The result is what paint_board
// reports.
CanvasRenderStats show_canvas(CanvasUi& ui, ScreenRect canvas_rect, ScreenRect visible_rect,
                              CanvasDocument& document, render::GpuRenderState* gpu, bool interaction_blocked) {
    // Presses on the style toolbar shown this frame belong to it.
    std::optional<ScreenRect> toolbar_rect = render::textbox_toolbar_rect(document, canvas_rect);
    // The line toolbar is looked up only when there is no textbox toolbar, so input handling gets
    // at most one rectangle to leave alone.
    if (!toolbar_rect) toolbar_rect = render::line_toolbar_rect(document, canvas_rect);

    // The canvas area: a window of its own that senses clicks and drags and
    // can take keyboard focus.
    ImGui::SetNextWindowPos(ImVec2(canvas_rect.min_x, canvas_rect.min_y));
    // A size of 0 would make ImGui fit the window to its content on that axis, and InvisibleButton
    // asserts on it, so both use at least 1 point.
    ImGui::SetNextWindowSize(ImVec2(std::max(canvas_rect.width(), 1.0f), std::max(canvas_rect.height(), 1.0f)));
    // Begin reads both style values, so they are pushed before it and popped after it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##quorvel_canvas", nullptr, CANVAS_WINDOW_FLAGS);
    // The board lies under every panel, menu and dialog, whenever they were
    // first shown.
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
    ImGui::PopStyleVar(2);
    ImGui::SetCursorScreenPos(ImVec2(canvas_rect.min_x, canvas_rect.min_y));
    // The button answers to the left mouse button alone unless the others are named. It must stay
    // the last item submitted before the IsItemActive query below, which refers to it.
    ImGui::InvisibleButton("##canvas_area",
                           ImVec2(std::max(canvas_rect.width(), 1.0f), std::max(canvas_rect.height(), 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);

    // Drags under way and the draft tool are dropped, so none of them resumes once the block ends.
    if (interaction_blocked) {
        document.image_move.reset();
        document.marquee.reset();
        document.crop_drag.reset();
        document.draft.tool = CanvasTool::None;
    } else {
        // Input runs before painting, so the frame shows its own edits.
        auto input = interaction::take_canvas_input(ui.tool_keys, ui.pinch_factor, ImGui::GetID("##canvas_area"));
        input.primary_stamp = ui.primary_stamp;
        ImGuiIO const& io = ImGui::GetIO();
        // A threshold of 0 makes the middle button pan from the first movement instead of after
        // ImGui's usual drag distance.
        interaction::CanvasResponse const response {
            ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f),
            { io.MouseDelta.x, io.MouseDelta.y } };
        interaction::EditorTextRect editor_text_rect;
        // Without fonts or an editor state the callback stays empty. It holds `ui` by reference,
        // so it must not outlive this call.
        if (ui.fonts && ui.textbox_editor) {
            editor_text_rect = [&ui](CanvasDocument& doc, Annotation const& textbox, ScreenRect canvas) {
                return render::edited_text_rect(doc, *ui.fonts, textbox, canvas);
            };
        }
        // The toolbar rectangle dates from before this call, while everything painted below sees
        // the document as input left it.
        auto const outcome = interaction::handle_canvas_input(input, canvas_rect, visible_rect, toolbar_rect, document,
                                                              response, editor_text_rect);
        interaction::apply_cursor(outcome.cursor);
        if (outcome.repaint_after) ui.request_repaint_after(*outcome.repaint_after);
    }

    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // The last argument intersects the rectangle with the window's own clip rectangle rather than
    // replacing it.
    painter.PushClipRect(ImVec2(canvas_rect.min_x, canvas_rect.min_y), ImVec2(canvas_rect.max_x, canvas_rect.max_y),
                         true);
    painter.AddRectFilled(ImVec2(canvas_rect.min_x, canvas_rect.min_y), ImVec2(canvas_rect.max_x, canvas_rect.max_y),
                          CANVAS_FILL);
    render::paint_background(painter, canvas_rect, document);
    // While placeholders ask for it, a repaint follows about every 16 ms, roughly 60 a second.
    if (render::paint_import_placeholders(painter, canvas_rect, document)) ui.request_repaint_after(0.016);
    CanvasRenderStats const stats = render::paint_board(painter, ui, canvas_rect, document, gpu);
    render::paint_selection_bounds(painter, canvas_rect, document);
    render::paint_crop_overlay(painter, canvas_rect, document);
    render::paint_draft_annotation(painter, canvas_rect, document);
    if (document.marquee) {
        // The drag may run in any direction, so the corners are sorted: from (50, 80) to (20, 100)
        // the outline spans (20, 80) to (50, 100).
        Point const a = document.marquee->start;
        Point const b = document.marquee->current;
        render::outline_outside(painter,
                                { std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y) },
                                1.0f, render::CANVAS_OUTLINE);
    }
    painter.PopClipRect();
    // End is due whatever Begin returned, and must come before the windows below are opened.
    ImGui::End();

    // The floating toolbars and the textbox editor, each in a window of its
    // own over the canvas.
    render::show_line_style_toolbar(canvas_rect, document, ui.label_font);
    render::show_textbox_editing(canvas_rect, document, ui.fonts, ui.textbox_editor, ui.key_stamps, ui.label_font,
                                 ui.pixels_per_point);
    return stats;
}

}  // namespace canvas
