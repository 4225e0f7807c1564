/*
 * Shows a failure text as one line in a small overlay. The text is first flattened and cut to the
 * width left between the chip margins, then measured, and the window is sized from that measure
 * before the text is painted. Measuring and painting must use the same font and size, or the text
 * would no longer match its window.
 */
#include "app/failure_line.h"

#include "app/sidebar_chip.h"
#include "app/theme.h"
#include "support/utf8.h"

#include <algorithm>
#include <cfloat>

namespace app {

namespace {

ImVec2 small_text_size(std::string_view text) {
    return theme::font(theme::TextStyle::Small)
        ->CalcTextSizeA(theme::text_size(theme::TextStyle::Small), FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace

std::string fit_failure_text(std::string_view text, float max_width) {
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (small_text_size(line).x <= max_width) return line;
    // The bare dots are the least that is returned, even when max_width is 0.
    std::string fitted = "...";
    std::string kept;
    // Adding whole characters keeps a multi-byte one from being split. Each candidate is measured
    // with its dots, so they count towards the width.
    for (auto const& character : support::utf8::split_characters(line)) {
        kept += character.bytes;
        std::string longer = kept + "...";
        if (small_text_size(longer).x > max_width) break;
        fitted = std::move(longer);
    }
    return fitted;
}

void show_failure_line(ImVec2 anchor, float max_width, std::string_view text) {
    std::string const fitted = fit_failure_text(text, std::max(max_width - 2.0f * CHIP_MARGIN_X, 0.0f));
    ImVec2 const text_size = small_text_size(fitted);
    ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    // Sized here rather than fitted to the last frame's content, so a new
    // text shows at its own width at once.
    ImGui::SetNextWindowSize(ImVec2(text_size.x + 2.0f * CHIP_MARGIN_X, text_size.y + 2.0f * CHIP_MARGIN_Y));
    if (begin_chip_overlay("##failure_line", ImGuiWindowFlags_NoInputs)) {
        ImFont* font = theme::font(theme::TextStyle::Small);
        float const size = theme::text_size(theme::TextStyle::Small);
        ImVec2 const at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(text_size);
        ImGui::GetWindowDrawList()->AddText(font, size, at, theme::TEXT, fitted.data(), fitted.data() + fitted.size());
    }
    end_chip_overlay();
}

}  // namespace app
