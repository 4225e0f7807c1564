// Compact packing of differently sized rectangles: a free-rectangle packer
// (best short side fit, splitting, pruning and merging of the free space)
// run for several block widths, keeping the block closest to a square.
// Large groups spread the widths over worker threads, and a width is given
// up as soon as it can no longer win; the result is the same either way.

#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The packer's own tolerance, much finer than the snapping tolerance.
constexpr float EPS = 0.001f;

// Below this many items a packing takes well under a millisecond and
// starting threads would cost more than it saves.
constexpr size_t PARALLEL_FROM = 40;
constexpr size_t MAX_WORKERS = 16;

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
void split_free(std::vector<FreeRect> const& free, std::vector<FreeRect>& out, float px, float py, float pmax_x,
                float pmax_y) {
    out.clear();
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

void dirty_positions(std::vector<FreeRect> const& free, std::vector<size_t>& out) {
    out.clear();
    for (size_t k = 0; k < free.size(); ++k)
        if (free[k].dirty) out.push_back(k);
}

void drop_marked(std::vector<FreeRect>& free, std::vector<char> const& gone) {
    size_t kept = 0;
    for (size_t k = 0; k < free.size(); ++k)
        if (!gone[k]) free[kept++] = free[k];
    free.resize(kept);
}

// Four floats or four 32-bit masks, compared lane by lane (a comparison
// gives -1 where it holds, 0 elsewhere).
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));
constexpr size_t LANES = 4;

template <typename V, typename T> V load_lanes(std::vector<T> const& values, size_t at) {
    V v;
    std::memcpy(&v, values.data() + at, sizeof v);
    return v;
}

template <typename V, typename T> void store_lanes(std::vector<T>& values, size_t at, V v) {
    std::memcpy(values.data() + at, &v, sizeof v);
}

bool any_lane(LaneMask m) {
    int32_t any = 0;
    for (size_t k = 0; k < LANES; ++k) any |= m[k];
    return any != 0;
}

// The free rectangles' bounds, one array each, padded beyond whole lanes
// with NaN (which contains nothing, is contained by nothing and is near
// nothing). Each value is computed with the same float operations as the
// tests written on the rectangles (outer.x + outer.w + EPS >= inner.x +
// inner.w, ...), lanes and single values alike, so the answers are the same.
struct FreeBounds {
    std::vector<float> x, y, w, h, r, b;  // min corner, size, x + w, y + h
    size_t padded { 0 };

    void fill(std::vector<FreeRect> const& free) {
        size_t const n = free.size();
        padded = (n + LANES - 1) / LANES * LANES;
        for (auto* v : { &x, &y, &w, &h, &r, &b }) {
            v->resize(padded + LANES);  // a walk may start at any position
            std::fill(v->begin() + static_cast<ptrdiff_t>(n), v->end(), NAN);
        }
        for (size_t k = 0; k < n; ++k) {
            auto const& f = free[k];
            x[k] = f.x, y[k] = f.y, w[k] = f.w, h[k] = f.h, r[k] = f.x + f.w, b[k] = f.y + f.h;
        }
    }
    bool contains(size_t outer, size_t inner) const {
        return x[inner] >= x[outer] - EPS && y[inner] >= y[outer] - EPS && r[outer] + EPS >= r[inner]
            && b[outer] + EPS >= b[inner];
    }
    // Lanes at..at+3: which of those rectangles contain rectangle `inner`.
    LaneMask containing(size_t at, size_t inner) const {
        return (x[inner] >= load_lanes<Lanes>(x, at) - EPS) & (y[inner] >= load_lanes<Lanes>(y, at) - EPS)
            & (load_lanes<Lanes>(r, at) + EPS >= r[inner]) & (load_lanes<Lanes>(b, at) + EPS >= b[inner]);
    }
    // Lanes at..at+3: which of those rectangles rectangle `outer` contains.
    LaneMask contained_in(size_t outer, size_t at) const {
        return (load_lanes<Lanes>(x, at) >= x[outer] - EPS) & (load_lanes<Lanes>(y, at) >= y[outer] - EPS)
            & (r[outer] + EPS >= load_lanes<Lanes>(r, at)) & (b[outer] + EPS >= load_lanes<Lanes>(b, at));
    }
};

