// The sidebar panel, its tab header and the Settings tab's composition.
#include "app/sidebar.h"

#include <imgui_internal.h>

#include <cmath>

namespace sidebar {

namespace {

constexpr float TAB_HEIGHT = 32.0f;

}  // namespace

void LaidOutText::paint(ImDrawList* draw, ImVec2 top_left) const {
    draw->AddText(font, font_size, top_left, colour, text.data(), text.data() + text.size());
}

// The result owns a copy of the text, so it may outlive the view passed in. FLT_MAX and a wrap
// width of zero leave the line unbounded, and the size is measured with the same font and size
// that paint uses, which lets callers centre by it.
LaidOutText layout_text_no_wrap(std::string_view text, theme::TextStyle style, ImU32 colour) {
    LaidOutText out;
    out.text = std::string(text);
    out.font = theme::font(style);
    out.font_size = theme::text_size(style);
    out.size = out.font->CalcTextSizeA(out.font_size, FLT_MAX, 0.0f, out.text.data(), out.text.data() + out.text.size());
    out.colour = colour;
    return out;
}

// The ImVec4 holds two corners, not a position and a size. Content from (0, 0) to (800, 600) gives
// (0, 40, 268, 584).
ImVec4 panel_rect(app::ContentRect const& content) {
    float const left = content.min.x;
    float const top = content.min.y + PANEL_TOP;
    float bottom = content.max.y - PANEL_BOTTOM_MARGIN;
    // NaN needs its own test because bottom < top is false for it. With content 50 high from 0,
    // bottom would be 34, above the top at 40, so it is raised to 40 and the height becomes zero.
    if (std::isnan(bottom) || bottom < top) bottom = top;
    return { left, top, left + PANEL_WIDTH, bottom };
}

void tab_header(app::SidebarTab& tab) {
    float const width = ImGui::GetContentRegionAvail().x;
    ImVec2 const origin = ImGui::GetCursorScreenPos();
    // Reserves the header's band in the layout. The buttons are then placed over it by moving the
    // cursor, and the position saved in after puts the cursor back below the band at the end.
    ImGui::Dummy(ImVec2(width, 33.0f));
    ImVec2 const after = ImGui::GetCursorScreenPos();
    float const x0 = origin.x, y0 = origin.y, x1 = origin.x + width;
    // Two equal tabs share the width left by a 12 point margin on each side: a width of 268 gives
    // 122 each, starting at 12 and 134.
    float const w = (x1 - (x0 + 12.0f) - 12.0f) / 2.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    struct Tab { app::SidebarTab value; char const* label; };
    Tab const tabs[] = { { app::SidebarTab::Boards, "Boards" }, { app::SidebarTab::Settings, "Settings" } };
    for (int i = 0; i < 2; ++i) {
        // Read before this tab's click is applied, so a newly clicked tab is still painted
        // unselected in this frame and gets its underline in the next.
        app::SidebarTab const current = tab;
        float const left = x0 + 12.0f + float(i) * w;
        ImGui::SetCursorScreenPos(ImVec2(left, y0));
        bool const clicked = ImGui::InvisibleButton(tabs[i].label, ImVec2(w, TAB_HEIGHT));
        bool const hovered = ImGui::IsItemHovered();
        if (clicked) tab = tabs[i].value;
        bool const selected = current == tabs[i].value;
        ImU32 const colour = selected ? theme::TEXT : hovered ? theme::TEXT_SECONDARY : theme::TEXT_HINT;
        LaidOutText const label = layout_text_no_wrap(tabs[i].label, theme::TextStyle::Body, colour);
        float const cx = left + w / 2.0f;
        label.paint(draw, ImVec2(cx - label.size.x / 2.0f, y0 + TAB_HEIGHT / 2.0f - label.size.y / 2.0f - 2.0f));
        if (selected)
            draw->AddRectFilled(ImVec2(cx - 18.0f, y0 + TAB_HEIGHT - 1.5f), ImVec2(cx + 18.0f, y0 + TAB_HEIGHT),
                                theme::ACCENT);
    }
    ImGui::SetCursorScreenPos(after);
}

// Returns only what settings_card reports; the headings and the help cannot change anything. If
// the child is clipped away its contents are skipped and the answer is false.
bool settings_section(WorkspaceSettings& settings, CanvasDocument& document) {
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // A transparent child background lets the panel's own fill show through.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild("settings_scroll", ImVec2(0.0f, 0.0f), false)) {
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        changed = settings_card(settings, document);
        ImGui::Dummy(ImVec2(0.0f, 24.0f));
        section_heading("Shortcuts");
        shortcut_help();
        ImGui::Dummy(ImVec2(0.0f, 16.0f));
    }
    // ImGui requires EndChild whatever BeginChild returned, so it stays outside the if.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return changed;
}

// A closed sidebar returns a default output and submits no window. Otherwise tab_header runs
// before the body, so a click on a tab already switches the content in the same frame, and the
// body's requests are copied into the output.
app::SidebarOutput show_sidebar(app::ContentRect const& content, bool open, bool enabled, app::SidebarTab& tab,
                                WorkspaceSettings& settings, CanvasDocument& document,
                                std::span<BoardSummary const> boards, int64_t active_board_id) {
    app::SidebarOutput out;
    if (!open) return out;
    ImVec4 const rect = panel_rect(content);
    ImVec2 const size(rect.z - rect.x, rect.w - rect.y);
    ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // These have to be pushed before Begin, which reads padding, border and minimum size as it
    // sets up the window. The lowered minimum keeps a very short panel from being enlarged past
    // panel_rect.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##sidebar_panel", nullptr, flags)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        ImVec2 const min(rect.x, rect.y), max(rect.z, rect.w);
        draw->AddRectFilled(min, max, theme::SURFACE, 12.0f, ImDrawFlags_RoundCornersRight);
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), theme::HAIRLINE, 12.0f,
                      ImDrawFlags_RoundCornersRight, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        // Disabling stops the widgets from reacting; the enabled tests below also drop whatever
        // the sections still report, so a disabled sidebar returns no action, rename or settings
        // change.
        ImGui::BeginDisabled(!enabled);
        tab_header(tab);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        if (tab == app::SidebarTab::Boards) {
            auto section = boards_section(boards, active_board_id);
            if (enabled) {
                out.action = section.action;
                out.rename = std::move(section.rename);
            }
        } else {
            bool const changed = settings_section(settings, document);
            out.settings_changed = enabled && changed;
        }
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        // Set only when Begin reported visible contents.
        out.panel_rect = rect;
    }
    ImGui::End();
    ImGui::PopStyleColor();
    // Matches the three variables pushed before Begin; ItemSpacing was already popped inside the
    // window.
    ImGui::PopStyleVar(3);
    return out;
}

}  // namespace sidebar
