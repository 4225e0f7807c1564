// Compact packing of differently sized rectangles: a free-rectangle packer
// (best short side fit, splitting, pruning and merging of the free space)
// run for several block widths, keeping the block closest to a square.

#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <cmath>

namespace {

// The packer's own tolerance, much finer than the snapping tolerance.
constexpr float EPS = 0.001f;

// `dirty` marks a rectangle made or changed since the list was last clean.
// In a clean list no rectangle contains another and no two merge, so only
// pairs with a dirty member need to be looked at again; the result is the
// same as comparing every pair.
struct FreeRect {
    float x, y, w, h;
    bool dirty { true };
};

// Keys compared in order, smaller better: a larger value loses outright, a
// value smaller by the tolerance or more wins, anything in between defers to
// the next key. Returns +1 when `candidate` wins, -1 when it loses, 0 when
// the keys are used up.
int tolerant_compare(std::span<float const> candidate, std::span<float const> best) {
    for (size_t k = 0; k < candidate.size(); ++k) {
        if (candidate[k] > best[k]) return -1;
        if (best[k] - candidate[k] >= EPS) return 1;
    }
    return 0;
}

// Replaces every free rectangle that the placed rectangle `p` (min corner
// and padded size) overlaps by its parts outside `p`.
std::vector<FreeRect> split_free(std::vector<FreeRect> const& free, float px, float py, float pmax_x,
                                 float pmax_y) {
    std::vector<FreeRect> out;
    out.reserve(free.size() + 4);
    for (auto const& f : free) {
        bool hit = pmax_x - EPS > f.x && f.x + f.w > px + EPS && pmax_y - EPS > f.y && f.y + f.h > py + EPS;
        if (!hit) {
            out.push_back(f);
            continue;
        }
        if (py > f.y + EPS) out.push_back({ f.x, f.y, f.w, py - f.y, true });
        if (f.y + f.h - EPS > pmax_y) out.push_back({ f.x, pmax_y, f.w, f.y + f.h - pmax_y, true });
        if (px > f.x + EPS) out.push_back({ f.x, f.y, px - f.x, f.h, true });
        if (f.x + f.w - EPS > pmax_x) out.push_back({ pmax_x, f.y, f.x + f.w - pmax_x, f.h, true });
    }
    return out;
}

bool contains(FreeRect const& outer, FreeRect const& inner) {
    return inner.x >= outer.x - EPS && inner.y >= outer.y - EPS && outer.x + outer.w + EPS >= inner.x + inner.w
        && outer.y + outer.h + EPS >= inner.y + inner.h;
}

bool near(float a, float b) { return std::fabs(a - b) < EPS; }

// The merge of two free rectangles that together form one, if they do:
// stacked when their columns match, else side by side when their rows match.
std::optional<FreeRect> merge_of(FreeRect const& a, FreeRect const& b) {
    if (near(a.x, b.x) && near(a.w, b.w)) {
        if (near(a.y + a.h, b.y)) return FreeRect { a.x, a.y, a.w, a.h + b.h, true };
        if (near(b.y + b.h, a.y)) return FreeRect { b.x, b.y, b.w, a.h + b.h, true };
    }
    if (near(a.y, b.y) && near(a.h, b.h)) {
        if (near(a.x + a.w, b.x)) return FreeRect { a.x, a.y, a.w + b.w, a.h, true };
        if (near(b.x + b.w, a.x)) return FreeRect { b.x, b.y, a.w + b.w, b.h, true };
    }
    return std::nullopt;
}

std::vector<size_t> dirty_positions(std::vector<FreeRect> const& free) {
    std::vector<size_t> out;
    for (size_t k = 0; k < free.size(); ++k)
        if (free[k].dirty) out.push_back(k);
    return out;
}

void drop_marked(std::vector<FreeRect>& free, std::vector<char> const& gone) {
    size_t kept = 0;
    for (size_t k = 0; k < free.size(); ++k)
        if (!gone[k]) free[kept++] = free[k];
    free.resize(kept);
}

// Drops slivers, then, until a pass changes nothing, removes every rectangle
// that another contains (of two equal ones the earlier) and merges pairs in
// list order, the merged rectangle taking the place of the earlier one.
// Removed rectangles are marked during a pass and dropped after it, which
// visits the same pairs in the same order as removing them at once.
void clean_free(std::vector<FreeRect>& free) {
    std::erase_if(free, [](FreeRect const& f) { return !(f.w > EPS && f.h > EPS); });
    for (bool changed = true; changed;) {
        changed = false;

        std::size_t n = free.size();
        std::vector<size_t> dirty = dirty_positions(free);
        std::vector<char> gone(n, 0);
        for (size_t i = 0; i < n; ++i) {
            auto contains_i = [&](size_t j) { return j != i && !gone[j] && contains(free[j], free[i]); };
            bool contained = false;
            if (free[i].dirty) {
                for (size_t j = 0; j < n && !contained; ++j) contained = contains_i(j);
            } else {
                for (size_t j : dirty)
                    if ((contained = contains_i(j))) break;
            }
            if (contained) gone[i] = 1, changed = true;
        }
        drop_marked(free, gone);

        n = free.size();
        dirty = dirty_positions(free);
        gone.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            if (gone[i]) continue;
            auto merge_with = [&](size_t j) {
                if (gone[j]) return false;
                auto merged = merge_of(free[i], free[j]);
                if (!merged) return false;
                free[i] = *merged;
                gone[j] = 1;
                changed = true;
                return true;
            };
            size_t from = i + 1;
            if (!free[i].dirty) {
                // A clean rectangle merges only with a dirty one; once it has,
                // it is dirty itself and meets every later rectangle.
                auto first = std::upper_bound(dirty.begin(), dirty.end(), i);
                auto hit = std::find_if(first, dirty.end(), merge_with);
                if (hit == dirty.end()) continue;
                from = *hit + 1;
            }
            for (size_t j = from; j < n; ++j) merge_with(j);
        }
        drop_marked(free, gone);
    }
    for (auto& f : free) f.dirty = false;
}

