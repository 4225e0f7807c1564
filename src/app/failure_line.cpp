#include "app/failure_line.h"

#include "app/theme.h"
#include "support/utf8.h"

#include <algorithm>
#include <cfloat>
#include <imgui_internal.h>

namespace app {

namespace {

// The chip's frame: margins, corner radius.
ImVec2 const LINE_PADDING { 8.0f, 6.0f };
constexpr float LINE_ROUNDING = 6.0f;

ImVec2 small_text_size(std::string_view text) {
    return theme::font(theme::TextStyle::Small)
        ->CalcTextSizeA(theme::text_size(theme::TextStyle::Small), FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace

std::string fit_failure_text(std::string_view text, float max_width) {
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (small_text_size(line).x <= max_width) return line;
    std::string fitted = "...";
    std::string kept;
    for (auto const& character : support::utf8::split_characters(line)) {
        kept += character.bytes;
        std::string longer = kept + "...";
        if (small_text_size(longer).x > max_width) break;
        fitted = std::move(longer);
    }
    return fitted;
}

void show_failure_line(ImVec2 anchor, float max_width, std::string_view text) {
    std::string const fitted = fit_failure_text(text, std::max(max_width - 2.0f * LINE_PADDING.x, 0.0f));
    ImVec2 const text_size = small_text_size(fitted);
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    // Sized here rather than fitted to the last frame's content, so a new
    // text shows at its own width at once.
    ImGui::SetNextWindowSize(ImVec2(text_size.x + 2.0f * LINE_PADDING.x, text_size.y + 2.0f * LINE_PADDING.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LINE_PADDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LINE_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::RAISED);
    ImGui::PushStyleColor(ImGuiCol_Border, theme::HAIRLINE);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##failure_line", nullptr, flags)) {
        // above the canvas and the other overlays, as the chip is
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImFont* font = theme::font(theme::TextStyle::Small);
        float const size = theme::text_size(theme::TextStyle::Small);
        ImVec2 const at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(text_size);
        ImGui::GetWindowDrawList()->AddText(font, size, at, theme::TEXT, fitted.data(), fitted.data() + fitted.size());
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
}

}  // namespace app
