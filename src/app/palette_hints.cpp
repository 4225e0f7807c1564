// The smaller pieces of the search palette: key caps, hint labels, the key
// hints of the status bar, the status bar itself and the recent searches.
#include "app/palette.h"
#include "app/theme.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace palette {

namespace {

// Caps, labels and both rows of hints share this height, so items placed at the same y line up by
// their centres.
constexpr float ROW_HEIGHT = 28.0f;
constexpr float HINT_SIZE = 11.0f;
constexpr ImU32 KEY_CAP_FILL = IM_COL32(255, 255, 255, 15);
constexpr ImU32 STATUS_DOT = theme::rgb(0x7AC97A);

ImFont* hint_font() { return theme::font(theme::TextStyle::Button); }

// The wrap width of 0 turns wrapping off. The end pointer is passed because a string_view need not
// end in a zero byte.
ImVec2 text_extent(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Draws the text centred in the rectangle.
void centred_text(ImFont* font, float size, ImU32 colour, ImVec2 min, ImVec2 max, std::string_view text) {
    ImVec2 const extent = text_extent(font, size, text);
    // Rounded down to whole coordinates so that glyphs don't start between pixels: text 11 wide in
    // a cap from 0 to 28 starts at 8, not 8.5.
    ImVec2 const at(std::floor((min.x + max.x - extent.x) * 0.5f), std::floor((min.y + max.y - extent.y) * 0.5f));
    ImGui::GetWindowDrawList()->AddText(font, size, at, colour, text.data(), text.data() + text.size());
}

// Asks about the last submitted item, so it has to be called right after that item.
void pointing_hand_while_hovered() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

// One symbol anywhere in the text gives the whole cap the symbol size; plain words such as "Ctrl"
// or "tab" get 10.
float key_cap_text_size(std::string_view text) {
    static constexpr std::array<std::string_view, 5> symbols { "\u2191", "\u2193", "\u21B5", "\u2318", "\u21E7" };
    for (auto symbol : symbols)
        if (text.find(symbol) != std::string_view::npos) return theme::KEY_CAP_SYMBOL_SIZE;
    return 10.0f;
}

void key_cap(std::string_view text) {
    // Read before the Dummy below, which reserves the square in the layout and moves the cursor
    // on.
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + ROW_HEIGHT, min.y + ROW_HEIGHT);
    ImGui::Dummy(ImVec2(ROW_HEIGHT, ROW_HEIGHT));
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(min, max, KEY_CAP_FILL, 4.0f);
    // The border has the fill's translucent white and lies over it, so the edge comes out brighter
    // than the middle.
    painter.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), KEY_CAP_FILL, 4.0f, 0,
                    1.0f);
    float const size = key_cap_text_size(text);
    centred_text(theme::key_cap_font(size), size, theme::TEXT_SECONDARY, min, max, text);
}

void hint_label(std::string_view text) {
    ImVec2 const extent = text_extent(hint_font(), HINT_SIZE, text);
    ImVec2 const min = ImGui::GetCursorScreenPos();
    // The box is exactly as wide as the text, so centring shifts the label in height alone.
    ImVec2 const max(min.x + extent.x, min.y + ROW_HEIGHT);
    ImGui::Dummy(ImVec2(extent.x, ROW_HEIGHT));
    centred_text(hint_font(), HINT_SIZE, theme::TEXT_HINT, min, max, text);
}

namespace {

// One hint item of a row read left to right; a space is a gap of its width.
struct Hint {
    enum class Kind { Cap, Label, Space } kind;
    std::string_view text;
    float space { 0.0f };
};

// Has to agree with the width key_cap and hint_label really take, since footer_hints adds these up
// before it draws anything.
float hint_width(Hint const& hint) {
    switch (hint.kind) {
    case Hint::Kind::Cap: return ROW_HEIGHT;
    case Hint::Kind::Label: return text_extent(hint_font(), HINT_SIZE, hint.text).x;
    case Hint::Kind::Space: return hint.space;
    }
    return 0.0f;
}

}  // namespace

