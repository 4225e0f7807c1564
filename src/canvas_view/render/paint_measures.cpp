/*
 * Two single-pass counters over the board's items that share one visibility test, so with culling
 * on they agree on which items would be drawn.
 */
#include "canvas_view/render/paint_measures.h"

#include "canvas_view/render/board_paint.h"

namespace render {

namespace {

bool is_visible(BoardItemWithAsset const& item, ScreenRect canvas_rect, ScreenRect cull, Point pan, float zoom) {
    return !is_degenerate(item) && rects_meet(placement_screen_bounds(item, canvas_rect, pan, zoom), cull);
}

}  // namespace

std::pair<uint64_t, uint64_t> count_visible_items(std::span<BoardItemWithAsset const> items, ScreenRect canvas_rect,
                                                  Point pan, float zoom, bool cull) {
    uint64_t const total = items.size();
    // Without culling is_visible is never asked, so degenerate items count as visible here too.
    if (!cull) return { total, total };
    ScreenRect const limits = cull_rect(canvas_rect);
    uint64_t visible = 0;
    for (auto const& item : items)
        if (is_visible(item, canvas_rect, limits, pan, zoom)) ++visible;
    return { total, visible };
}

uint64_t count_draw_groups(std::span<BoardItemWithAsset const> items, ScreenRect canvas_rect, Point pan, float zoom) {
    ScreenRect const limits = cull_rect(canvas_rect);
    uint64_t groups = 0;
    bool first = true;
    int64_t previous = 0;
    for (auto const& item : items) {
        if (!is_visible(item, canvas_rect, limits, pan, zoom)) continue;
        // An id of 0 could equal the initial `previous`, so `first` opens the first run whatever
        // its id. Visible ids 0, 0, 7, 0 give three groups.
        if (first || item.asset.id != previous) ++groups;
        first = false;
        previous = item.asset.id;
    }
    return groups;
}

}  // namespace render