// A merge needs matching columns or matching rows; this is that necessary
// test alone, cheap enough to run over the whole list. `near` on lanes:
// |a - b| < EPS holds exactly when a - b and b - a are both below EPS.
bool may_merge(FreeRect const& a, FreeRect const& b) {
    return (near(a.x, b.x) && near(a.w, b.w)) || (near(a.y, b.y) && near(a.h, b.h));
}

LaneMask near_lanes(Lanes a, float b) {
    Lanes const d = a - b;
    return (d < EPS) & (-d < EPS);
}

// Lanes at..at+3 of `bounds`: which of those rectangles may merge with `f`.
LaneMask may_merge_lanes(FreeBounds const& bounds, size_t at, FreeRect const& f) {
    return (near_lanes(load_lanes<Lanes>(bounds.x, at), f.x) & near_lanes(load_lanes<Lanes>(bounds.w, at), f.w))
        | (near_lanes(load_lanes<Lanes>(bounds.y, at), f.y) & near_lanes(load_lanes<Lanes>(bounds.h, at), f.h));
}

// Scratch space of the packer, kept between placements and widths.
struct PackScratch {
    std::vector<FreeRect> free, next;  // the free list and its next version
    FreeBounds bounds;
    std::vector<size_t> dirty;
    std::vector<char> gone;
    std::vector<int32_t> alive;  // -1 while not gone, lane-padded with 0
    std::vector<char> was_dirty;
    // Bit k: the k-th dirty rectangle passes the test against this one
    // (used while there are at most 32 dirty rectangles).
    std::vector<int32_t> hits;
};

constexpr size_t MASK_BITS = 32;

// Marks in `gone` every rectangle that another rectangle not yet marked
// contains, in list order (of two equal ones the earlier goes). A clean
// rectangle can only be contained by a dirty one, so for clean ones only the
// dirty rectangles are asked; those answers are found up front, one pass
// over the list per dirty rectangle.
bool mark_contained(std::vector<FreeRect> const& free, PackScratch& s) {
    size_t const n = free.size();
    dirty_positions(free, s.dirty);
    s.gone.assign(n, 0);
    if (s.dirty.empty()) return false;
    auto& bounds = s.bounds;
    bounds.fill(free);
    s.alive.assign(bounds.padded, 0);
    std::fill_n(s.alive.begin(), n, -1);
    bool const masked = s.dirty.size() <= MASK_BITS;
    if (masked) {
        s.hits.assign(bounds.padded, 0);
        for (size_t k = 0; k < s.dirty.size(); ++k) {
            size_t const j = s.dirty[k];
            int32_t const bit = static_cast<int32_t>(uint32_t { 1 } << k);
            for (size_t at = 0; at < bounds.padded; at += LANES)
                store_lanes(s.hits, at, load_lanes<LaneMask>(s.hits, at) | (bounds.contained_in(j, at) & bit));
        }
    }
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        bool contained = false;
        if (free[i].dirty) {
            s.alive[i] = 0;  // a rectangle never contains itself here
            LaneMask any {};
            for (size_t at = 0; at < bounds.padded; at += LANES)
                any |= bounds.containing(at, i) & load_lanes<LaneMask>(s.alive, at);
            s.alive[i] = -1;
            contained = any_lane(any);
        } else if (masked) {
            for (auto m = static_cast<uint32_t>(s.hits[i]); m && !contained; m &= m - 1)
                contained = !s.gone[s.dirty[static_cast<size_t>(std::countr_zero(m))]];
        } else {
            for (size_t j : s.dirty)
                if ((contained = !s.gone[j] && bounds.contains(j, i))) break;
        }
        if (contained) s.gone[i] = 1, s.alive[i] = 0, changed = true;
    }
    return changed;
}

