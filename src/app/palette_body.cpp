// The body of the search palette: the query row, then the result grid, the
// status message or the recent searches, then the status bar.
#include "app/palette.h"
#include "app/theme.h"
#include "canvas/document.h"
#include "support/utf8.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace palette {

namespace {

// Draws one frame of the palette and gathers what the user did in a PaletteOutput for the caller
// to act on. show_search_palette stacks the sections from top to bottom; they place themselves by
// screen position and leave the layout cursor at their lower edge for the next one. Result cells
// take their picture from the open board first and from the cached preview second. The scroll
// animation and the drag flags outlive the frame in the grid child window's storage, so the code
// that touches them has to run between that window's BeginChild and EndChild.
constexpr char const* QUERY_FIELD = "##search_query";
constexpr ImU32 DIVIDER = IM_COL32(255, 255, 255, 14);
constexpr ImU32 STATUS_BAR_FILL = IM_COL32(0, 0, 0, 38);
constexpr ImU32 CELL_BACKGROUND = theme::rgb(0x161514);
constexpr ImU32 CELL_EMPTY = theme::rgb(0x0A0A0A);
constexpr ImU32 OTHER_SELECTED = IM_COL32(255, 255, 255, 140);

// An image query counts as a search even with no text, while a query of nothing but white space is
// blank. The body uses this to choose between the recent searches and the status message.
bool support_blank(SearchState const& state) {
    return !state.image_query && support::utf8::trim_white_space(state.query).empty();
}

// Drawing on the draw list does not move the layout cursor, so the Dummy reserves the line's one
// point of height.
void divider() {
    ImVec2 const at = ImGui::GetCursorScreenPos();
    float const width = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1.0f), DIVIDER);
    ImGui::Dummy(ImVec2(width, 1.0f));
}

// Moves the cursor in by a frame's margins; answers the inner width.
float frame_start(float left, float top, float right) {
    ImVec2 const at = ImGui::GetCursorScreenPos();
    // Measured before the cursor moves, because the available width shrinks with the move and the
    // left margin would then be taken off twice. A 660-point region with margins of 16 gives 628.
    float const width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(at.x + left, at.y + top));
    return width - left - right;
}

// Ends a frame that started at `row_left` after content of height `height`.
void frame_end(float row_left, float top_y, float height, float bottom) {
    // The position is absolute, so it does not matter where the content left the cursor. The empty
    // Dummy makes the window count the new position as content and puts the cursor back at the
    // start of a line.
    ImGui::SetCursorScreenPos(ImVec2(row_left, top_y + height + bottom));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Fills a 28-point box. On the diagonal the circle's rim lies at about -0.3r + 0.71r = 0.41r from
// the centre, so the handle, starting at 0.4r, touches it.
void magnifier(ImVec2 min) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImVec2 const c(min.x + 14.0f, min.y + 14.0f);
    float const r = 16.0f * 0.28f;
    painter.AddCircle(ImVec2(c.x - 0.3f * r, c.y - 0.3f * r), r, theme::TEXT_HINT, 24, 1.4f);
    painter.AddLine(ImVec2(c.x + 0.4f * r, c.y + 0.4f * r), ImVec2(c.x + 1.1f * r, c.y + 1.1f * r), theme::TEXT_HINT,
                    1.4f);
}

// Crops through the texture coordinates, so the picture fills the rectangle without being
// stretched.
void draw_picture(ImDrawList& painter, CellPicture const& picture, ImVec2 min, ImVec2 max) {
    CropUv const uv = centre_crop(picture.size.x, picture.size.y, max.x - min.x, max.y - min.y);
    painter.AddImage(picture.texture, min, max, uv.min, uv.max, IM_COL32_WHITE);
}

