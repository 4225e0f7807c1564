// The palette's sizes, the backdrop's fade and the centre crop of result
// pictures, and the texts that stand for a search status.
#include "app/palette.h"

#include <algorithm>
#include <cmath>

namespace palette {

// Works out the palette's sizes, the grid's scroll target and pace, the picture crop and the
// status texts from its inputs alone, keeping nothing between calls. scroll_revealing picks where
// the grid should go, and ScrollAnimation gives the positions on the way there. The body draws its
// grid with the heights from palette_layout.
PaletteLayout palette_layout(std::size_t hit_count) {
    PaletteLayout layout;
    layout.hit_count = hit_count;
    layout.columns = hit_count > 0 ? GRID_COLUMNS : 1;
    layout.column_width = (GRID_INNER_WIDTH - CELL_GAP * static_cast<float>(layout.columns - 1))
                          / static_cast<float>(layout.columns);
    if (hit_count > 0) {
        // Rounds up: 7 hits make 2 rows, 2 * 144 + 8 = 296 points high.
        std::size_t const rows = (hit_count + GRID_COLUMNS - 1) / GRID_COLUMNS;
        layout.full_grid_height = static_cast<float>(rows) * CELL_HEIGHT + static_cast<float>(rows - 1) * CELL_GAP;
    }
    layout.grid_height = std::min(layout.full_grid_height, GRID_MAX_HEIGHT);
    return layout;
}

ImVec2 palette_anchor(ImVec2 content_min, ImVec2 content_max) {
    return ImVec2((content_min.x + content_max.x) * 0.5f, content_min.y + PANEL_TOP);
}

int backdrop_alpha(float t) {
    // Rounding NaN to an integer has no defined result, so it counts as hidden.
    if (std::isnan(t)) return 0;
    return std::clamp(static_cast<int>(std::lround(t * BACKDROP_ALPHA)), 0, 255);
}

float scroll_revealing(float scroll, float view_height, float cell_top, float cell_bottom) {
    float const top = cell_top - REVEAL_MARGIN;
    float const bottom = cell_bottom + REVEAL_MARGIN;
    // The top edge is tested first, so a cell too tall for the view shows its top.
    if (top < scroll) return top;
    if (bottom > scroll + view_height) return bottom - view_height;
    return scroll;
}

float ScrollAnimation::seconds() const {
    // 320 points take 0.1 seconds. The lower bound also keeps at() from dividing by zero.
    return std::clamp(std::fabs(to - from) / SCROLL_SPEED, SCROLL_MIN_SECONDS, SCROLL_MAX_SECONDS);
}

float ScrollAnimation::at(float now) const {
    float const t = std::clamp((now - started) / seconds(), 0.0f, 1.0f);
    return t >= 1.0f ? to : from + (to - from) * t;
}

CropUv centre_crop(float tw, float th, float rw, float rh) {
    auto denominator = [](float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); };
    // Nothing to cover: the whole picture.
    if (!(rw > 0.0f) || !(rh > 0.0f)) return { ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f) };
    float const ta = tw / denominator(th);
    float const ra = rw / denominator(rh);
    if (ta > ra) {
        // A 200 x 100 picture over a square has ta 2 and ra 1: a quarter goes on each side,
        // leaving 0.25 to 0.75.
        float const band = (1.0f - ra / ta) / 2.0f;
        return { ImVec2(band, 0.0f), ImVec2(1.0f - band, 1.0f) };
    }
    if (ta >= ra) return { ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f) };
    float const band = (1.0f - ta / ra) / 2.0f;
    return { ImVec2(0.0f, band), ImVec2(1.0f, 1.0f - band) };
}

}  // namespace palette

namespace search {

std::string status_text(SearchStatus const& status, std::string_view fallback) {
    switch (status.kind) {
    case SearchStatus::Kind::Idle:
    case SearchStatus::Kind::Ready: return std::string(fallback);
    case SearchStatus::Kind::Message: return status.text;
    case SearchStatus::Kind::Indexing: return "Indexing...";
    case SearchStatus::Kind::Error: return "Search error";
    }
    return std::string(fallback);
}

std::optional<std::string> unavailable_reason(SearchStatus const& status) {
    // An error without text gives none, so the body can fall back to status_text.
    if (status.kind != SearchStatus::Kind::Error || status.text.empty()) return std::nullopt;
    constexpr std::string_view headline = "Semantic search unavailable: ";
    std::string_view reason = status.text;
    if (reason.starts_with(headline)) reason.remove_prefix(headline.size());
    if (reason.empty()) return std::nullopt;
    return std::string(reason);
}

}  // namespace search
