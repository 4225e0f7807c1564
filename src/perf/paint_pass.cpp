// The paint-benchmark board and the visibility pass measured over it: how
// much culling saves before a single vertex is made.
#include "perf/perf.h"
#include "perf/report_output.h"

#include "canvas_view/render/paint_measures.h"

#include <fmt/format.h>

namespace canvas {

namespace {

// A 960 × 640 window's canvas at pan (0, 0) and zoom 1.
constexpr ScreenRect PAINT_SCREEN { 0.0f, 0.0f, 960.0f, 640.0f };
constexpr size_t PAINT_ITEM_COUNT = 400;

}  // namespace

// Each record depends on its index alone, so a board built in several adjoining ranges equals one
// built in a single call. The vector is not cleared first.
void perf_board_items(size_t start, size_t end, std::vector<BoardItemWithAsset>& items) {
    for (size_t i = start; i < end; ++i) {
        BoardItemWithAsset record;
        auto const id = int64_t(i + 1);
        record.asset.id = id;
        record.asset.filename = fmt::format("perf-{}.png", i);
        record.asset.mime_type = "image/png";
        record.asset.width = 512;
        record.asset.height = 512;
        record.item.id = id;
        record.item.asset_id = id;
        // Item 8 is in column 2, row 1, which puts it at x = 280 − 320 = −40 and y = 140 − 220 =
        // −80. The grid runs from −320 to 380 across and from −220 to 200 down.
        if (i < 24) {
            record.item.x = float(i % 6) * 140.0f - 320.0f;
            record.item.y = float(i / 6) * 140.0f - 220.0f;
        } else {
            // The first of these, item 24, is at (5152, 3176), and later ones move further right
            // and down, so none comes near the screen.
            record.item.x = 48.0f * float(i) + 4000.0f;
            record.item.y = 24.0f * float(i) + 2600.0f;
        }
        record.item.scale = 1.0f;
        record.item.rotation = 0.0f;
        record.item.z_index = int32_t(i);
        record.item.archived = false;
        items.push_back(std::move(record));
    }
}

PaintVisibilityResult measure_paint_visibility_pass() {
    std::vector<BoardItemWithAsset> items;
    perf_board_items(0, PAINT_ITEM_COUNT, items);
    PaintVisibilityResult result;
    // Both passes walk the same list with the same pan and zoom. The last argument, which turns
    // culling on, is the one difference between them.
    auto const legacy_start = ImportClock::now();
    std::tie(result.legacy_considered, result.legacy_drawn) =
        render::count_visible_items(items, PAINT_SCREEN, {}, 1.0f, false);
    result.legacy_ms = import::ms_since(legacy_start);
    auto const current_start = ImportClock::now();
    std::tie(result.current_considered, result.current_drawn) =
        render::count_visible_items(items, PAINT_SCREEN, {}, 1.0f, true);
    result.current_ms = import::ms_since(current_start);
    // Counted after current_ms has been taken, so grouping adds nothing to the timed pass.
    result.current_texture_groups = render::count_draw_groups(items, PAINT_SCREEN, {}, 1.0f);
    return result;
}

}  // namespace canvas