// Works in two passes: the first measures the chosen row, the second draws it from the x that
// makes it end at the right margin. The cursor's position on entry is the leftmost place the row
// may start.
void footer_hints(std::size_t hit_count) {
    using enum Hint::Kind;
    static constexpr std::array<Hint, 6> with_hits { { { Cap, "\u21B5" },
                                                        { Label, "place" },
                                                        { Space, {}, 8.0f },
                                                        { Cap, "Ctrl" },
                                                        { Cap, "\u21B5" },
                                                        { Label, "place all" } } };
    static constexpr std::array<Hint, 6> without_hits { { { Cap, "\u2191" },
                                                           { Cap, "\u2193" },
                                                           { Label, "navigate" },
                                                           { Space, {}, 8.0f },
                                                           { Cap, "\u21B5" },
                                                           { Label, "select" } } };
    auto const& hints = hit_count > 0 ? with_hits : without_hits;
    // Laid out from the right edge of the row, 4 points apart.
    float total = 0.0f;
    for (auto const& hint : hints) total += hint_width(hint);
    // Six items have five gaps, so 20 points are added. A Space of 8 has a gap on both sides and
    // therefore parts its neighbours by 16.
    total += 4.0f * static_cast<float>(hints.size() - 1);
    // The frame's margins are even: the right one is the indent.
    float const right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x - ImGui::GetCurrentWindow()->DC.Indent.x;
    ImVec2 const start = ImGui::GetCursorScreenPos();
    // In a row too narrow for the hints they start at the cursor and overrun on the right, rather
    // than cover what stands to the left.
    float x = std::max(start.x, right - total);
    for (auto const& hint : hints) {
        // Set for each item, because ImGui moves the cursor to a new line after the previous one.
        ImGui::SetCursorScreenPos(ImVec2(x, start.y));
        switch (hint.kind) {
        case Cap: key_cap(hint.text); break;
        case Label: hint_label(hint.text); break;
        case Space: ImGui::Dummy(ImVec2(hint.space, ROW_HEIGHT)); break;
        }
        x += hint_width(hint) + 4.0f;
    }
}

// Lays out the left part, the scope switch and the key hints with x as a running pen. True means
// the switch was clicked in this frame; changing the scope is left to the caller.
bool status_bar(std::size_t hit_count, SearchStatus const& status, bool has_more, SearchScope scope) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImVec2 const row = ImGui::GetCursorScreenPos();
    float x = row.x;
    // Puts the cursor at the pen and then moves the pen past the item, so the item must be drawn
    // straight after the call. Gaps are added to x by hand.
    auto place = [&](float width) {
        ImGui::SetCursorScreenPos(ImVec2(x, row.y));
        x += width;
    };
    if (hit_count == 0) {
        // A green dot and the status centred in an 82-point box, which grows
        // for a longer message rather than run under the scope switch.
        painter.AddCircleFilled(ImVec2(row.x + 3.0f, row.y + ROW_HEIGHT * 0.5f), 3.0f, STATUS_DOT, 16);
        std::string const text = search::status_text(status, "Ready");
        ImVec2 const extent = text_extent(hint_font(), HINT_SIZE, text);
        // A text 60 wide keeps the box at 82 and starts 14 + 11 = 25 points into the row; one
        // 100.4 wide gets a box of 101.
        float const box = std::max(82.0f, std::ceil(extent.x));
        float const left = std::floor(row.x + 14.0f + (box - extent.x) * 0.5f);
        painter.AddText(hint_font(), HINT_SIZE, ImVec2(left, std::floor(row.y + (ROW_HEIGHT - extent.y) * 0.5f)),
                        theme::TEXT_HINT, text.data(), text.data() + text.size());
        x = row.x + 14.0f + box;
    } else if (has_more) {
        place(ROW_HEIGHT);
        key_cap("\u2193");
        x += 8.0f;
        place(text_extent(hint_font(), HINT_SIZE, "more").x);
        hint_label("more");
    }
    // With hits but no further ones nothing was drawn so far, and the switch starts 14 points into
    // the row.
    x += 14.0f;

    // The scope switch: a key cap "tab" and the scope's name.
    ImVec2 const switch_min(x, row.y);
    place(ROW_HEIGHT);
    key_cap("tab");
    x += 6.0f + 4.0f;
    char const* name = scope == SearchScope::Library ? "Library" : "This Board";
    place(text_extent(hint_font(), HINT_SIZE, name).x);
    hint_label(name);
    // The pen now stands at the end of the name, so the clickable area spans the cap, the gap and
    // the name.
    ImVec2 const switch_max(x, row.y + ROW_HEIGHT);
    bool clicked = false;
    // The cap and the name are separate items without click handling, hence the test on their
    // joint rectangle. The window test keeps out clicks meant for a window lying above.
    if (ImGui::IsMouseHoveringRect(switch_min, switch_max) && ImGui::IsWindowHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    }

    // This cursor is the left limit footer_hints keeps to, 8 points clear of the switch.
    ImGui::SetCursorScreenPos(ImVec2(x + 8.0f, row.y));
    footer_hints(hit_count);
    // The items above left the cursor wherever the last hint ended; whatever follows the bar
    // should start at the left, one row down.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + ROW_HEIGHT));
    return clicked;
}

