// Staging results for the board, the grid's keys and the sizes of new
// placements.
#include "semantic_search/semantic_search.h"
#include "jobs/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace search {

namespace {

// A point exactly on the grown edge still counts as inside: with max_x 100 and margin 2, x = 102
// is inside and 102.5 is outside.
bool outside_grown(Point p, ScreenRect r, float margin) {
    return p.x < r.min_x - margin || p.y < r.min_y - margin || p.x > r.max_x + margin || p.y > r.max_y + margin;
}

// Copies of the staged placements and outlines of the new ones at `target`.
void show_staged_outlines(StagedResults const& staged, CanvasDocument& document, Point target, ScreenRect screen_rect,
                          float image_gap) {
    // Each kind of outline is either set or cleared, so none lingers from an earlier staging that
    // held the other kind.
    if (!staged.placement_ids.empty()) document.build_group_preview(staged.placement_ids, target, screen_rect);
    else document.clear_group_preview();
    if (!staged.sizes.empty()) document.set_new_item_preview(canvas::layout_new_items(staged.sizes, image_gap, target));
    else document.clear_new_item_preview();
}

// The pointer goes into the request in screen points; no conversion to board points happens here.
PlaceRequest place_request(StagedResults staged, Point pointer) {
    return { std::move(staged.placement_ids), std::move(staged.asset_ids), std::move(staged.sizes), pointer };
}

void clear_outlines(CanvasDocument& document) {
    document.clear_group_preview();
    document.clear_new_item_preview();
}

}  // namespace

Point board_point_under(Point screen, ScreenRect screen_rect, CanvasDocument const& document) {
    Point const c = screen_rect.centre();
    // Undoes the camera: centre, then pan, then zoom. With the centre at (400, 300), pan (50, 0)
    // and zoom 2, screen point (650, 300) gives board point (100, 0). The zoom must not be 0.
    return { (screen.x - c.x - document.pan.x) / document.zoom, (screen.y - c.y - document.pan.y) / document.zoom };
}

std::vector<int64_t> placed_hit_placement_ids(std::vector<SearchHit> const& results) {
    std::vector<int64_t> ids;
    for (auto const& hit : results)
        if (!hit.instance_ids.empty()) ids.push_back(hit.instance_ids.front());
    return ids;
}

std::vector<int64_t> unplaced_hit_asset_ids(std::vector<SearchHit> const& results) {
    std::vector<int64_t> ids;
    for (auto const& hit : results)
        if (hit.instance_ids.empty()) ids.push_back(hit.asset_id);
    return ids;
}

canvas::ItemSize hit_placement_size(SearchHit const& hit, float target_area) {
    std::pair<uint32_t, uint32_t> size { uint32_t(UNKNOWN_HIT_WIDTH), uint32_t(UNKNOWN_HIT_HEIGHT) };
    // The header is read only when the extension names a known format; otherwise, or when reading
    // fails, the fallback size stays.
    if (hit.original_path && format_from_extension(hit.original_path->string()))
        size = jobs::read_image_header_size(*hit.original_path).value_or(size);
    // One factor scales both sides, so the proportions of the image are kept.
    float const s = import_scale(size.first, size.second, true, target_area);
    return { float(size.first) * s, float(size.second) * s };
}

std::vector<canvas::ItemSize> hit_placement_sizes(std::span<int64_t const> asset_ids, SearchState const& state,
                                          float target_area) {
    std::vector<canvas::ItemSize> sizes;
    for (int64_t id : asset_ids) {
        auto hit = std::find_if(state.results.begin(), state.results.end(),
                                [&](SearchHit const& h) { return h.asset_id == id; });
        // An id without a hit is skipped, so sizes line up with asset_ids only while every id is
        // among the results.
        if (hit != state.results.end()) sizes.push_back(hit_placement_size(*hit, target_area));
    }
    return sizes;
}

std::optional<std::pair<int64_t, int64_t>> image_query_source(CanvasDocument const& document) {
    if (document.selected_placements.size() != 1) return std::nullopt;
    int64_t const id = document.selected_placements.front();
    auto const record = document.placement_record(id);
    // A selected id may have no record in the document; then there is no source.
    if (!record) return std::nullopt;
    return std::pair { record->asset.id, id };
}