// Merges pairs in list order, the merged rectangle taking the place of the
// earlier one and the later one marked in `gone`. A clean rectangle merges
// only with a dirty one; once it has, it is dirty itself and meets every
// later rectangle.
bool merge_pairs(std::vector<FreeRect>& free, PackScratch& s, bool bounds_current) {
    size_t const n = free.size();
    dirty_positions(free, s.dirty);
    s.gone.assign(n, 0);
    if (s.dirty.empty()) return false;
    s.was_dirty.resize(n);
    for (size_t k = 0; k < n; ++k) s.was_dirty[k] = free[k].dirty;
    bool const masked = s.dirty.size() <= MASK_BITS;
    auto& bounds = s.bounds;
    if (!bounds_current) bounds.fill(free);
    if (masked) {
        s.hits.assign(bounds.padded, 0);
        for (size_t k = 0; k < s.dirty.size(); ++k) {
            size_t const j = s.dirty[k];
            int32_t const bit = static_cast<int32_t>(uint32_t { 1 } << k);
            for (size_t at = 0; at < j; at += LANES)
                store_lanes(s.hits, at, load_lanes<LaneMask>(s.hits, at) | (may_merge_lanes(bounds, at, free[j]) & bit));
        }
    }
    // From here on only merged rectangles are new: every pair left unmerged
    // has now been compared, and containment and merging of such a pair are
    // settled for the next pass too.
    for (auto& f : free) f.dirty = false;
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        if (s.gone[i]) continue;
        auto merge_with = [&](size_t j) {
            if (s.gone[j] || !may_merge(free[i], free[j])) return false;
            auto merged = merge_of(free[i], free[j]);
            if (!merged) return false;
            free[i] = *merged;
            s.gone[j] = 1;
            changed = true;
            return true;
        };
        size_t from = i + 1;
        if (!s.was_dirty[i]) {
            std::optional<size_t> hit;
            if (masked) {
                for (auto m = static_cast<uint32_t>(s.hits[i]); m && !hit; m &= m - 1) {
                    size_t const j = s.dirty[static_cast<size_t>(std::countr_zero(m))];
                    if (j > i && merge_with(j)) hit = j;
                }
            } else {
                auto first = std::upper_bound(s.dirty.begin(), s.dirty.end(), i);
                auto found = std::find_if(first, s.dirty.end(), merge_with);
                if (found != s.dirty.end()) hit = *found;
            }
            if (!hit) continue;
            from = *hit + 1;
        }
        // Lanes are tested against the rectangle as it is; after a merge the
        // walk goes on from the next position with the merged one.
        for (size_t at = from; at < n;) {
            LaneMask const m = may_merge_lanes(bounds, at, free[i]);
            size_t next = at + LANES;
            for (size_t k = 0; k < LANES; ++k) {
                if (m[k] && merge_with(at + k)) {
                    next = at + k + 1;
                    break;
                }
            }
            at = next;
        }
    }
    return changed;
}