// Returns a copy of the clicked entry, or nothing. An index in highlighted past the end of the
// list simply highlights no row.
std::optional<std::string> recent_list(std::vector<std::string> const& recent, std::size_t highlighted) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImVec2 const start = ImGui::GetCursorScreenPos();
    // The frame's margins are even: the right one is the indent.
    float const width = ImGui::GetContentRegionAvail().x - ImGui::GetCurrentWindow()->DC.Indent.x;
    // The heading, in a frame of 8, 8, 4, 4.
    ImFont* small = theme::font(theme::TextStyle::Small);
    ImVec2 const heading = text_extent(small, 9.0f, "RECENT");
    painter.AddText(small, 9.0f, ImVec2(start.x + 8.0f, start.y + 4.0f), theme::TEXT_HINT, "RECENT");
    ImGui::Dummy(ImVec2(width, heading.y + 8.0f));

    std::optional<std::string> clicked;
    ImFont* body = theme::font(theme::TextStyle::Body);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        ImVec2 const min = ImGui::GetCursorScreenPos();
        ImVec2 const max(min.x + width, min.y + 34.0f);
        // The rows share one button label, so the index is what keeps their ids apart, even for
        // equal texts.
        ImGui::PushID(static_cast<int>(i));
        bool const pressed = ImGui::InvisibleButton("##recent", ImVec2(width, 34.0f));
        ImGui::PopID();
        pointing_hand_while_hovered();
        // Zero stands for no background. The highlight is tested first and so wins over hovering.
        ImU32 fill = 0;
        if (i == highlighted) fill = theme::RAISED;
        else if (ImGui::IsItemHovered()) fill = theme::SURFACE;
        if (fill) painter.AddRectFilled(ImVec2(min.x + 2.0f, min.y + 2.0f), ImVec2(max.x - 2.0f, max.y - 2.0f), fill, 12.0f);
        ImVec2 const extent = text_extent(body, body->FontSize, recent[i]);
        painter.AddText(body, body->FontSize, ImVec2(min.x + 14.0f, std::floor((min.y + max.y - extent.y) * 0.5f)),
                        theme::TEXT, recent[i].data(), recent[i].data() + recent[i].size());
        if (pressed) clicked = recent[i];
    }
    ImGui::Dummy(ImVec2(width, 4.0f));
    return clicked;
}

}  // namespace palette