ResultFrameOutcome follow_staged_results(SearchState& state, CanvasDocument& document, ResultFrameInput const& input,
                                         ScreenRect palette_rect, ScreenRect screen_rect, float image_gap) {
    ResultFrameOutcome out;
    // A reference to the optional itself, so a branch that empties it also switches off the tests
    // further down.
    auto& staged = state.staged;
    // Drag tracking: once outside the palette, the outlines follow.
    if (staged && !staged->over_canvas && !staged->awaiting_click && input.pointer)
        staged->over_canvas = outside_grown(*input.pointer, state.palette_rect.value_or(palette_rect), DRAG_OUT_MARGIN);
    // over_canvas is not set back here: a drag that left the palette once keeps its outlines and
    // still places on release, even if the pointer returns over the palette.
    if (staged && staged->over_canvas) {
        // Without a pointer position the outlines of the last frame stay where they are.
        if (input.pointer)
            show_staged_outlines(*staged, document, board_point_under(*input.pointer, screen_rect, document),
                                 screen_rect, image_gap);
        out.repaint_soon = true;
    }
    // A keyboard staging: right click cancels, left click places.
    if (staged && staged->awaiting_click && input.secondary_clicked) {
        state.cancel_staging(document);
        out.cancelled = true;
        out.repaint_soon = true;
        return out;
    }
    if (staged && staged->awaiting_click && input.primary_clicked && input.pointer) {
        // The exchange empties the staging before the request goes out, so one staging cannot be
        // placed twice.
        out.place = place_request(std::move(*std::exchange(staged, std::nullopt)), *input.pointer);
        out.repaint_soon = true;
        return out;
    }
    if (staged && staged->awaiting_click && input.primary_clicked) {
        // A click without a known pointer position places nothing.
        state.cancel_staging(document);
        // `cancelled` stays false, as it reports only the right click. The staging is gone now, so
        // the release step below is skipped.
        out.repaint_soon = true;
    }
    // Any release ends a drag: placed over the canvas, else dropped.
    if (staged && input.any_released) {
        StagedResults taken = std::move(*std::exchange(staged, std::nullopt));
        // over_canvas is tested before `taken` is moved from. A release inside the palette or
        // without a pointer only removes the outlines.
        if (input.pointer && taken.over_canvas) out.place = place_request(std::move(taken), *input.pointer);
        else clear_outlines(document);
        out.repaint_soon = true;
    }
    return out;
}

bool handle_result_keys(SearchState& state, CanvasDocument& document, ResultFrameInput const& input,
                        ScreenRect screen_rect, float target_area, float image_gap) {
    // Arrows and Enter must not change the selection or replace the staging while the user is
    // choosing the spot.
    if (state.staged && state.staged->awaiting_click) return false;
    size_t const n = state.results.size();
    if (n > 0) {
        // A missing cursor counts as the first hit, so Right then goes to the second one.
        size_t const c = state.selection.cursor.value_or(0);
        SelectMode const mode = input.shift ? SelectMode::Range : SelectMode::Single;
        bool acted = false;
        auto move_to = [&](size_t j) {
            state.select_result(j, mode);
            state.scroll_to_cursor = true;
            state.sync_canvas_highlight(document);
            acted = true;
        };
        // One arrow acts per frame, tested in the order right, left, down, up, and the ends stop
        // the cursor instead of wrapping round.
        if (input.right) move_to(std::min(c + 1, n - 1));
        else if (input.left) move_to(c == 0 ? 0 : c - 1);
        else if (input.down) {
            // With 12 hits in rows of 5, a cursor at 11 is in the last row: if there are more,
            // index 16 is kept for when they arrive. From 8, in the row above, the cursor goes to
            // min(13, 11) = 11.
            if (c / GRID_COLUMNS == (n - 1) / GRID_COLUMNS && state.has_more) {
                // The next page: the cursor moves once the longer answer is in.
                state.selection_on_arrival = std::pair { c + GRID_COLUMNS, mode };
                state.limit += PAGE_SIZE;
                state.run_query(document);
                acted = true;
            } else {
                move_to(std::min(c + GRID_COLUMNS, n - 1));
            }
        } else if (input.up) {
            // From anywhere in the first row Up goes to index 0, not to the same column; the test
            // also keeps the unsigned subtraction from wrapping.
            move_to(c < GRID_COLUMNS ? 0 : c - GRID_COLUMNS);
        }
        // Comes after the arrows, so an Enter in the same frame acts on the selection they just
        // made. With Ctrl it stages all results, whatever is selected.
        if (input.enter) {
            if (input.ctrl)
                state.stage_result_placement(placed_hit_placement_ids(state.results),
                                             unplaced_hit_asset_ids(state.results), document, input.pointer,
                                             screen_rect, target_area, image_gap);
            else
                state.stage_result_placement(state.selected_placement_ids(), state.selected_assets_to_place(),
                                             document, input.pointer, screen_rect, target_area, image_gap);
            acted = true;
        }
        return acted;
    }
    size_t const r = state.recent_searches.size();
    if (r == 0) return false;
    if (input.down) {
        state.recent_cursor = std::min(state.recent_cursor + 1, r - 1);
    } else if (input.up) {
        state.recent_cursor = state.recent_cursor == 0 ? 0 : state.recent_cursor - 1;
    } else if (input.enter) {
        // The cursor is clamped again because it may point past the end of a list that has become
        // shorter.
        state.set_query(state.recent_searches[std::min(state.recent_cursor, r - 1)], document);
    } else {
        return false;
    }
    return true;
}

