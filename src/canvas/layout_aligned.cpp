// The aligned-spot search: proposes positions edge to edge with a neighbour
// (one gap apart) or lined up with a neighbour's edge or centre, scores each
// against every neighbour and picks the best within a radius.

#include "canvas/float_order.h"
#include "canvas/layout.h"
#include "canvas/layout_spot_index.h"
#include "canvas/layout_spot_proposals.h"
#include "canvas/layout_spot_tally.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace {

constexpr float TOL = SPOT_TOLERANCE;

BoardRect rect_around(float cx, float cy, float w, float h) {
    return { cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f };
}

float centre_x(BoardRect const& r) { return (r.min_x + r.max_x) * 0.5f; }
float centre_y(BoardRect const& r) { return (r.min_y + r.max_y) * 0.5f; }

float distance_sq(float ax, float ay, float bx, float by) {
    float dx = ax - bx;
    float dy = ay - by;
    return dx * dx + dy * dy;
}

bool within_tolerance_of(float ax, float ay, float bx, float by) {
    // Comparing squares avoids the root. A coordinate that is not a number makes the comparison
    // false, so such a point is near nothing.
    return distance_sq(ax, ay, bx, by) <= TOL * TOL;
}

bool blocked_by_any(BoardRect const& r, std::span<BoardRect const> others, float gap) {
    return std::any_of(others.begin(), others.end(), [&](BoardRect const& o) { return canvas::collides(r, o, gap); });
}

bool in_range(float v, float lo, float hi) { return v >= lo - TOL && v <= hi + TOL; }

// How much a candidate lines up with a neighbour it is aligned with: the
// length of the band the two share across the line of alignment. Two
// rectangles whose left edges (or centres, or right edges) line up form a
// column as wide as their common x extent; lined-up tops, middles or bottoms
// form a row as tall as their common y extent. A sliver of a neighbour lines
// up with next to nothing, a neighbour of the same size with the full side.
float overlap_length(float a_min, float a_max, float b_min, float b_max) {
    // Separate extents give a negative difference, which is raised to 0; 0 to 100 against 60 to
    // 200 gives 40.
    return std::max(std::min(a_max, b_max) - std::max(a_min, b_min), 0.0f);
}

// The rules of the ranking in order; the first that tells two scores apart
// decides. True when `later` replaces `best`.
bool outranks(SpotScore const& later, SpotScore const& best) {
    // Values within the tolerance count as ties, so this relation is not transitive: it suits the
    // single pass in find_aligned_spot but would break std::sort. The distances are squared, so
    // here the tolerance is half a squared unit.
    if (later.spot_tier != best.spot_tier) return later.spot_tier > best.spot_tier;
    if (later.contact_axes != best.contact_axes) return later.contact_axes > best.contact_axes;
    if (std::fabs(later.distance_sq - best.distance_sq) > TOL) return later.distance_sq < best.distance_sq;
    if (std::fabs(later.contact_length - best.contact_length) > TOL) return later.contact_length > best.contact_length;
    if (later.related_count != best.related_count) return later.related_count > best.related_count;
    if (std::fabs(later.alignment_sum - best.alignment_sum) > TOL) return later.alignment_sum > best.alignment_sum;
    if (later.crosses_motion != best.crosses_motion) return later.crosses_motion < best.crosses_motion;
    // With everything else tied, the spot generated earlier wins, which makes the order of the
    // loops in find_aligned_spot part of the ranking.
    return later.index < best.index;
}


