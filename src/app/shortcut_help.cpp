// The "Shortcuts" section of the Settings tab: every row of the shortcut
// table with its key text drawn as a key chip, in two groups.
#include "app/sidebar.h"
#include "app/shortcuts.h"
#include "app/sidebar_text.h"

#include <span>

namespace sidebar {

namespace {

// Draws the shortcut list and the section headings of the tab. shortcut_help cuts the shortcut
// table in two and passes each part to shortcut_grid, which lays out its rows with thin lines
// between them. A row reserves its space through ImGui, then paints the label at the left and the
// key chip against the right edge, both centred on the same height. These texts are painted
// straight to the draw list, so only the reserved space moves the cursor.
ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

void key_chip(float right, std::string_view keys, float row_centre_y) {
    std::string const text = key_chord_text(keys);
    LaidOutText chip = layout_text_no_wrap(text, theme::TextStyle::Monospace, theme::TEXT);
    // Chips with the return or shift arrow are set 3 units larger. The size has to be measured
    // again, or the box and its right alignment would still follow the smaller text.
    if (text.find("\u21B5") != std::string::npos || text.find("\u21E7") != std::string::npos) {
        chip.font_size += 3.0f;
        chip.size = chip.font->CalcTextSizeA(chip.font_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    }
    // Leaves 6 at each side and 1 above and below: a text of 30 by 14 gives a chip of 42 by 16,
    // growing leftward from the fixed right edge.
    ImVec2 const size(chip.size.x + 12.0f, chip.size.y + 2.0f);
    ImVec2 const min(right - size.x, row_centre_y - size.y / 2.0f);
    ImVec2 const max(right, min.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, white(15), 3.0f);
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), white(20), 3.0f, 0, 1.0f);
    chip.paint(draw, ImVec2(min.x + 6.0f, min.y + 1.0f));
}

// Holds views only, so the texts must live until the row is painted.
struct ShortcutEntryView {
    std::string_view label;
    std::string_view keys;
};

void shortcut_row(ShortcutEntryView entry, float left, float width) {
    LaidOutText const label = layout_text_no_wrap(entry.label, theme::TextStyle::Small, theme::TEXT);
    // The 5 covers the tallest chip: 3 for enlarged arrows and 2 for padding. With a text size of
    // 13 that makes 18.
    float const height = std::max(label.size.y, theme::text_size(theme::TextStyle::Monospace) + 5.0f);
    // Read before the Dummy, which moves the cursor to the next line.
    ImVec2 const at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    float const cy = at.y + height / 2.0f;
    key_chip(left + width, entry.keys, cy);
    label.paint(ImGui::GetWindowDrawList(), ImVec2(left, cy - label.size.y / 2.0f));
}

void shortcut_grid(char const* title, std::span<app::ShortcutEntry const> entries, float left, float width) {
    ImGui::PushFont(theme::font(theme::TextStyle::Small));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY);
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            ImVec2 const at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(width, 1.0f));
            ImGui::GetWindowDrawList()->AddLine(ImVec2(left, at.y + 0.5f), ImVec2(left + width, at.y + 0.5f), white(20),
                                                1.0f);
        }
        ImGui::Dummy(ImVec2(0.0f, 3.0f));
        shortcut_row({ entries[i].label, entries[i].windows_text }, left, width);
        ImGui::Dummy(ImVec2(0.0f, 3.0f));
    }
}

}  // namespace

// The space below the title is set from its top, not from the font's height: the cursor goes to 22
// under it and 30 more are reserved.
void section_heading(char const* title) {
    ImGui::Indent(12.0f);
    ImGui::PushFont(theme::font(theme::TextStyle::Display));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
    ImVec2 const at = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 22.0f));
    ImGui::Dummy(ImVec2(0.0f, 30.0f));
    ImGui::Unindent(12.0f);
}

void shortcut_help() {
    auto const& table = app::shortcut_table();
    ImGui::Indent(12.0f);
    // Taken after the indent, so the painted parts line up with the ImGui text; the 12 taken off
    // the width leaves an equal margin at the right.
    float const left = ImGui::GetCursorScreenPos().x;
    float const width = ImGui::GetContentRegionAvail().x - 12.0f;
    ImGui::PushFont(theme::font(theme::TextStyle::Body));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
    ImGui::TextUnformatted("Implemented");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    ImGui::PushFont(theme::font(theme::TextStyle::Small));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_HINT);
    ImGui::TextUnformatted("Bindings grouped by task.");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // Both groups view the same table, split at one index, so each entry appears in exactly one of
    // them in table order. CORE_SHORTCUT_COUNT must not exceed the table's size, and moving an
    // entry across that index changes its group.
    std::span<app::ShortcutEntry const> const all(table);
    shortcut_grid("Core actions", all.first(app::CORE_SHORTCUT_COUNT), left, width);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    shortcut_grid("Layout + history", all.subspan(app::CORE_SHORTCUT_COUNT), left, width);
    ImGui::Unindent(12.0f);
}

}  // namespace sidebar