// The image-source chip: the source placement's picture, its label and a
// clear cross; true when the cross was clicked.
bool image_source_chip(SearchState const& state, CanvasDocument const& document) {
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImVec2 const box = ImGui::GetCursorScreenPos();
    ImVec2 const chip_min(box.x - 4.0f, box.y + 1.0f);
    std::string const label = "similar to #" + std::to_string(state.source_asset_id);
    ImFont* body = theme::font(theme::TextStyle::Body);
    ImVec2 const extent = body->CalcTextSizeA(body->FontSize, FLT_MAX, 0.0f, label.c_str());
    // Margin, picture, gap, label, gap, cross, margin: an 80-point label gives 136. The offsets
    // below repeat these numbers, so a change here has to be made there too.
    float const chip_width = 4.0f + 18.0f + 8.0f + extent.x + 8.0f + 14.0f + 4.0f;
    painter.AddRectFilled(chip_min, ImVec2(chip_min.x + chip_width, chip_min.y + 26.0f), IM_COL32(255, 255, 255, 18), 6.0f);
    painter.AddRect(chip_min, ImVec2(chip_min.x + chip_width, chip_min.y + 26.0f), IM_COL32(255, 255, 255, 28), 6.0f);
    ImVec2 const pic(box.x, box.y + 5.0f);
    // The source placement may be gone from the board or have no texture yet; a plain square then
    // keeps its place so that the label does not shift.
    if (auto picture = placement_picture(document, state.source_placement_id))
        draw_picture(painter, *picture, pic, ImVec2(pic.x + 18.0f, pic.y + 18.0f));
    else painter.AddRectFilled(pic, ImVec2(pic.x + 18.0f, pic.y + 18.0f), theme::RAISED, 3.0f);
    painter.AddText(body, body->FontSize, ImVec2(pic.x + 26.0f, std::floor(box.y + (28.0f - extent.y) * 0.5f)),
                    theme::TEXT, label.c_str());
    // The 14-point cross sits 7 points down, which centres it in the 28-point row.
    ImGui::SetCursorScreenPos(ImVec2(pic.x + 26.0f + extent.x + 8.0f, box.y + 7.0f));
    bool const clicked = ImGui::InvisibleButton("##clear_image_source", ImVec2(14.0f, 14.0f));
    bool const hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImVec2 const a(ImGui::GetItemRectMin().x + 3.0f, ImGui::GetItemRectMin().y + 3.0f);
    ImVec2 const b(ImGui::GetItemRectMax().x - 3.0f, ImGui::GetItemRectMax().y - 3.0f);
    ImU32 const colour = hovered ? theme::TEXT : theme::TEXT_SECONDARY;
    painter.AddLine(a, b, colour, 1.2f);
    painter.AddLine(ImVec2(a.x, b.y), ImVec2(b.x, a.y), colour, 1.2f);
    // input_row reads the cursor's x after this call to learn where the text field starts.
    ImGui::SetCursorScreenPos(ImVec2(chip_min.x + chip_width + 8.0f, box.y));
    return clicked;
}

// The query row; fills the field's part of the output.
void input_row(SearchState& state, CanvasDocument const& document, PaletteOutput& out) {
    ImVec2 const row = ImGui::GetCursorScreenPos();
    // The row's frame has a 16-point margin on either side.
    float const right = row.x + ImGui::GetContentRegionAvail().x - 16.0f;
    char const* hint = "Search images";
    if (state.image_query) {
        // The chip draws its box 4 points left of the cursor, so this offset lines its edge up
        // with the row.
        ImGui::SetCursorScreenPos(ImVec2(row.x + 4.0f, row.y));
        out.image_source_cleared = image_source_chip(state, document);
        hint = "Refine with a term...";
    } else {
        magnifier(row);
        ImGui::SetCursorScreenPos(ImVec2(row.x + 28.0f + 8.0f, row.y));
    }
    float const field_x = ImGui::GetCursorScreenPos().x;
    // Keeps 42 points free on the right: 28 for the key cap and 14 as a gap. In a 660-point region
    // without an image source the field gets 628 - 36 - 42 = 550. A long chip label cannot push it
    // below 160.
    float const width = std::max(right - field_x - 42.0f, 160.0f);

    // Hides the field's own frame so that the text seems to lie on the panel. The six colours and
    // two style variables pushed here have to match the counts popped after the field.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, theme::RAISED);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme::TEXT_HINT);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImFont* field_font = theme::font(theme::TextStyle::Display);
    ImGui::PushFont(field_font);
    // Pads the text so that the frame comes to about the row's 28 points: a 20-point font gets 4
    // above and 4 below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, std::floor((28.0f - field_font->FontSize) * 0.5f)));
    // This call applies to the next widget, so it has to come before the text field.
    if (state.focus_input) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    // Edits state.query in place, so code that runs later in the same frame already sees the new
    // text.
    out.field_changed = ImGui::InputTextWithHint(QUERY_FIELD, hint, &state.query);
    // Asks about the last item submitted and so has to stay directly behind the field, before the
    // key cap is drawn.
    out.field_focused = ImGui::IsItemActive();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    ImGui::PopStyleColor(6);

    ImGui::SetCursorScreenPos(ImVec2(right - 28.0f, row.y));
    key_cap("esc");
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 28.0f));
}

