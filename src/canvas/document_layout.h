// Helpers of the document's layout work that tests and the search overlay
// reach directly.
#pragma once

#include "canvas/document.h"

#include <span>
#include <vector>

namespace document {

// Footprints (scale at least 0.01, rotation ignored) of the placements with
// the given ids, in `placements` order.
std::vector<BoardLayoutItem> placement_rects_for_ids(std::span<ImagePlacement const> placements,
                                                     std::span<int64_t const> ids);

// Centre of the bounding box of the selected placements' centres; (0, 0)
// when none is selected.
Point selection_centre(CanvasDocument const& document);

}  // namespace document