// One score per spot: the first one generated. A later score whose centre
// lies within the tolerance of a kept one is dropped; kept centres are
// filed by the unit cell they fall in, so only the cells around a centre
// are searched. A centre that is not finite is never within the tolerance
// of anything.
std::vector<SpotScore> first_score_per_spot(std::vector<SpotScore> const& scores) {
    struct Cell {
        // Doubles, because a float above 2^24 can no longer tell a cell from the one next to it.
        double x, y;
        bool operator==(Cell const&) const = default;
    };
    struct CellHash {
        size_t operator()(Cell const& c) const {
            return std::hash<double> {}(c.x) * 1000003u ^ std::hash<double> {}(c.y);
        }
    };
    std::vector<SpotScore> distinct;
    distinct.reserve(scores.size());
    std::unordered_map<Cell, std::vector<size_t>, CellHash> cells;
    for (auto const& s : scores) {
        float const sx = centre_x(s.rect);
        float const sy = centre_y(s.rect);
        // Such a centre has no usable cell, so it is kept without being filed.
        if (!std::isfinite(sx) || !std::isfinite(sy)) {
            distinct.push_back(s);
            continue;
        }
        double const fx = std::floor(double { sx });
        double const fy = std::floor(double { sy });
        bool seen = false;
        // The tolerance is less than a cell's side, so a match lies in the same cell or in one of
        // the eight around it: 10.9 and 11.2 are 0.3 apart but fall in cells 10 and 11.
        for (double dx = -1; dx <= 1 && !seen; ++dx)
            for (double dy = -1; dy <= 1 && !seen; ++dy) {
                auto found = cells.find({ fx + dx, fy + dy });
                if (found == cells.end()) continue;
                for (size_t k : found->second)
                    if (within_tolerance_of(sx, sy, centre_x(distinct[k].rect), centre_y(distinct[k].rect))) seen = true;
            }
        if (seen) continue;
        // The index is taken before the push, while the size is still the place the new score will
        // get. Swapping the two lines would file the index one too high.
        cells[{ fx, fy }].push_back(distinct.size());
        distinct.push_back(s);
    }
    return distinct;
}

}  // namespace

namespace canvas {

bool collides(BoardRect const& r, BoardRect const& o, float gap) {
    // The comparisons are strict: with a gap of 10 and a neighbour ending at 100, a rectangle
    // starting at 110 is clear and one starting at 109 is not, provided the y extents are also too
    // close.
    return r.min_x < o.max_x + gap && r.max_x > o.min_x - gap && r.min_y < o.max_y + gap
        && r.max_y > o.min_y - gap;
}

BoardPoint place_without_overlap(std::vector<BoardLayoutItem>& items, float x, float y, float width,
                                 float height, float gap, float radius) {
    // The requested centre stands unless the search finds something better. That covers an empty
    // list, and also a blocked request for which no spot is found.
    BoardPoint result { x, y };
    if (!items.empty()) {
        BoardRect const requested = rect_around(x, y, width, height);
        std::vector<BoardRect> rects;
        rects.reserve(items.size());
        for (auto const& item : items) rects.push_back(rect_around(item.x, item.y, item.width, item.height));

        // A blocked request may move as far as the farthest side position of
        // any item that blocks it.
        bool blocked = false;
        float reach = 0.0f;
        for (auto const& o : rects) {
            if (!collides(requested, o, gap)) continue;
            blocked = true;
            // Centre positions that clear the blocker on each of its four sides, as distances from
            // the request along one axis. For a width of 100 centred at x 50, a blocker from 0 to
            // 100 and a gap of 10, the right side is at 160 and the left at -60, both 110 away.
            float const sides[] = { std::fabs(o.max_x + gap + width / 2 - x), std::fabs(o.min_x - gap - width / 2 - x),
                                    std::fabs(o.max_y + gap + height / 2 - y),
                                    std::fabs(o.min_y - gap - height / 2 - y) };
            for (float d : sides) reach = std::max(reach, d);
        }
        float search_radius = radius;
        // std::max would return a first argument that is not a number, so that radius is replaced
        // by the reach explicitly.
        if (blocked) search_radius = std::isnan(radius) ? reach : std::max(radius, reach);

        // The motion is left at zero, so finish() gives each spot a crosses_motion of 0 and that
        // rule never decides here.
        auto spot = find_aligned_spot(rects, { requested, {}, gap, search_radius });
        if (spot) {
            float sx = centre_x(*spot);
            float sy = centre_y(*spot);
            // A blocked request takes whatever the widened search found; a free one moves only
            // within the caller's own radius.
            if (blocked || std::sqrt(distance_sq(sx, sy, x, y)) <= radius) result = { sx, sy };
        }
    }
    // The id follows from the list's length: an empty list gives -1, three entries give -4. Ids
    // stay distinct within a batch as long as entries are only appended.
    int64_t const id = -static_cast<int64_t>(items.size()) - 1;
    items.push_back({ id, result.x, result.y, width, height });
    return result;
}

// The order of the input matters, since the first of a close group stays and brings its axis
// along. Entries are compared with kept ones only: from 100, 100.4 and 100.8 the second is
// dropped, but the third stays because it is 0.8 from the first.
void dedup_candidates(std::vector<SpotCandidate>& candidates) {
    std::vector<SpotCandidate> kept;
    kept.reserve(candidates.size());
    // The kept values that are numbers, ascending: only those within one
    // unit of a value can lie within the tolerance of it.
    std::vector<float> sorted;
    for (auto const& c : candidates) {
        bool near_kept = false;
        // A value that is not a number is kept but never enters the sorted list, where it would
        // break the order the binary searches rely on.
        if (!std::isnan(c.value)) {
            double const v = c.value;
            auto it = std::lower_bound(sorted.begin(), sorted.end(), v - 1.0,
                                       [](float k, double bound) { return double { k } < bound; });
            for (; it != sorted.end() && double { *it } <= v + 1.0 && !near_kept; ++it)
                near_kept = std::fabs(c.value - *it) <= TOL;
        }
        if (near_kept) continue;
        kept.push_back(c);
        if (!std::isnan(c.value)) sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), c.value), c.value);
    }
    candidates = std::move(kept);
}