std::string model_unavailable_text(std::string_view cause, std::span<std::filesystem::path const> looked_in,
                                   std::string_view model_key) {
    std::string folders;
    for (auto const& base : looked_in) {
        if (!folders.empty()) folders += ", ";
        // Each base contributes base/models/model_key, and several folders are joined by commas.
        folders += (base / "models" / std::string(model_key)).string();
    }
    if (folders.empty()) folders = "no folder (the program's own folder is unknown)";
    return fmt::format("Semantic search unavailable: no model files were found in {} and the download failed ({}). "
                       "To enable search, put tokenizer.json, onnx/text_model_int8.onnx and "
                       "onnx/vision_model_int8.onnx in that folder, or connect to the network and restart.",
                       folders, cause);
}

}  // namespace search

// --- staging on the search state ---

std::vector<int64_t> SearchState::selected_placement_ids() const {
    std::vector<int64_t> ids;
    // Indexes past the end of the results are skipped, so a selection made on a longer list does
    // no harm.
    for (size_t i : selection.selected)
        if (i < results.size() && !results[i].instance_ids.empty()) ids.push_back(results[i].instance_ids.front());
    // The hit at the cursor is used only when no selected hit is on the board; a missing cursor
    // counts as index 0.
    if (!ids.empty()) return ids;
    size_t const at = selection.cursor.value_or(0);
    if (at < results.size() && !results[at].instance_ids.empty()) ids.push_back(results[at].instance_ids.front());
    return ids;
}

// The counterpart of selected_placement_ids for hits without a placement, with the same fallback
// to the cursor. A mixed selection is split between the two.
std::vector<int64_t> SearchState::selected_assets_to_place() const {
    std::vector<int64_t> ids;
    for (size_t i : selection.selected)
        if (i < results.size() && results[i].instance_ids.empty()) ids.push_back(results[i].asset_id);
    if (!ids.empty()) return ids;
    size_t const at = selection.cursor.value_or(0);
    if (at < results.size() && results[at].instance_ids.empty()) ids.push_back(results[at].asset_id);
    return ids;
}

void SearchState::begin_result_drag(size_t index, float target_area) {
    // Dragging a selected hit takes the whole selection along; dragging another one selects that
    // one alone first. The binary search needs selection.selected in ascending order.
    if (!std::binary_search(selection.selected.begin(), selection.selected.end(), index)) selection.select_single(index);
    auto placed = selected_placement_ids();
    auto assets = selected_assets_to_place();
    if (placed.empty() && assets.empty()) return;
    auto sizes = search::hit_placement_sizes(assets, *this, target_area);
    // Both flags start false: the drag is still over the palette and ends by a release, not a
    // click. The sizes were computed above, before `assets` is moved.
    staged = StagedResults { std::move(placed), std::move(assets), std::move(sizes), false, false };
}

void SearchState::stage_result_placement(std::vector<int64_t> placement_ids, std::vector<int64_t> asset_ids,
                                         CanvasDocument& document, std::optional<Point> pointer,
                                         ScreenRect screen_rect, float target_area, float image_gap) {
    // With nothing to place, a staging already under way stays untouched.
    if (placement_ids.empty() && asset_ids.empty()) return;
    auto sizes = search::hit_placement_sizes(asset_ids, *this, target_area);
    // Both flags are true: the outlines show at once, without the drag-out test, and the staging
    // waits for a click.
    staged = StagedResults { std::move(placement_ids), std::move(asset_ids), std::move(sizes), true, true };
    // An unknown pointer puts the first outlines at the centre of the screen; the click that
    // places them still needs a real position.
    Point const p = pointer.value_or(screen_rect.centre());
    search::show_staged_outlines(*staged, document, search::board_point_under(p, screen_rect, document), screen_rect,
                                 image_gap);
}

void SearchState::cancel_staging(CanvasDocument& document) {
    // The outlines live in the document, apart from the staging, so they have to be cleared along
    // with it.
    staged.reset();
    document.clear_group_preview();
    document.clear_new_item_preview();
}
