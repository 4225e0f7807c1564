// The settings card of the Settings tab: seven rows, each a title, a help
// text and a control that edits the settings or the document in place.
#include "app/sidebar.h"

#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sidebar {

namespace {

// Draws the settings card and writes each edit straight into the settings or document passed in.
// Every control returns true only when it changed its value, and settings_card joins these answers
// into one, so the caller learns whether anything changed but not which row. The small controls
// are built on segment_button and ImGui's drag widgets, and the card calls them through a table of
// lambdas. Its background can be drawn only once the rows have set its height, so the rows go to
// an upper draw channel and the background is put beneath them at the end.
ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// The label doubles as the ImGui id, so equal labels need different id scopes around them. The
// width is the text plus 20, but at least 32: a text 40 wide gives 60, one 5 wide gives 32.
bool segment_button(char const* label, bool selected) {
    LaidOutText const text =
        layout_text_no_wrap(label, theme::TextStyle::Button, selected ? theme::TEXT : theme::TEXT_SECONDARY);
    ImVec2 const size(std::max(text.size.x + 20.0f, 32.0f), 24.0f);
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + size.x, min.y + size.y);
    bool const clicked = ImGui::InvisibleButton(label, size);
    bool const hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (selected) {
        draw->AddRectFilled(min, max, white(12), 4.0f);
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), white(20), 4.0f, 0, 1.0f);
    } else if (hovered) {
        draw->AddRectFilled(min, max, white(7), 4.0f);
    }
    // Painted last so that the text lies over the fill, and centred from the measured size.
    text.paint(draw, ImVec2((min.x + max.x - text.size.x) / 2.0f, (min.y + max.y - text.size.y) / 2.0f));
    return clicked;
}

// A single button that shows the current state; a click flips it, and the new label appears on the
// next frame.
bool on_off_toggle(bool& value) {
    if (!segment_button(value ? "On" : "Off", value)) return false;
    value = !value;
    return true;
}

bool background_selector(CanvasDocument& document) {
    // Clicks change a copy, which is compared with the document at the end, so choosing the option
    // already set reports no change.
    CanvasBackground edited = document.canvas_background;
    struct Option { char const* label; CanvasBackground value; };
    Option const options[] = { { "None", CanvasBackground::None }, { "Grid", CanvasBackground::Grid },
                               { "Dots", CanvasBackground::Dots } };
    for (std::size_t i = 0; i < std::size(options); ++i) {
        if (i > 0) ImGui::SameLine(0.0f, 8.0f);
        if (segment_button(options[i].label, edited == options[i].value)) edited = options[i].value;
    }
    if (edited == document.canvas_background) return false;
    document.canvas_background = edited;
    return true;
}

// AlwaysClamp applies the range to typed values as well as to dragged ones. The outline must
// follow the widget directly, as it refers to the last item.
bool drag_float(char const* id, float& value, float speed, float min, float max, char const* format) {
    bool const changed = ImGui::DragFloat(id, &value, speed, min, max, format, ImGuiSliderFlags_AlwaysClamp);
    theme::outline_last_item();
    return changed;
}

bool drag_u32(char const* id, uint32_t& value, float speed, double min, double max, char const* format) {
    // A double holds every uint32_t exactly, so the round trip through the widget loses nothing.
    double edited = value;
    bool const changed =
        ImGui::DragScalar(id, ImGuiDataType_Double, &edited, speed, &min, &max, format, ImGuiSliderFlags_AlwaysClamp);
    theme::outline_last_item();
    if (!changed) return false;
    uint32_t const written = u32_from_double(edited);
    // An edit that ends at the same whole number is not a change, so the caller isn't told of one.
    if (written == value) return false;
    value = written;
    return true;
}

// A row's control may hold references to settings_card's parameters, so rows must not outlive that
// call.
struct Row {
    char const* title;
    char const* help;
    std::function<bool()> control;
};

}  // namespace