std::optional<BoardRect> find_aligned_spot(std::span<BoardRect const> others, AlignedSpotQuery const& query) {
    return find_aligned_spot(others, query, nullptr);
}

// Works on each axis separately first, gathering candidate centres for columns and rows, and then
// scores the spots they form. The scores are reduced to one per spot before the ranking picks a
// winner. Returns nothing without neighbours or when no spot passes the scoring.
std::optional<BoardRect> find_aligned_spot(std::span<BoardRect const> others, AlignedSpotQuery const& query,
                                           SpotProposals const* proposals) {
    if (others.empty()) return std::nullopt;
    BoardRect const& q = query.rect;
    float const hw = (q.max_x - q.min_x) * 0.5f;
    float const hh = (q.max_y - q.min_y) * 0.5f;
    float const cx = centre_x(q);
    float const cy = centre_y(q);
    float const gap = query.gap;

    auto collect = [&](float centre, float half, auto min_of, auto max_of) {
        std::vector<SpotCandidate> out;
        for (auto const& o : others) {
            float lo = min_of(o);
            float hi = max_of(o);
            // For a neighbour from 0 to 100, a half size of 30 and a gap of 10 the five centres
            // are 30, 50, 70, 140 and -40. Their order counts, because removing near duplicates
            // keeps the earlier one and its axis.
            SpotCandidate const proposals[] = {
                { lo + half, CandidateAxis::Aligned },          // leading edges line up
                { (lo + hi) * 0.5f, CandidateAxis::Aligned },   // centres line up
                { hi - half, CandidateAxis::Aligned },          // trailing edges line up
                { hi + gap + half, CandidateAxis::Beside },     // one gap past the neighbour
                { lo - gap - half, CandidateAxis::Beside },     // one gap before it
            };
            for (auto const& p : proposals)
                if (std::fabs(p.value - centre) <= query.radius) out.push_back(p);
        }
        dedup_candidates(out);
        return out;
    };
    // The gaps must match bit for bit, so 0 and -0 count as different. If this or a finiteness
    // test fails, the candidates are collected directly from the neighbours.
    bool const sorted_proposals = proposals && proposals->usable()
        && std::bit_cast<uint32_t>(proposals->gap()) == std::bit_cast<uint32_t>(gap) && std::isfinite(cx)
        && std::isfinite(cy) && std::isfinite(hw) && std::isfinite(hh) && std::isfinite(query.radius);
    std::vector<SpotCandidate> xs;
    std::vector<SpotCandidate> ys;
    if (sorted_proposals) {
        proposals->collect(true, cx, hw, query.radius, xs);
        dedup_candidates(xs);
        proposals->collect(false, cy, hh, query.radius, ys);
        dedup_candidates(ys);
    } else {
        xs = collect(cx, hw, [](BoardRect const& o) { return o.min_x; }, [](BoardRect const& o) { return o.max_x; });
        ys = collect(cy, hh, [](BoardRect const& o) { return o.min_y; }, [](BoardRect const& o) { return o.max_y; });
    }

    // Built after the duplicates are gone, because the column and row numbers passed to it below
    // are places in these final lists.
    SpotScorer scorer(others, query, xs, ys, sorted_proposals ? proposals : nullptr);
    // One past the last candidate stands for the requested column or row, used when a spot moves
    // along one axis only.
    size_t const kept_column = xs.size();
    size_t const kept_row = ys.size();
    std::vector<SpotScore> scores;
    size_t index = 0;
    auto try_spot = [&](size_t column, size_t row, CandidateAxis a, CandidateAxis b, BoardRect const& r) {
        // Counted before the early return, so a skipped spot still uses up its number. With 3
        // columns and 2 rows, the column moves get 0 to 2, the row moves 3 and 4, and the
        // combinations 5 to 10.
        size_t const this_index = index++;
        // The requested position itself is never proposed.
        if (within_tolerance_of(centre_x(r), centre_y(r), cx, cy)) return;
        if (auto score = scorer.score(column, row, r, a, b, this_index)) scores.push_back(*score);
    };
    // Moves along a single axis come before the combinations. Where both lead to the same spot,
    // first_score_per_spot therefore keeps the single move with its axes.
    for (size_t i = 0; i < xs.size(); ++i)
        try_spot(i, kept_row, xs[i].axis, CandidateAxis::Kept,
                 { xs[i].value - hw, cy - hh, xs[i].value + hw, cy + hh });
    for (size_t j = 0; j < ys.size(); ++j)
        try_spot(kept_column, j, CandidateAxis::Kept, ys[j].axis,
                 { cx - hw, ys[j].value - hh, cx + hw, ys[j].value + hh });
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = 0; j < ys.size(); ++j)
            try_spot(i, j, xs[i].axis, ys[j].axis,
                     { xs[i].value - hw, ys[j].value - hh, xs[i].value + hw, ys[j].value + hh });

    auto const distinct = first_score_per_spot(scores);
    if (distinct.empty()) return std::nullopt;

    SpotScore const* best = &distinct.front();
    for (size_t i = 1; i < distinct.size(); ++i)
        if (outranks(distinct[i], *best)) best = &distinct[i];
    return best->rect;
}

