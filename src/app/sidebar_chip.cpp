/*
 * Paints a one-line label in an auto-sized overlay window and detects clicks by comparing raw
 * mouse state with the text's rectangle. show_sidebar_chip runs sidebar_chip between
 * begin_chip_overlay and end_chip_overlay, which push and pop the frame's style.
 * shown_sidebar_chip_right later finds the same window by name, so it must run after the chip was
 * submitted in the frame.
 */
#include "app/sidebar_chip.h"

#include "app/sidebar_text.h"
#include "app/theme.h"

#include <fmt/format.h>
#include <imgui_internal.h>

namespace app {

namespace {

constexpr char const* CHIP_WINDOW = "##collapsed_sidebar_chip";

}  // namespace

// A board called "Plans" gives "Plans  Ctrl B", since key_chord_text replaces the plus with a
// space.
std::string sidebar_chip_text(std::string_view board_name) {
    return fmt::format("{}  {}", sidebar::truncate_with_ellipsis(board_name, CHIP_NAME_MAX_CHARS),
                       sidebar::key_chord_text(CHIP_SIDEBAR_KEYS));
}

bool sidebar_chip(std::string_view board_name) {
    std::string text = sidebar_chip_text(board_name);
    ImFont* font = theme::font(theme::TextStyle::Small);
    float size = theme::text_size(theme::TextStyle::Small);
    ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());

    ImVec2 min = ImGui::GetCursorScreenPos();
    // Text added straight to the draw list takes no part in layout; this item gives the auto-sized
    // window its content size.
    ImGui::Dummy(text_size);
    ImVec2 max(min.x + text_size.x, min.y + text_size.y);
    ImGui::GetWindowDrawList()->AddText(font, size, min, theme::TEXT_SECONDARY, text.data(), text.data() + text.size());

    ImGuiIO const& io = ImGui::GetIO();
    ImVec2 pointer = io.MousePos;
    bool hovered = ImGui::IsMousePosValid(&pointer) && pointer.x >= min.x && pointer.x <= max.x && pointer.y >= min.y &&
                   pointer.y <= max.y;
    if (!hovered) return false;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    float threshold = io.MouseDragThreshold;
    // The field holds the squared furthest travel since the press, so the threshold is squared
    // too: 6 points compare as 36. A drag that returns to its start still counts as a drag.
    bool dragged = io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > threshold * threshold;
    return io.MouseReleased[ImGuiMouseButton_Left] && !dragged;
}

bool begin_chip_overlay(char const* name, ImGuiWindowFlags extra_flags) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CHIP_MARGIN_X, CHIP_MARGIN_Y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::RAISED);
    ImGui::PushStyleColor(ImGuiCol_Border, theme::HAIRLINE);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav;
    // Returns with the style still pushed and the window still open; end_chip_overlay undoes both.
    if (!ImGui::Begin(name, nullptr, flags | extra_flags)) return false;
    // the chip stays above the other overlays of the frame
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    return true;
}

void end_chip_overlay() {
    ImGui::End();
    // The counts must equal the pushes in begin_chip_overlay: two colours and four variables.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
}

bool show_sidebar_chip(ImVec2 content_min, ImVec2 content_max, std::string_view board_name) {
    // The pivot (0, 1) places the window's bottom-left corner at this point, so the chip grows up
    // and to the right as its text changes.
    ImGui::SetNextWindowPos(ImVec2(content_min.x + 16.0f, content_max.y - 16.0f), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    bool clicked = false;
    if (begin_chip_overlay(CHIP_WINDOW, ImGuiWindowFlags_AlwaysAutoResize)) clicked = sidebar_chip(board_name);
    end_chip_overlay();
    return clicked;
}

std::optional<float> shown_sidebar_chip_right() {
    ImGuiWindow const* chip = ImGui::FindWindowByName(CHIP_WINDOW);
    // ImGui keeps a window's record after it stops being submitted, so finding it is not enough;
    // Active tells whether it was begun in this frame.
    if (!chip || !chip->Active) return std::nullopt;
    return chip->Pos.x + chip->Size.x;
}

}  // namespace app