// Drops slivers, then, until a pass changes nothing, removes every rectangle
// that another contains (of two equal ones the earlier) and merges pairs in
// list order, the merged rectangle taking the place of the earlier one.
// Removed rectangles are marked during a pass and dropped after it, which
// visits the same pairs in the same order as removing them at once.
void clean_free(std::vector<FreeRect>& free, PackScratch& scratch) {
    std::erase_if(free, [](FreeRect const& f) { return !(f.w > EPS && f.h > EPS); });
    for (bool changed = true; changed;) {
        // When containment removed nothing, the bounds it filled still
        // describe the list (with no dirty rectangle neither step reads them).
        bool const removed = mark_contained(free, scratch);
        if (removed) drop_marked(free, scratch.gone);
        bool const merged = merge_pairs(free, scratch, !removed);
        if (merged) drop_marked(free, scratch.gone);
        changed = removed || merged;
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

// The aspects of the widths packed so far, in width order (infinite until
// a width is done or when it failed). The kept aspect never grows, and a
// width that lost kept one at most the tolerance above its own, so a width
// whose aspect ends more than the tolerance above a finished narrower
// width's loses to the kept one and can be given up.
class FinishedAspects {
public:
    explicit FinishedAspects(size_t count) : aspects_(count) {
        for (auto& a : aspects_) a.store(INFINITY, std::memory_order_relaxed);
    }
    void finish(size_t index, float aspect) { aspects_[index].store(aspect, std::memory_order_relaxed); }
    // The aspect a width must reach to be worth finishing.
    double to_beat(size_t index) const {
        float best = INFINITY;
        for (size_t k = 0; k < index; ++k) best = std::min(best, aspects_[k].load(std::memory_order_relaxed));
        return double { best } + EPS;
    }

private:
    std::vector<std::atomic<float>> aspects_;
};

// Bounds of the block a packing can still reach, to give up on a width
// that can no longer come as close to a square as `beat`.
//
// Every free rectangle's top edge is 0 or the padded bottom of a placed item
// (splits, merges and the first rectangle keep to these), so each later item
// ends at most its padded height below the lowest padded bottom so far, and
// no item ends right of the block width. With no negative gap or size, the
// block's final size lies between the items' extent so far and these
// bounds; the margins cover the rounding of the packer's own arithmetic.
struct AspectBound {
    FinishedAspects const* finished;
    size_t index;
    double width_limit;
    double remaining_height;
    double beat { INFINITY };
    double lowest_bottom { 0 };
    double right { 0 };
    double bottom { 0 };

    // False once every block the width can still give is further from a
    // square than `beat`.
    bool can_beat() const {
        constexpr double slack = 1e-5;
        double const most_height = (lowest_bottom + remaining_height) * (1 + slack) + 1;
        double const most_width = width_limit * (1 + slack) + 1;
        double least = 1;
        if (right * (1 - slack) > most_height) least = right * (1 - slack) / std::max(most_height, 1.0);
        if (bottom * (1 - slack) > most_width) least = bottom * (1 - slack) / std::max(most_width, 1.0);
        return least <= beat * (1 + slack);
    }
};

std::optional<Packed> pack_at_width(std::span<BoardLayoutItem const> items, float gap, float block_width,
                                    PackScratch& scratch, std::optional<AspectBound> bound) {
    float tallest = 0;
    float column_height = 0;
    for (auto const& item : items) {
        float ph = item.height + gap;
        tallest = std::max(tallest, ph);
        column_height += ph;
    }
    // The two lists live in the scratch space so that each width reuses them.
    auto& free = scratch.free;
    auto& next = scratch.next;
    free.assign(1, { 0, 0, block_width, std::fmax(tallest, column_height), true });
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
        if (bound) {
            // Widths finished meanwhile by other workers raise the bar.
            if (positions.size() % 16 == 1) bound->beat = bound->finished->to_beat(bound->index);
            bound->remaining_height -= ph;
            bound->lowest_bottom = std::max(bound->lowest_bottom, double { py + ph });
            bound->right = std::max(bound->right, double { px } + item.width);
            bound->bottom = std::max(bound->bottom, double { py } + item.height);
            if (!bound->can_beat()) return std::nullopt;
        }
        split_free(free, next, px, py, px + pw, py + ph);
        std::swap(free, next);
        clean_free(free, scratch);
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

    // The bound holds only for sizes and gaps that are not negative.
    bool const bounded = gap >= 0 && std::ranges::all_of(items, [](BoardLayoutItem const& item) {
        return item.width >= 0 && item.height >= 0 && std::isfinite(item.width) && std::isfinite(item.height);
    });
    double column = 0;
    for (auto const& item : items) column += item.height + gap;

    // Widths are packed by several workers when there is enough to do; each
    // result lands in its width's slot and the slots are compared in width
    // order, so the layout does not depend on which worker packed what.
    std::vector<std::optional<Packed>> packed(distinct.size());
    FinishedAspects finished(distinct.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        PackScratch scratch;
        for (size_t k; (k = next.fetch_add(1)) < distinct.size();) {
            std::optional<AspectBound> bound;
            if (bounded) bound = AspectBound { &finished, k, distinct[k], column * (1 + 1e-5) };
            packed[k] = pack_at_width(items, gap, distinct[k], scratch, bound);
            if (packed[k]) finished.finish(k, packed[k]->aspect);
        }
    };
    size_t const helpers = items.size() < PARALLEL_FROM
        ? 0
        : std::min<size_t>({ std::max(std::thread::hardware_concurrency(), 1u), MAX_WORKERS, distinct.size() }) - 1;
    // A helper's failure (memory running out) is this call's, as if this
    // thread had packed that width itself.
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto const helper = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        try {
            for (size_t k = 0; k < helpers; ++k) workers.emplace_back(helper);
        } catch (std::system_error const&) {
            // No more threads to be had: the ones started and this one share the widths.
        }
        work();
    }
    if (failure) std::rethrow_exception(failure);

    std::optional<Packed> kept;
    for (auto& candidate_packing : packed) {
        if (!candidate_packing) continue;
        if (!kept) {
            kept = std::move(candidate_packing);
            continue;
        }
        float const candidate[2] = { candidate_packing->aspect, candidate_packing->area };
        float const best[2] = { kept->aspect, kept->area };
        if (tolerant_compare(candidate, best) > 0) kept = std::move(candidate_packing);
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