SelectMode click_mode() {
    ImGuiIO const& io = ImGui::GetIO();
    // Shift wins when it is held together with Ctrl or Super.
    if (io.KeyShift) return SelectMode::Range;
    if (io.KeyCtrl || io.KeySuper) return SelectMode::Toggle;
    return SelectMode::Single;
}

// The grid's scroll animation lives in the grid window's state storage
// between frames.
ImGuiID scroll_key(char const* part) { return ImGui::GetID(part); }

// Replaces a move that is still under way. The keys are hashed with the current ID stack, so this
// has to run in the grid window with no further ID pushed, as step_scroll_animation does when it
// reads them.
void store_scroll_animation(ScrollAnimation const& animation) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    storage->SetBool(scroll_key("##scroll_moving"), true);
    storage->SetFloat(scroll_key("##scroll_from"), animation.from);
    storage->SetFloat(scroll_key("##scroll_to"), animation.to);
    storage->SetFloat(scroll_key("##scroll_started"), animation.started);
}

// Moves the grid one frame further towards the cursor; true while it has
// not arrived.
bool step_scroll_animation() {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Without a stored move the scroll is left alone, so that the mouse wheel keeps working.
    if (!storage->GetBool(scroll_key("##scroll_moving"), false)) return false;
    ScrollAnimation const animation { storage->GetFloat(scroll_key("##scroll_from")),
                                      storage->GetFloat(scroll_key("##scroll_to")),
                                      storage->GetFloat(scroll_key("##scroll_started")) };
    float const now = float(ImGui::GetTime());
    // Set before the test for the end, so the last step still lands exactly on the target.
    ImGui::SetScrollY(animation.at(now));
    if (!animation.done(now)) return true;
    storage->SetBool(scroll_key("##scroll_moving"), false);
    return false;
}

