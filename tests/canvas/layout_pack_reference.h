// The packer written plainly, pass by pass over every pair of free
// rectangles, as a reference for the faster one the program uses: both must
// give the same layout to the bit.
#pragma once

#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace pack_reference {

// The packer's own tolerance, much finer than the snapping tolerance.
constexpr float EPS = 0.001f;

// Min corner and size, in padded units. The rectangles in a free list may overlap one another,
// because each describes as much free space as it can rather than one tile of a partition.
struct FreeRect {
    float x, y, w, h;
};

// Keys compared in order, smaller better: a larger value loses outright, a
// value smaller by the tolerance or more wins, anything in between defers to
// the next key. Returns +1 when `candidate` wins, -1 when it loses, 0 when
// the keys are used up.
inline int tolerant_compare(std::span<float const> candidate, std::span<float const> best) {
    // `best` needs at least as many keys as `candidate`. With best { 2, 5 }, candidate { 1.9995, 4
    // } is only 0.0005 smaller on the first key, so the second decides and it wins; { 2.0001, 4 }
    // loses at once.
    for (size_t k = 0; k < candidate.size(); ++k) {
        if (candidate[k] > best[k]) return -1;
        if (best[k] - candidate[k] >= EPS) return 1;
    }
    return 0;
}

// Replaces every free rectangle that the placed rectangle `p` (min corner
// and padded size) overlaps by its parts outside `p`.
inline std::vector<FreeRect> split_free(std::vector<FreeRect> const& free, float px, float py, float pmax_x,
                                 float pmax_y) {
    std::vector<FreeRect> out;
    out.reserve(free.size() + 4);
    for (auto const& f : free) {
        // An overlap has to be deeper than EPS on both axes, so a free rectangle that merely
        // shares an edge with the placed one is kept whole.
        bool hit = pmax_x - EPS > f.x && f.x + f.w > px + EPS && pmax_y - EPS > f.y && f.y + f.h > py + EPS;
        if (!hit) {
            out.push_back(f);
            continue;
        }
        // Each part keeps the full width or full height of `f`, so the parts overlap at the
        // corners. Placing 40 x 30 at the origin of a free 100 x 100 leaves (0, 30, 100, 70) and
        // (40, 0, 60, 100), and both cover the corner beyond (40, 30).
        if (py > f.y + EPS) out.push_back({ f.x, f.y, f.w, py - f.y });
        if (f.y + f.h - EPS > pmax_y) out.push_back({ f.x, pmax_y, f.w, f.y + f.h - pmax_y });
        if (px > f.x + EPS) out.push_back({ f.x, f.y, px - f.x, f.h });
        if (f.x + f.w - EPS > pmax_x) out.push_back({ pmax_x, f.y, f.x + f.w - pmax_x, f.h });
    }
    return out;
}

// Two nearly equal rectangles contain each other, so a caller must erase one before testing the
// other, or both would go.
inline bool contains(FreeRect const& outer, FreeRect const& inner) {
    return inner.x >= outer.x - EPS && inner.y >= outer.y - EPS && outer.x + outer.w + EPS >= inner.x + inner.w
        && outer.y + outer.h + EPS >= inner.y + inner.h;
}

inline bool near(float a, float b) { return std::fabs(a - b) < EPS; }

// Drops slivers, then removes contained rectangles and merges neighbours
// that form one rectangle until nothing changes.
inline void clean_free(std::vector<FreeRect>& free) {
    // The negated test also drops a rectangle whose width or height is not a number.
    std::erase_if(free, [](FreeRect const& f) { return !(f.w > EPS && f.h > EPS); });
    // Every change erases one rectangle, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        // Erasing moves the next rectangle into slot `i`, so the index advances only when nothing
        // was removed. Of two equal rectangles the later one survives; list order matters because
        // it settles full ties when placing.
        for (size_t i = 0; i < free.size();) {
            bool removed = false;
            for (size_t j = 0; j < free.size(); ++j) {
                if (j != i && contains(free[j], free[i])) {
                    free.erase(free.begin() + static_cast<ptrdiff_t>(i));
                    removed = changed = true;
                    break;
                }
            }
            if (!removed) ++i;
        }
        for (size_t i = 0; i < free.size(); ++i) {
            for (size_t j = i + 1; j < free.size();) {
                FreeRect const a = free[i];
                FreeRect const b = free[j];
                std::optional<FreeRect> merged;
                // Only rectangles that meet edge to edge merge here; overlapping ones in the same
                // column stay apart. The result starts from whichever has the lower min corner.
                if (near(a.x, b.x) && near(a.w, b.w)) {
                    if (near(a.y + a.h, b.y))
                        merged = FreeRect { a.x, a.y, a.w, a.h + b.h };
                    else if (near(b.y + b.h, a.y))
                        merged = FreeRect { b.x, b.y, b.w, a.h + b.h };
                }
                if (!merged && near(a.y, b.y) && near(a.h, b.h)) {
                    if (near(a.x + a.w, b.x))
                        merged = FreeRect { a.x, a.y, a.w + b.w, a.h };
                    else if (near(b.x + b.w, a.x))
                        merged = FreeRect { b.x, b.y, a.w + b.w, b.h };
                }
                if (merged) {
                    // The grown rectangle is compared with the rest of the list at once, but with
                    // the ones already passed only in the next round.
                    free[i] = *merged;
                    free.erase(free.begin() + static_cast<ptrdiff_t>(j));
                    changed = true;
                } else {
                    ++j;
                }
            }
        }
    }
}

// Positions are item centres in input order. Aspect and area serve only to choose between widths.
struct Packed {
    std::vector<canvas::PackedPosition> positions;
    float width;
    float height;
    float aspect;
    float area;
};

// Places the items in the given order, each in the free rectangle it fits most tightly, and gives
// up on the width as soon as one finds no place.
inline std::optional<Packed> pack_at_width(std::span<BoardLayoutItem const> items, float gap, float block_width) {
    float tallest = 0;
    float column_height = 0;
    for (auto const& item : items) {
        float ph = item.height + gap;
        tallest = std::max(tallest, ph);
        column_height += ph;
    }
    // Tall enough to stack every padded item in one column.
    std::vector<FreeRect> free { { 0, 0, block_width, std::fmax(tallest, column_height) } };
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
            // The smaller leftover side comes first, then the larger one, then the upper position.
            // Remaining ties go to the smaller x, then to the rectangle earlier in the list.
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
        // `best` points into `free`, so it must not be read after this assignment.
        free = split_free(free, px, py, px + pw, py + ph);
        clean_free(free);
    }

    // The block is measured around the bare items, so the padding after the last one doesn't
    // count: two 100 squares stacked with gap 24 are 224 high, not 248.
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
    // The shorter side counts as at least 1, which avoids dividing by zero.
    float aspect = std::max(bw, bh) / std::max(std::min(bw, bh), 1.0f);
    return Packed { std::move(positions), bw, bh, aspect, bw * bh };
}


// Packs the items at several block widths and keeps the block with the lowest aspect, then the
// smallest area.
inline std::optional<canvas::PackedLayout> reference_pack_items(std::span<BoardLayoutItem const> items, float gap) {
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
    // Ascending order lets the filter below compare neighbours and makes the narrowest width win
    // ties.
    std::stable_sort(widths.begin(), widths.end(),
                     [](float a, float b) { return canvas::total_order_key(a) < canvas::total_order_key(b); });
    // Each width is compared with the last one kept, not with its predecessor: 100, 100.4, 100.8
    // leaves 100 and 100.8.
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
    return canvas::PackedLayout { std::move(kept->positions), kept->width, kept->height };
}

}  // namespace pack_reference