struct Packed {
    std::vector<canvas::PackedPosition> positions;
    float width;
    float height;
    float aspect;
    float area;
};

std::optional<Packed> pack_at_width(std::span<BoardLayoutItem const> items, float gap, float block_width) {
    float tallest = 0;
    float column_height = 0;
    for (auto const& item : items) {
        float ph = item.height + gap;
        tallest = std::max(tallest, ph);
        column_height += ph;
    }
    std::vector<FreeRect> free { { 0, 0, block_width, std::fmax(tallest, column_height), true } };
    std::vector<canvas::PackedPosition> positions;
    positions.reserve(items.size());

    for (auto const& item : items) {
        float pw = item.width + gap;
        float ph = item.height + gap;
        if (pw > block_width + EPS) return std::nullopt;
        FreeRect const* best = nullptr;
        float best_keys[3] {};
        for (auto const& f : free) {
            if (!(pw <= f.w + EPS && ph <= f.h + EPS)) continue;
            float const keys[3] = { std::min(f.w - pw, f.h - ph), std::max(f.w - pw, f.h - ph), f.y };
            bool wins = !best;
            if (best) {
                int verdict = tolerant_compare(keys, best_keys);
                wins = verdict > 0 || (verdict == 0 && f.x < best->x);
            }
            if (wins) {
                best = &f;
                std::copy(std::begin(keys), std::end(keys), best_keys);
            }
        }
        if (!best) return std::nullopt;
        float const px = best->x;
        float const py = best->y;
        positions.push_back({ item.item_id, px + item.width / 2, py + item.height / 2 });
        free = split_free(free, px, py, px + pw, py + ph);
        clean_free(free);
    }

    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        auto const& p = positions[i];
        float hw = items[i].width / 2;
        float hh = items[i].height / 2;
        float lo_x = p.x - hw, hi_x = p.x + hw, lo_y = p.y - hh, hi_y = p.y + hh;
        if (i == 0) {
            min_x = lo_x, max_x = hi_x, min_y = lo_y, max_y = hi_y;
        } else {
            min_x = std::fmin(min_x, lo_x), max_x = std::fmax(max_x, hi_x);
            min_y = std::fmin(min_y, lo_y), max_y = std::fmax(max_y, hi_y);
        }
    }
    float bw = max_x - min_x;
    float bh = max_y - min_y;
    bw = bw > 0 ? bw : 0.0f;
    bh = bh > 0 ? bh : 0.0f;
    float aspect = std::max(bw, bh) / std::max(std::min(bw, bh), 1.0f);
    return Packed { std::move(positions), bw, bh, aspect, bw * bh };
}

}  // namespace