// One result cell.
void result_cell(SearchState& state, CanvasDocument const& document, SearchHit const& hit, std::size_t index,
                 float width, TextureMaker* maker, PaletteOutput& out) {
    ImVec2 const min = ImGui::GetCursorScreenPos();
    ImVec2 const max(min.x + width, min.y + CELL_HEIGHT);
    // The index keeps the button IDs apart even if two hits were alike. It is popped right after
    // the button because the scroll keys must be hashed without it.
    ImGui::PushID(static_cast<int>(index));
    bool const pressed = ImGui::InvisibleButton("##result", ImVec2(width, CELL_HEIGHT));
    ImGui::PopID();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    auto const& selected = state.selection.selected;
    // The binary search needs the selected indices in ascending order.
    bool const is_selected = std::binary_search(selected.begin(), selected.end(), index);
    bool const is_cursor = state.selection.cursor == index;
    // Square corners make the fill match the square outline of a selected cell.
    float const rounding = is_selected ? 0.0f : 12.0f;
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    painter.AddRectFilled(min, max, CELL_BACKGROUND, rounding);

    std::optional<CellPicture> picture;
    // Only the first instance is looked up; if it has no drawable texture, the cached preview is
    // tried.
    if (!hit.instance_ids.empty()) picture = placement_picture(document, hit.instance_ids.front());
    // A hit with no preview path gets the darker fill for good, whereas one whose thumbnail is
    // still loading shows the normal cell background.
    if (!picture && !hit.preview_path) painter.AddRectFilled(min, max, CELL_EMPTY, rounding);
    else if (!picture) picture = preview_thumbnail(state, hit, maker);
    // A shared texture's id is passed on without a test for zero, so the texture can be null here.
    if (picture && picture->texture) draw_picture(painter, *picture, min, max);

    // A 2-point line centred 1 point outside the cell reaches 2 points beyond it; the clip
    // rectangle in result_grid leaves room for that.
    if (is_selected)
        painter.AddRect(ImVec2(min.x - 1.0f, min.y - 1.0f), ImVec2(max.x + 1.0f, max.y + 1.0f),
                        is_cursor ? theme::ACCENT : OTHER_SELECTED, 0.0f, 0, 2.0f);
    if (state.scroll_to_cursor && is_cursor) {
        // The grid moves from where it shows now (mid-way through an earlier
        // move, perhaps) towards the scroll that reveals this cell.
        ImGuiWindow const* grid = ImGui::GetCurrentWindow();
        float const view_top = grid->InnerRect.Min.y;
        float const scroll = grid->Scroll.y;
        // Turns screen positions into content positions. With the view's top at 200, a scroll of
        // 100 and the cell at 500, the cell spans 400 to 544; in a 360-point view the target is
        // 544 + 12 - 360 = 196.
        float const target = scroll_revealing(scroll, grid->InnerRect.GetHeight(), min.y - view_top + scroll,
                                              max.y - view_top + scroll);
        if (target != scroll) store_scroll_animation({ scroll, target, float(ImGui::GetTime()) });
        // Reported even when the cell already shows and no move is stored, since the request has
        // been dealt with either way.
        out.scrolled_to_cursor = true;
    }
    if (pressed) out.clicked_result = std::pair { index, click_mode() };
    // A drag is reported once, in the frame it passes the threshold.
    ImGuiID const id = ImGui::GetItemID();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    if (ImGui::IsItemActive() && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        // The flag under the button's own ID stops later frames of the same drag from reporting
        // again. It is cleared once the mouse button is up.
        if (!storage->GetBool(id, false) && !out.dragged_result) out.dragged_result = index;
        storage->SetBool(id, true);
    } else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        storage->SetBool(id, false);
    }
}