std::optional<SpotScore> score_candidate(BoardRect const& r, CandidateAxis x_axis, CandidateAxis y_axis,
                                         AlignedSpotQuery const& query, std::span<BoardRect const> others,
                                         size_t index) {
    float const g = query.gap;
    if (others.empty()) return std::nullopt;
    // Both tests only reject; the cheap distance test goes first.
    float const dist_sq = distance_sq(centre_x(r), centre_y(r), centre_x(query.rect), centre_y(query.rect));
    // A distance exactly at the radius is still accepted.
    if (dist_sq > query.radius * query.radius) return std::nullopt;
    if (blocked_by_any(r, others, g)) return std::nullopt;
    spot_tally::Tally tally;
    for (auto const& o : others) spot_tally::add_neighbour(tally, r, o, g);
    return spot_tally::finish(tally, r, x_axis, y_axis, query.motion, dist_sq, index);
}

namespace spot_tally {

// Adds what one neighbour contributes to the tally. Neighbours are independent of each other, and
// one of them can count as a contact and as an alignment at once. Collisions are not tested here;
// score_candidate rejects those beforehand.
void add_neighbour(Tally& t, BoardRect const& r, BoardRect const& o, float g) {
    float const L = r.min_x, T = r.min_y, Rt = r.max_x, B = r.max_y;
    bool related = false;

    bool const right_of = std::fabs(L - (o.max_x + g)) <= TOL;
    bool const left_of = std::fabs(Rt - (o.min_x - g)) <= TOL;
    if (right_of || left_of) {
        float shared = std::max(std::min(B, o.max_y) - std::max(T, o.min_y), 0.0f);
        // Edges one gap apart are not enough: the two must also share some height, or rectangles
        // that merely sit diagonally would count as touching.
        if (shared > TOL) {
            ++t.side_contacts;
            t.contact_length += shared;
            related = true;
            if (right_of) {
                // Notes which end of the touching side lies within the neighbour's extent. The
                // flags add up over all neighbours, and finish() pairs them to recognise corners.
                t.rt = t.rt || in_range(T, o.min_y, o.max_y);
                t.rb = t.rb || in_range(B, o.min_y, o.max_y);
            }
            if (left_of) {
                t.lt = t.lt || in_range(T, o.min_y, o.max_y);
                t.lb = t.lb || in_range(B, o.min_y, o.max_y);
            }
        }
    }

    bool const below = std::fabs(T - (o.max_y + g)) <= TOL;
    bool const above = std::fabs(B - (o.min_y - g)) <= TOL;
    if (below || above) {
        // The same test turned by a quarter: stacked rectangles must share some width.
        float shared = std::max(std::min(Rt, o.max_x) - std::max(L, o.min_x), 0.0f);
        if (shared > TOL) {
            ++t.stacked_contacts;
            t.contact_length += shared;
            related = true;
            if (below) {
                t.bl = t.bl || in_range(L, o.min_x, o.max_x);
                t.br = t.br || in_range(Rt, o.min_x, o.max_x);
            }
            if (above) {
                t.al = t.al || in_range(L, o.min_x, o.max_x);
                t.ar = t.ar || in_range(Rt, o.min_x, o.max_x);
            }
        }
    }

    // Matching left edges, right edges or centres count as one alignment on this axis, however
    // many of them match. Left edges at 0 with widths of 100 and 40 add 40 to the sum.
    bool const x_aligned = std::fabs(L - o.min_x) <= TOL || std::fabs(Rt - o.max_x) <= TOL
        || std::fabs(centre_x(r) - centre_x(o)) <= TOL;
    bool const y_aligned = std::fabs(T - o.min_y) <= TOL || std::fabs(B - o.max_y) <= TOL
        || std::fabs(centre_y(r) - centre_y(o)) <= TOL;
    if (x_aligned) {
        float amount = overlap_length(L, Rt, o.min_x, o.max_x);
        if (amount > TOL) {
            ++t.alignments;
            t.alignment_sum += amount;
            related = true;
        }
    }
    if (y_aligned) {
        float amount = overlap_length(T, B, o.min_y, o.max_y);
        if (amount > TOL) {
            ++t.alignments;
            t.alignment_sum += amount;
            related = true;
        }
    }

    // Counts the neighbour once, even when it both touches and lines up.
    if (related) ++t.related_count;
}

std::optional<SpotScore> finish(Tally const& t, BoardRect const& r, CandidateAxis x_axis, CandidateAxis y_axis,
                                BoardPoint motion, float dist_sq, size_t index) {
    SpotTier tier;
    // A corner needs a stacked and a side contact meeting at the same corner of the spot. With a
    // gap of 10, a spot from (110, 110) to (160, 160) has one below a neighbour from (110, 0) to
    // (200, 100) and right of another from (0, 110) to (100, 200).
    if ((t.bl && t.rt) || (t.al && t.rb) || (t.br && t.lt) || (t.ar && t.lb))
        tier = SpotTier::Corner;
    else if (t.side_contacts > 0 || t.stacked_contacts > 0)
        tier = SpotTier::Touching;
    else if (t.alignments > 0)
        tier = SpotTier::Aligned;
    else
        return std::nullopt;

    float const dx = std::fabs(motion.x);
    float const dy = std::fabs(motion.y);
    int crosses_motion = 0;
    // One direction must exceed the other by more than a fifth to count as the main one. A motion
    // of (13, 10) is horizontal, so a spot placed above or below a neighbour without also being
    // beside one crosses it; (11, 10) favours neither and leaves 0.
    if (dy * 1.2f < dx)
        crosses_motion = y_axis == CandidateAxis::Beside && x_axis != CandidateAxis::Beside;
    else if (dx * 1.2f < dy)
        crosses_motion = x_axis == CandidateAxis::Beside && y_axis != CandidateAxis::Beside;

    return SpotScore { .rect = r,
                       .index = index,
                       .contact_axes = (t.stacked_contacts > 0) + (t.side_contacts > 0),
                       .related_count = t.related_count,
                       .crosses_motion = crosses_motion,
                       .contact_length = t.contact_length,
                       .alignment_sum = t.alignment_sum,
                       .distance_sq = dist_sq,
                       .spot_tier = tier };
}

}  // namespace spot_tally

void sort_rects_by_position(std::vector<RectEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](RectEntry const& a, RectEntry const& b) {
        // The comparison runs on integer keys because a float that is not a number compares false
        // with everything, which would break the consistent order std::stable_sort requires.
        int32_t ay = total_order_key(a.rect.min_y), by = total_order_key(b.rect.min_y);
        if (ay != by) return ay < by;
        int32_t ax = total_order_key(a.rect.min_x), bx = total_order_key(b.rect.min_x);
        if (ax != bx) return ax < bx;
        return a.id < b.id;
    });
}

}  // namespace canvas
