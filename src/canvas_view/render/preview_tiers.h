// Which preview tier each visible placement should have next: Overview climbs
// to Working as soon as it is seen; Working climbs to Detail once it is shown
// at 85 percent or more of its texture's size.
#pragma once

#include "canvas/document.h"
#include "canvas/geometry.h"
#include "canvas_view/render/board_paint.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace render {

using TierRequest = std::pair<int64_t, PreviewTier>;

std::optional<PreviewTier> wanted_preview_tier(CanvasDocument const& document, ScreenRect canvas_rect, int64_t id);
// The same for a placement at hand, with the camera's pan and zoom.
std::optional<PreviewTier> wanted_preview_tier(ImagePlacement const& placement, ScreenRect canvas_rect, Point pan,
                                               float zoom);

// The request pairs of the visible placements whose wanted tier is not none,
// in list order.
std::vector<TierRequest> preview_tier_requests(std::span<VisiblePlacement const> visible,
                                               CanvasDocument const& document, ScreenRect canvas_rect);
std::vector<TierRequest> preview_tier_requests_of_ids(std::span<int64_t const> ids, CanvasDocument const& document,
                                                      ScreenRect canvas_rect);

}  // namespace render