void result_grid(SearchState& state, CanvasDocument const& document, PaletteLayout const& layout,
                 TextureMaker* maker, PaletteOutput& out) {
    ImVec2 const at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + GRID_INSET, at.y + GRID_INSET));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // The vertical spacing gives the gap between rows and has to agree with the CELL_GAP that
    // palette_layout counts into the full height.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(CELL_GAP, CELL_GAP));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // The selection outline lies 2 points outside a cell: the grid's clip
    // rectangle reaches into the inset around it.
    ImGui::BeginChild("##search_results", ImVec2(GRID_INNER_WIDTH, layout.grid_height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNavInputs);
    // Runs before the cells, so a move that a cell stores below takes its first step in the next
    // frame.
    out.scroll_animating = step_scroll_animation();
    // A grid that scrolls is cut exactly at its top and bottom, or passing rows would show in the
    // inset. With 5 hits (144 points) nothing scrolls and the outline gets its 3 points; with 15
    // (448 over 360) it gets none.
    float const reach = layout.full_grid_height > layout.grid_height ? 0.0f : 3.0f;
    ImGui::GetWindowDrawList()->PushClipRect(
        ImVec2(at.x + GRID_INSET - 3.0f, at.y + GRID_INSET - reach),
        ImVec2(at.x + PANEL_WIDTH - GRID_INSET + 3.0f, at.y + GRID_INSET + layout.grid_height + reach));
    // A column count of zero would keep the loop below from ever advancing.
    std::size_t const columns = std::max<std::size_t>(layout.columns, 1);
    // Rows outside the view are submitted too; the cursor's cell has to run even when hidden,
    // since it is the one that starts the scroll towards itself.
    for (std::size_t first = 0; first < state.results.size(); first += columns) {
        std::size_t const last = std::min(first + columns, state.results.size());
        for (std::size_t i = first; i < last; ++i) {
            if (i > first) ImGui::SameLine(0.0f, CELL_GAP);
            result_cell(state, document, state.results[i], i, layout.column_width, maker, out);
        }
    }
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    // The height comes from the layout, not from the cells, so the section ends at the same place
    // whatever the child window holds.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + GRID_INSET + layout.grid_height + GRID_INSET));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// The status message in place of results.
void status_message(SearchState const& state) {
    ImVec2 const at = ImGui::GetCursorScreenPos();
    float const width = frame_start(18.0f, 26.0f, 18.0f);
    ImFont* font = theme::font(theme::TextStyle::Button);
    // Idle and Ready carry no text of their own and read "No results" here.
    std::string const text = search::status_text(state.status, "No results");
    ImVec2 const extent = font->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text.c_str());
    ImVec2 const origin = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(font, 11.0f,
                                        ImVec2(std::floor(origin.x + (width - extent.x) * 0.5f),
                                               std::floor(origin.y + (16.0f - extent.y) * 0.5f)),
                                        theme::TEXT_HINT, text.c_str());
    frame_end(at.x, origin.y, 16.0f, 24.0f);
}

// Why search cannot run, said once above whatever else the body shows: a
// headline, then the reason with where the model was looked for.
void unavailable_notice(std::string const& reason) {
    ImVec2 const at = ImGui::GetCursorScreenPos();
    float const width = frame_start(18.0f, 18.0f, 18.0f);
    ImVec2 const origin = ImGui::GetCursorScreenPos();
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    ImFont* heading = theme::font(theme::TextStyle::Heading);
    painter.AddText(heading, heading->FontSize, origin, theme::TEXT, "Semantic search is unavailable");
    float const text_top = origin.y + heading->FontSize + 6.0f;
    ImFont* body = theme::font(theme::TextStyle::Button);
    // Measured with the same font size and wrap width as the drawing below, because the height
    // decides where the next section starts.
    ImVec2 const extent = body->CalcTextSizeA(11.0f, FLT_MAX, width, reason.c_str());
    painter.AddText(body, 11.0f, ImVec2(origin.x, text_top), theme::TEXT_SECONDARY, reason.c_str(), nullptr, width);
    frame_end(at.x, text_top, extent.y, 14.0f);
}

}  // namespace

std::optional<CellPicture> placement_picture(CanvasDocument const& document, int64_t placement_id) {
    // A linear search that runs for each cell with an instance in every frame, so its cost grows
    // with hits times placements.
    auto const found = std::find_if(document.placements.begin(), document.placements.end(),
                                    [&](ImagePlacement const& p) { return p.id() == placement_id; });
    if (found == document.placements.end()) return std::nullopt;
    ImagePlacement const* placement = &*found;
    auto const [w, h] = placement->texture.size();
    ImVec2 const size(static_cast<float>(w), static_cast<float>(h));
    if (auto const* managed = std::get_if<CanvasTexture::Managed>(&placement->texture.kind)) {
        // No id yet: the texture waits for its upload in a later frame.
        uint64_t const id = managed->handle ? managed->handle->texture_id() : 0;
        if (id == 0) return std::nullopt;
        // The numeric texture id travels inside the pointer-sized ImTextureID; it is not an
        // address to follow.
        return CellPicture { reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)), size };
    }
    if (auto const* shared = std::get_if<CanvasTexture::Shared>(&placement->texture.kind)) {
        if (!shared->preview) return std::nullopt;
        return CellPicture { reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(shared->preview->texture_id)), size };
    }
    // Encoded pictures (SVG) have no texture of their own: the preview
    // thumbnail stands in.
    return std::nullopt;
}

