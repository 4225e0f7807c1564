// The free-spot search that places imported and pasted images beside the
// images already on a board, and the distance that orders preview loads.

#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Differences of a ranking key below this count as ties.
constexpr float KEY_TOLERANCE = 0.001f;

float non_negative_or_zero(float size) { return size > 0 ? size : 0.0f; }

bool is_proper_rect(BoardRect const& r) { return r.min_x <= r.max_x && r.min_y <= r.max_y; }

float clamp_into(float value, float lo, float hi) { return std::min(std::max(value, lo), hi); }

// Squared distance from a point to a rectangle, 0 inside it. A rectangle that
// is not a proper one takes no part in the ranking.
float distance_sq_to_rect(float x, float y, BoardRect const& r) {
    if (!is_proper_rect(r)) return 0.0f;
    float dx = x - clamp_into(x, r.min_x, r.max_x);
    float dy = y - clamp_into(y, r.min_y, r.max_y);
    return dx * dx + dy * dy;
}

struct Keys {
    float in_view;      // squared distance to the visible rectangle
    float to_origin;    // squared distance to the requested centre
    float aspect;       // of the board's bounding box with the candidate
};

// True when `candidate` ranks strictly better than `best`: a larger key keeps
// the best, a key smaller by the tolerance or more replaces it, anything in
// between defers to the next key; full ties keep the earlier candidate.
bool ranks_better(Keys const& candidate, Keys const& best) {
    float const c[] = { candidate.in_view, candidate.to_origin, candidate.aspect };
    float const b[] = { best.in_view, best.to_origin, best.aspect };
    for (int k = 0; k < 3; ++k) {
        if (c[k] > b[k]) return false;
        if (b[k] - c[k] >= KEY_TOLERANCE) return true;
    }
    return false;
}

float aspect_of(BoardRect const& box) {
    float w = box.max_x - box.min_x;
    float h = box.max_y - box.min_y;
    w = w > 1 ? w : 1.0f;
    h = h > 1 ? h : 1.0f;
    return std::max(w, h) / std::min(w, h);
}

BoardRect grown_box(BoardRect box, BoardRect const& r) {
    box.min_x = std::fmin(box.min_x, r.min_x);
    box.min_y = std::fmin(box.min_y, r.min_y);
    box.max_x = std::fmax(box.max_x, r.max_x);
    box.max_y = std::fmax(box.max_y, r.max_y);
    return box;
}

}  // namespace

BoardPoint find_free_spot(std::span<BoardLayoutItem const> items, BoardPoint origin, BoardRect visible,
                          float width, float height, float gap) {
    if (items.empty()) return origin;

    std::vector<RectEntry> rects;
    rects.reserve(items.size());
    for (auto const& item : items) {
        float hw = non_negative_or_zero(item.width) / 2;
        float hh = non_negative_or_zero(item.height) / 2;
        rects.push_back({ { item.x - hw, item.y - hh, item.x + hw, item.y + hh }, item.item_id });
    }
    canvas::sort_rects_by_position(rects);

    // The bounding box of the board does not depend on the candidate; each
    // candidate only widens it.
    BoardRect board_box = rects.front().rect;
    for (auto const& r : rects) board_box = grown_box(board_box, r.rect);

    float const fw = non_negative_or_zero(width);
    float const fh = non_negative_or_zero(height);

    // Rects are sorted by top edge, and none is taller than `tallest`: every
    // rect whose top lies more than `tallest` plus the gap above a candidate
    // ends above it and cannot collide, so the scan starts after them. A
    // span that is not a number belongs to a rect at an infinite or
    // not-a-number height, which never collides.
    float tallest = 0;
    for (auto const& r : rects) {
        float span = r.rect.max_y - r.rect.min_y;
        if (span > tallest) tallest = span;
    }
    auto first_reachable = [&](float candidate_top) -> std::size_t {
        // Generous room for rounding: the skipped rects clear the candidate
        // by far more than the float error of these few steps.
        float const room = 0.001f * (1.0f + std::fabs(candidate_top) + std::fabs(gap) + tallest);
        float const threshold = candidate_top - gap - tallest - room;
        if (!std::isfinite(threshold)) return 0;
        int32_t const key = canvas::total_order_key(threshold);
        auto first = std::partition_point(rects.begin(), rects.end(), [&](RectEntry const& r) {
            return canvas::total_order_key(r.rect.min_y) < key;
        });
        return static_cast<std::size_t>(first - rects.begin());
    };

    std::optional<BoardPoint> best_centre;
    Keys best_keys {};
    auto consider = [&](float min_x, float min_y) {
        BoardRect candidate { min_x, min_y, min_x + fw, min_y + fh };
        for (std::size_t k = first_reachable(candidate.min_y); k < rects.size(); ++k) {
            BoardRect const& r = rects[k].rect;
            // Sorted by top edge: once a rect starts a gap below the
            // candidate, so do all after it (a not-a-number edge never
            // collides and never stops the scan).
            if (r.min_y - gap >= candidate.max_y) break;
            if (canvas::collides(candidate, r, gap)) return;
        }
        float cx = (candidate.min_x + candidate.max_x) / 2;
        float cy = (candidate.min_y + candidate.max_y) / 2;
        float ox = cx - origin.x;
        float oy = cy - origin.y;
        Keys keys { distance_sq_to_rect(cx, cy, visible), ox * ox + oy * oy,
                    aspect_of(grown_box(board_box, candidate)) };
        if (!best_centre || ranks_better(keys, best_keys)) {
            best_centre = BoardPoint { cx, cy };
            best_keys = keys;
        }
    };
    for (auto const& r : rects) {
        consider(r.rect.max_x + gap, r.rect.min_y);   // right of it, tops aligned
        consider(r.rect.min_x, r.rect.max_y + gap);   // below it, left edges aligned
    }
    return best_centre.value_or(origin);
}

float viewport_distance_sq(BoardItemWithAsset const& placement, BoardRect visible) {
    if (!is_proper_rect(visible)) return 0.0f;
    float s = std::fmax(placement.item.scale, 0.01f);
    float hw = static_cast<float>(placement.asset.width) * s / 2;
    float hh = static_cast<float>(placement.asset.height) * s / 2;
    BoardRect footprint { placement.item.x - hw, placement.item.y - hh, placement.item.x + hw,
                          placement.item.y + hh };
    if (visible.min_x <= footprint.max_x && footprint.min_x <= visible.max_x && footprint.min_y <= visible.max_y
        && visible.min_y <= footprint.max_y)
        return 0.0f;
    return distance_sq_to_rect((footprint.min_x + footprint.max_x) / 2, (footprint.min_y + footprint.max_y) / 2,
                               visible);
}
