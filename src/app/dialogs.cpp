// The confirmation dialogs: "Delete board?" and the removal of assets from
// the Library. Each is a fixed window in the middle of the screen with a
// Cancel button and a red confirm button.
#include "app/dialogs.h"

#include "app/app.h"
#include "app/theme.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace app {

namespace {

// Also sets where the body texts wrap: at 340 - 12 = 328 points, which leaves the right margin
// equal to the left indent.
constexpr float DIALOG_MIN_WIDTH = 340.0f;
// The outline and the fill are one red at two opacities, 150 and 42 of 255, so the surface behind
// shows through both.
constexpr ImU32 DANGER_OUTLINE = IM_COL32(0xCA, 0x3C, 0x25, 150);
constexpr ImU32 DANGER_FILL = IM_COL32(0xCA, 0x3C, 0x25, 42);

// The window has no padding, so the title insets itself by 12 points while the line under it runs
// from edge to edge.
void dialog_title(char const* title) {
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 12.0f);
    ImGui::PushFont(theme::font(theme::TextStyle::Heading));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // Read before the Dummy below moves the cursor. AddLine takes screen coordinates and reserves
    // no space in the layout; the Dummy does that.
    ImVec2 const min = ImGui::GetCursorScreenPos();
    float const width = std::max(ImGui::GetContentRegionAvail().x, DIALOG_MIN_WIDTH);
    ImGui::Dummy(ImVec2(width, 1.0f));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, min.y + 0.5f), ImVec2(min.x + width, min.y + 0.5f),
                                        theme::HAIRLINE, 1.0f);
}

// Hovered and active take the same fill as the resting button, so it does not change under the
// pointer. The pops must match the pushes: two style variables, five colours and one font.
bool framed_button(char const* label, ImU32 fill, ImU32 outline) {
    ImGui::PushFont(theme::font(theme::TextStyle::Button));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Border, outline);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    bool const clicked = ImGui::Button(label);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    ImGui::PopFont();
    return clicked;
}

bool cancel_button() { return framed_button("Cancel", theme::RAISED, theme::HAIRLINE); }
bool danger_button(char const* label) { return framed_button(label, DANGER_FILL, DANGER_OUTLINE); }

// None stands for a frame without a click; the dialog is drawn again in the next one.
enum class Choice { None, Cancel, Confirm };

// One dialog window; `body` draws the texts above the buttons.
template <class Body>
Choice dialog(char const* title, char const* confirm_label, Body body) {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the centre. Always
    // repeats this each frame, so the dialog stays centred when its size or the viewport's
    // changes.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(DIALOG_MIN_WIDTH, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::SURFACE);
    ImGui::PushStyleColor(ImGuiCol_Border, DANGER_OUTLINE);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    Choice choice = Choice::None;
    // Begin may return false, but End and the pops below still have to run, so they stay outside
    // this block.
    if (ImGui::Begin(title, nullptr, flags)) {
        // Repeated in each frame, so a window that came to the front meanwhile does not cover the
        // dialog.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        dialog_title(title);
        ImGui::Indent(12.0f);
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        ImGui::PushTextWrapPos(DIALOG_MIN_WIDTH - 12.0f);
        body();
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        if (cancel_button()) choice = Choice::Cancel;
        ImGui::SameLine(0.0f, 8.0f);
        // Cancel wins if both buttons report a click in one frame.
        if (danger_button(confirm_label) && choice == Choice::None) choice = Choice::Confirm;
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        ImGui::Unindent(12.0f);
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    return choice;
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
void small_wrapped(char const* text) {
    ImGui::PushFont(theme::font(theme::TextStyle::Small));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

std::string board_delete_question(std::string_view name) { return fmt::format("Delete \"{}\"?", name); }

std::string library_removal_title(std::size_t count) {
    // Zero takes the plural too.
    return count == 1 ? "Remove asset from Library?" : "Remove assets from Library?";
}

// Each dialog is drawn for as long as its pending value is set. Cancel clears that value here;
// Confirm calls the confirm method with the value still in place.
void App::show_dialogs() {
    if (pending_board_delete) {
        std::string const question = board_delete_question(pending_board_delete->name);
        Choice const choice = dialog(BOARD_DELETE_TITLE, "Delete board", [&] {
            ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
            ImGui::TextWrapped("%s", question.c_str());
            ImGui::PopStyleColor();
            ImGui::Dummy(ImVec2(0.0f, 4.0f));
            small_wrapped(BOARD_DELETE_EXPLANATION);
        });
        if (choice == Choice::Cancel) pending_board_delete.reset();
        if (choice == Choice::Confirm) confirm_board_delete();
    }
    // Not an else: with both pending, both are drawn, and this one lies on top because it is
    // brought to the front later.
    if (pending_library_removal) {
        std::string const title = library_removal_title(pending_library_removal->size());
        Choice const choice =
            dialog(title.c_str(), "Remove from Library", [&] { small_wrapped(LIBRARY_REMOVAL_EXPLANATION); });
        if (choice == Choice::Cancel) pending_library_removal.reset();
        if (choice == Choice::Confirm) confirm_library_removal();
    }
}

}  // namespace app