// Casting a NaN, negative or too large double to uint32_t is undefined, so these are sorted out
// before the cast. Thus -3 gives 0, 256.9 gives 256 and 5000000000 gives 4294967295.
uint32_t u32_from_double(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::trunc(value));
}

bool settings_card(WorkspaceSettings& settings, CanvasDocument& document) {
    Row const rows[] = {
        { "Canvas background", "Quiet board guide.", [&] { return background_selector(document); } },
        { "Rotation snap", "Default snap angle for image rotation.",
          [&] { return drag_float("##rotation_snap", settings.rotation_snap_degrees, 1.0f, 0.0f, 180.0f, "%.0f deg"); } },
        { "Textbox background", "Default background for new textboxes.",
          [&] { return on_off_toggle(settings.default_textbox_background); } },
        { "Import image area", "Target area for auto-scaled imports.",
          [&] {
              return drag_float("##import_area", settings.import_target_canvas_area, 1024.0f, 10000.0f, 1000000.0f,
                                "%.0f units");
          } },
        { "Canvas cache max side", "Largest cached canvas image side.",
          [&] { return drag_u32("##cache_side", settings.canvas_image_max_side, 64.0f, 256.0, 8192.0, "%.0f px"); } },
        { "Auto-scale new images", "Caps new imports to a default area.",
          [&] { return on_off_toggle(settings.auto_image_scaling); } },
        { "Image gap", "Gap used when placing new images.",
          [&] { return drag_float("##image_gap", settings.import_gap, 0.5f, 0.0f, 128.0f, "%.1f units"); } },
    };

    // The card keeps 8 units free on both sides, and its content another 12 inside that. With 300
    // available the card is 284 wide and the controls 260.
    float const left = ImGui::GetCursorScreenPos().x + 8.0f;
    float const width = ImGui::GetContentRegionAvail().x - 16.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // ImGui draws in call order, so without the split the background added at the end would cover
    // the rows.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImVec2 const top(left, ImGui::GetCursorScreenPos().y);
    ImGui::Indent(8.0f + 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    // The cursor already stands 12 inside the card after the indent, so adding the width less 24
    // wraps text 12 short of the right edge.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 24.0f);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    bool changed = false;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        // Scopes ids by row; two rows hold an On/Off toggle, and their buttons would otherwise
        // share an id.
        ImGui::PushID(int(i));
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
        ImGui::PushFont(theme::font(theme::TextStyle::Body));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT);
        ImGui::TextWrapped("%s", rows[i].title);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::PushFont(theme::font(theme::TextStyle::Small));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_HINT);
        ImGui::TextWrapped("%s", rows[i].help);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::PushItemWidth(width - 24.0f);
        // The control is called on its own, not behind an "or" with changed, so a row is still
        // drawn after an earlier one has changed.
        if (rows[i].control()) changed = true;
        ImGui::PopItemWidth();
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        // Separators go only between rows. The line spans the whole card, while the space reserved
        // for it is just the content's width.
        if (i + 1 < std::size(rows)) {
            ImVec2 const at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(width - 24.0f, 1.0f));
            draw->AddLine(ImVec2(left, at.y + 0.5f), ImVec2(left + width, at.y + 0.5f), white(20), 1.0f);
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
    ImGui::Unindent(8.0f + 12.0f);
    // Read after the last row and padding, when the cursor gives the card's true lower edge.
    ImVec2 const bottom(left + width, ImGui::GetCursorScreenPos().y);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top, bottom, white(5), 6.0f);
    draw->AddRect(ImVec2(top.x + 0.5f, top.y + 0.5f), ImVec2(bottom.x - 0.5f, bottom.y - 0.5f), white(20), 6.0f, 0, 1.0f);
    // Must close the split above, putting the lower channel's background before the rows in the
    // final draw order.
    draw->ChannelsMerge();
    return changed;
}

}  // namespace sidebar
