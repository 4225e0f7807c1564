/*
 * Decides which placements should ask for a sharper preview and collects those wishes as id and
 * tier pairs. The decision for one placement uses its current tier and its size on screen; the id
 * overload finds the placement and supplies the document's camera. Both list functions go through
 * that overload, so each id costs a linear search of the placements.
 */
#include "canvas_view/render/preview_tiers.h"

#include <algorithm>

namespace render {

namespace {

// Shown at this share of the texture's size or more, a placement wants the
// detail preview.
constexpr float DETAIL_SHARE = 0.85f;

}  // namespace

std::optional<PreviewTier> wanted_preview_tier(ImagePlacement const& placement, ScreenRect canvas_rect, Point pan,
                                               float zoom) {
    switch (placement.tier) {
    // One step at a time: even an Overview placement shown at full size asks for Working first.
    case PreviewTier::Overview: return PreviewTier::Working;
    case PreviewTier::Detail: return std::nullopt;
    case PreviewTier::Working: break;
    }
    ScreenRect const bounds = placement_screen_bounds(placement, canvas_rect, pan, zoom);
    float const on_screen = std::max(bounds.width(), bounds.height());
    auto const [width, height] = placement.texture.size();
    float const texture_side = float(std::max(width, height));
    // With a longer texture side of 1000, 900 on screen asks for Detail and 800 does not. A side
    // of 0 would put the threshold at 0, which an image of any size meets.
    if (texture_side != 0.0f && on_screen >= DETAIL_SHARE * texture_side) return PreviewTier::Detail;
    return std::nullopt;
}

std::optional<PreviewTier> wanted_preview_tier(CanvasDocument const& document, ScreenRect canvas_rect, int64_t id) {
    auto it = std::find_if(document.placements.begin(), document.placements.end(),
                           [id](ImagePlacement const& p) { return p.id() == id; });
    // An id that is no longer in the document yields no request.
    if (it == document.placements.end()) return std::nullopt;
    return wanted_preview_tier(*it, canvas_rect, document.pan, document.zoom);
}

std::vector<TierRequest> preview_tier_requests(std::span<VisiblePlacement const> visible,
                                               CanvasDocument const& document, ScreenRect canvas_rect) {
    std::vector<TierRequest> requests;
    for (auto const& entry : visible)
        if (auto tier = wanted_preview_tier(document, canvas_rect, entry.id)) requests.emplace_back(entry.id, *tier);
    return requests;
}

std::vector<TierRequest> preview_tier_requests_of_ids(std::span<int64_t const> ids, CanvasDocument const& document,
                                                      ScreenRect canvas_rect) {
    std::vector<TierRequest> requests;
    for (int64_t id : ids)
        if (auto tier = wanted_preview_tier(document, canvas_rect, id)) requests.emplace_back(id, *tier);
    return requests;
}

}  // namespace render