std::optional<CellPicture> preview_thumbnail(SearchState& state, SearchHit const& hit, TextureMaker* maker) {
    // Without a maker or a preview path the thumbnail cache is not asked at all.
    if (!maker || !hit.preview_path) return std::nullopt;
    auto ready = state.thumbnails.thumbnail(hit.asset_id, *hit.preview_path, *maker);
    // Nothing is remembered here about a missing thumbnail: the cell asks again in the next frame.
    if (!ready || !ready->texture) return std::nullopt;
    return CellPicture { reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(ready->texture->texture_id())),
                         ImVec2(ready->width, ready->height) };
}

PaletteOutput show_search_palette(SearchState& state, CanvasDocument const& document, PaletteLayout const& layout,
                                  bool dragging_out, TextureMaker* maker) {
    PaletteOutput out;
    // Sections have to meet without gaps, as their heights are added up by hand. Both ways out of
    // this function have to pop it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    float const left = ImGui::GetCursorScreenPos().x;

    float const top = ImGui::GetCursorScreenPos().y;
    frame_start(16.0f, 12.0f, 16.0f);
    input_row(state, document, out);
    frame_end(left, top + 12.0f, 28.0f, 12.0f);
    // While a result is dragged out, only the query row is drawn, and the other output fields keep
    // their defaults.
    if (dragging_out) {
        ImGui::PopStyleVar();
        return out;
    }
    divider();

    // Read after input_row, so text typed in this frame already counts.
    bool const blank = support_blank(state);
    auto const reason = search::unavailable_reason(state.status);
    // Existing results win over the notice: an error that arrives while hits are listed leaves the
    // grid in place.
    if (reason && state.results.empty()) {
        unavailable_notice(*reason);
        if (blank && !state.recent_searches.empty()) divider();
    } else if (!state.results.empty()) {
        result_grid(state, document, layout, maker, out);
    } else if (!blank) {
        status_message(state);
    }
    // Under the notice the recent list shows only when it holds something.
    if (state.results.empty() && blank && !(reason && state.recent_searches.empty())) {
        ImVec2 const at = ImGui::GetCursorScreenPos();
        frame_start(8.0f, 12.0f, 8.0f);
        // Moving the cursor shifts only the first line; the indent keeps the following rows in
        // line with it.
        ImGui::Indent(8.0f);
        // The cursor may point past the end of the list: 7 with three entries highlights row 2.
        // The empty case is split off because size() - 1 would wrap around.
        std::size_t highlighted = state.recent_searches.empty()
                                      ? 0
                                      : std::min(state.recent_cursor, state.recent_searches.size() - 1);
        out.clicked_recent = recent_list(state.recent_searches, highlighted);
        ImGui::Unindent(8.0f);
        // The list's height is known only once it is drawn, so its end is read from the cursor and
        // frame_end gets a height of 0.
        float const bottom = ImGui::GetCursorScreenPos().y;
        frame_end(at.x, bottom, 0.0f, 8.0f);
    }
    divider();

    // The status bar on its darker strip.
    ImVec2 const bar = ImGui::GetCursorScreenPos();
    // Drawn before the bar's content so that it lies behind it. Its 52 points are the 12 + 28 + 12
    // of the frame below.
    ImGui::GetWindowDrawList()->AddRectFilled(bar, ImVec2(bar.x + PANEL_WIDTH, bar.y + 52.0f), STATUS_BAR_FILL, 12.0f,
                                              ImDrawFlags_RoundCornersBottom);
    frame_start(16.0f, 12.0f, 16.0f);
    ImGui::Indent(16.0f);
    out.scope_clicked = status_bar(state.results.size(), state.status, state.has_more, state.scope);
    ImGui::Unindent(16.0f);
    frame_end(left, bar.y + 12.0f, 28.0f, 12.0f);
    ImGui::PopStyleVar();
    return out;
}

}  // namespace palette
