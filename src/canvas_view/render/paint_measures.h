// Counting what board painting would draw, without a window or a GPU: the
// visibility pass and the texture runs, with the asset id standing for the
// texture. Allocation-free single passes.
#pragma once

#include "canvas/geometry.h"
#include "storage/records.h"

#include <cstdint>
#include <span>
#include <utility>

namespace render {

// (number of items, number of visible items); without culling every item
// counts as visible. Degenerate items are never visible.
std::pair<uint64_t, uint64_t> count_visible_items(std::span<BoardItemWithAsset const> items, ScreenRect canvas_rect,
                                                  Point pan, float zoom, bool cull);

// Runs of consecutive visible items that share an asset; invisible items
// between them do not break a run.
uint64_t count_draw_groups(std::span<BoardItemWithAsset const> items, ScreenRect canvas_rect, Point pan, float zoom);

}  // namespace render