namespace canvas {

void sort_sizes_for_packing(std::vector<BoardLayoutItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](BoardLayoutItem const& a, BoardLayoutItem const& b) {
        int32_t a_side = total_order_key(std::fmax(a.width, a.height));
        int32_t b_side = total_order_key(std::fmax(b.width, b.height));
        if (a_side != b_side) return a_side > b_side;
        int32_t a_area = total_order_key(a.width * a.height);
        int32_t b_area = total_order_key(b.width * b.height);
        if (a_area != b_area) return a_area > b_area;
        return a.item_id < b.item_id;
    });
}

std::optional<PackedLayout> pack_items(std::span<BoardLayoutItem const> items, float gap) {
    if (items.empty()) return std::nullopt;

    float total_area = 0;
    float widest = 0;
    for (auto const& item : items) {
        float pw = item.width + gap;
        float ph = item.height + gap;
        total_area += pw * ph;
        widest = std::max(widest, pw);
    }
    // A square's side, and every width of a row of the first k items.
    std::vector<float> widths { std::fmax(widest, std::sqrt(total_area)) };
    float running = 0;
    for (auto const& item : items) {
        running += item.width + gap;
        widths.push_back(std::fmax(widest, running));
    }
    std::stable_sort(widths.begin(), widths.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    std::vector<float> distinct;
    for (float w : widths)
        if (distinct.empty() || !(std::fabs(w - distinct.back()) < 0.5f)) distinct.push_back(w);

    std::optional<Packed> kept;
    for (float w : distinct) {
        auto packed = pack_at_width(items, gap, w);
        if (!packed) continue;
        if (!kept) {
            kept = std::move(packed);
            continue;
        }
        float const candidate[2] = { packed->aspect, packed->area };
        float const best[2] = { kept->aspect, kept->area };
        if (tolerant_compare(candidate, best) > 0) kept = std::move(packed);
    }
    if (!kept) return std::nullopt;
    return PackedLayout { std::move(kept->positions), kept->width, kept->height };
}

std::vector<CentredRect> packed_positions(PackedLayout const& layout, std::span<ItemSize const> sizes,
                                          BoardPoint target) {
    std::vector<CentredRect> out;
    out.reserve(layout.positions.size());
    for (auto const& p : layout.positions) {
        if (p.item_id < 0 || static_cast<size_t>(p.item_id) >= sizes.size()) continue;
        auto const& size = sizes[static_cast<size_t>(p.item_id)];
        out.push_back({ target.x + p.x - layout.width / 2, target.y + p.y - layout.height / 2, size.width,
                        size.height });
    }
    return out;
}

std::vector<CentredRect> layout_new_items(std::span<ItemSize const> sizes, float gap, BoardPoint target) {
    std::vector<CentredRect> centred_on_target;
    for (auto const& s : sizes) centred_on_target.push_back({ target.x, target.y, s.width, s.height });
    if (sizes.size() <= 1) return centred_on_target;

    std::vector<BoardLayoutItem> items;
    items.reserve(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        items.push_back({ static_cast<int64_t>(i), 0, 0, sizes[i].width, sizes[i].height });
    sort_sizes_for_packing(items);
    auto layout = pack_items(items, gap);
    if (!layout) return centred_on_target;
    return packed_positions(*layout, sizes, target);
}

}  // namespace canvas
