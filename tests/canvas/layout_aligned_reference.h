// The aligned-spot search written plainly, every candidate scored against
// every neighbour, as a reference for the indexed one the program uses: both
// must choose the same rectangle to the bit.
#pragma once

#include "canvas/layout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace aligned_reference {

// Searches by brute force for the best spot near a requested rectangle. find_aligned_spot turns
// each neighbour's edges and centre into candidate centres per axis, thins them with
// dedup_candidates, and tries them alone and in pairs. score_candidate rejects spots that are out
// of reach, blocked or unrelated to the neighbours and measures the rest; outranks then picks the
// winner. No state outlives a call, but generation order matters throughout: near-equal values,
// near-equal spots and full ties all go to the earliest.
inline bool collides(BoardRect const& r, BoardRect const& o, float gap) {
    // The comparisons are strict, so a rectangle exactly one gap away is free: with a gap of 24,
    // min_x = 124 against max_x = 100 asks 124 < 124, which is false. Beside spots lie at just
    // that distance and would be rejected by <=.
    return r.min_x < o.max_x + gap && r.max_x > o.min_x - gap && r.min_y < o.max_y + gap
        && r.max_y > o.min_y - gap;
}

// Serves as a length for edges and centres, but outranks also holds it against differences of
// squared distances, so changing it moves both kinds of threshold.
inline constexpr float TOL = SPOT_TOLERANCE;

inline BoardRect rect_around(float cx, float cy, float w, float h) {
    return { cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f };
}

inline float centre_x(BoardRect const& r) { return (r.min_x + r.max_x) * 0.5f; }
inline float centre_y(BoardRect const& r) { return (r.min_y + r.max_y) * 0.5f; }

inline float distance_sq(float ax, float ay, float bx, float by) {
    float dx = ax - bx;
    float dy = ay - by;
    return dx * dx + dy * dy;
}

// Both sides are squared, hence TOL * TOL. The region is a circle, so points that differ by almost
// TOL on both axes are not the same spot.
inline bool within_tolerance_of(float ax, float ay, float bx, float by) {
    return distance_sq(ax, ay, bx, by) <= TOL * TOL;
}

inline bool blocked_by_any(BoardRect const& r, std::span<BoardRect const> others, float gap) {
    return std::any_of(others.begin(), others.end(), [&](BoardRect const& o) { return collides(r, o, gap); });
}

// Widened by TOL at both ends, so an edge flush with the end of a neighbour still counts after
// rounding.
inline bool in_range(float v, float lo, float hi) { return v >= lo - TOL && v <= hi + TOL; }

// How much a candidate lines up with a neighbour it is aligned with: the
// length of the band the two share across the line of alignment. Two
// rectangles whose left edges (or centres, or right edges) line up form a
// column as wide as their common x extent; lined-up tops, middles or bottoms
// form a row as tall as their common y extent. A sliver of a neighbour lines
// up with next to nothing, a neighbour of the same size with the full side.
inline float overlap_length(float a_min, float a_max, float b_min, float b_max) {
    return std::max(std::min(a_max, b_max) - std::max(a_min, b_min), 0.0f);
}

// The rules of the ranking in order; the first that tells two scores apart
// decides. True when `later` replaces `best`.
inline bool outranks(SpotScore const& later, SpotScore const& best) {
    // The larger enumerator wins, which makes the order of SpotTier's values part of the ranking.
    if (later.spot_tier != best.spot_tier) return later.spot_tier > best.spot_tier;
    if (later.contact_axes != best.contact_axes) return later.contact_axes > best.contact_axes;
    // Near ties do not chain: with a tolerance of 0.5, 100 ties with 100.4 and 100.4 with 100.8,
    // yet 100 beats 100.8. The winner of a scan can therefore depend on the order of its scores.
    if (std::fabs(later.distance_sq - best.distance_sq) > TOL) return later.distance_sq < best.distance_sq;
    if (std::fabs(later.contact_length - best.contact_length) > TOL) return later.contact_length > best.contact_length;
    if (later.related_count != best.related_count) return later.related_count > best.related_count;
    if (std::fabs(later.alignment_sum - best.alignment_sum) > TOL) return later.alignment_sum > best.alignment_sum;
    if (later.crosses_motion != best.crosses_motion) return later.crosses_motion < best.crosses_motion;
    // Indices are unique within one search, so no two of its spots stay tied.
    return later.index < best.index;
}


// Declared ahead of its definition because find_aligned_spot calls it.
inline std::optional<SpotScore> score_candidate(BoardRect const& r, CandidateAxis x_axis, CandidateAxis y_axis,
                                         AlignedSpotQuery const& query, std::span<BoardRect const> others,
                                         size_t index);

// Compares each value with the kept ones only, not with dropped ones: of 10, 10.5 and 11 at a
// tolerance of 0.5, 10.5 falls to 10, and 11 stays because it is a full unit from 10. The survivor
// keeps its own axis kind, which later feeds crosses_motion.
inline void dedup_candidates(std::vector<SpotCandidate>& candidates) {
    std::vector<SpotCandidate> kept;
    kept.reserve(candidates.size());
    for (auto const& c : candidates) {
        bool near_kept = std::any_of(kept.begin(), kept.end(),
                                     [&](SpotCandidate const& k) { return std::fabs(c.value - k.value) <= TOL; });
        if (!near_kept) kept.push_back(c);
    }
    candidates = std::move(kept);
}

// Returns nothing when there are no neighbours or when no candidate survives scoring; the size of
// the result is that of the request, only its centre moves.
inline std::optional<BoardRect> find_aligned_spot(std::span<BoardRect const> others, AlignedSpotQuery const& query) {
    if (others.empty()) return std::nullopt;
    BoardRect const& q = query.rect;
    float const hw = (q.max_x - q.min_x) * 0.5f;
    float const hh = (q.max_y - q.min_y) * 0.5f;
    float const cx = centre_x(q);
    float const cy = centre_y(q);
    float const gap = query.gap;

    // Handles one axis; min_of and max_of choose which. For a neighbour spanning 0 to 100, a half
    // size of 50 and a gap of 24, the proposals are the centres 50, 50, 50, 174 and -74, which
    // dedup reduces to 50, 174 and -74.
    auto collect = [&](float centre, float half, auto min_of, auto max_of) {
        std::vector<SpotCandidate> out;
        for (auto const& o : others) {
            float lo = min_of(o);
            float hi = max_of(o);
            SpotCandidate const proposals[] = {
                { lo + half, CandidateAxis::Aligned },          // leading edges line up
                { (lo + hi) * 0.5f, CandidateAxis::Aligned },   // centres line up
                { hi - half, CandidateAxis::Aligned },          // trailing edges line up
                { hi + gap + half, CandidateAxis::Beside },     // one gap past the neighbour
                { lo - gap - half, CandidateAxis::Beside },     // one gap before it
            };
            // A first cut on one axis. Offsets of 30 and 30 both pass a radius of 32, but their
            // pair has a squared distance of 1800 against 1024 and is rejected in score_candidate.
            for (auto const& p : proposals)
                if (std::fabs(p.value - centre) <= query.radius) out.push_back(p);
        }
        dedup_candidates(out);
        return out;
    };
    auto const xs = collect(cx, hw, [](BoardRect const& o) { return o.min_x; }, [](BoardRect const& o) { return o.max_x; });
    auto const ys = collect(cy, hh, [](BoardRect const& o) { return o.min_y; }, [](BoardRect const& o) { return o.max_y; });

    std::vector<SpotScore> scores;
    size_t index = 0;
    auto try_spot = [&](CandidateAxis a, CandidateAxis b, BoardRect const& r) {
        // Counted before any rejection, so an index states the place in generation order, whatever
        // happened to the spots before it.
        size_t const this_index = index++;
        // The requested position itself is never proposed.
        if (within_tolerance_of(centre_x(r), centre_y(r), cx, cy)) return;
        if (auto score = score_candidate(r, a, b, query, others, this_index)) scores.push_back(*score);
    };
    // Moves along x alone come first, then along y alone, then both together. On a full tie this
    // prefers the sideways move.
    for (auto const& u : xs)
        try_spot(u.axis, CandidateAxis::Kept, { u.value - hw, cy - hh, u.value + hw, cy + hh });
    for (auto const& v : ys)
        try_spot(CandidateAxis::Kept, v.axis, { cx - hw, v.value - hh, cx + hw, v.value + hh });
    for (auto const& u : xs)
        for (auto const& v : ys)
            try_spot(u.axis, v.axis, { u.value - hw, v.value - hh, u.value + hw, v.value + hh });

    // One score per spot: the first one generated.
    std::vector<SpotScore> distinct;
    // Runs after scoring, so a rejected spot cannot hide a later one that is valid and lies almost
    // on it.
    distinct.reserve(scores.size());
    for (auto const& s : scores) {
        float sx = centre_x(s.rect);
        float sy = centre_y(s.rect);
        bool seen = std::any_of(distinct.begin(), distinct.end(), [&](SpotScore const& k) {
            return within_tolerance_of(sx, sy, centre_x(k.rect), centre_y(k.rect));
        });
        if (!seen) distinct.push_back(s);
    }
    if (distinct.empty()) return std::nullopt;

    SpotScore const* best = &distinct.front();
    // Must walk in generation order, each spot challenging the current best, because the
    // tolerances in outranks make the outcome depend on the sequence.
    for (size_t i = 1; i < distinct.size(); ++i)
        if (outranks(distinct[i], *best)) best = &distinct[i];
    return best->rect;
}

inline std::optional<SpotScore> score_candidate(BoardRect const& r, CandidateAxis x_axis, CandidateAxis y_axis,
                                         AlignedSpotQuery const& query, std::span<BoardRect const> others,
                                         size_t index) {
    float const g = query.gap;
    if (others.empty()) return std::nullopt;
    // Both tests only reject; the cheap distance test goes first.
    float const rcx = centre_x(r);
    float const rcy = centre_y(r);
    float const dist_sq = distance_sq(rcx, rcy, centre_x(query.rect), centre_y(query.rect));
    if (dist_sq > query.radius * query.radius) return std::nullopt;
    if (blocked_by_any(r, others, g)) return std::nullopt;

    float const L = r.min_x, T = r.min_y, Rt = r.max_x, B = r.max_y;
    int side_contacts = 0;
    int stacked_contacts = 0;
    int alignments = 0;
    size_t related_count = 0;
    float contact_length = 0;
    float alignment_sum = 0;
    // Which corner of the candidate sits inside a neighbour's extent:
    // right of / left of / below / above a neighbour, at its top/bottom or
    // left/right end.
    bool rt = false, rb = false, lt = false, lb = false;
    bool bl = false, br = false, al = false, ar = false;

    for (auto const& o : others) {
        // Set by contact or alignment alike, so a neighbour that does both still adds one to
        // related_count.
        bool related = false;

        bool const right_of = std::fabs(L - (o.max_x + g)) <= TOL;
        bool const left_of = std::fabs(Rt - (o.min_x - g)) <= TOL;
        if (right_of || left_of) {
            float shared = std::max(std::min(B, o.max_y) - std::max(T, o.min_y), 0.0f);
            // Facing edges must share more than TOL. Without this, a neighbour met only
            // diagonally, corner to corner, would count as a contact.
            if (shared > TOL) {
                ++side_contacts;
                contact_length += shared;
                related = true;
                if (right_of) {
                    // The flags accumulate over all neighbours, since the two sides of a corner
                    // come from different ones.
                    rt = rt || in_range(T, o.min_y, o.max_y);
                    rb = rb || in_range(B, o.min_y, o.max_y);
                }
                if (left_of) {
                    lt = lt || in_range(T, o.min_y, o.max_y);
                    lb = lb || in_range(B, o.min_y, o.max_y);
                }
            }
        }

        bool const below = std::fabs(T - (o.max_y + g)) <= TOL;
        bool const above = std::fabs(B - (o.min_y - g)) <= TOL;
        if (below || above) {
            float shared = std::max(std::min(Rt, o.max_x) - std::max(L, o.min_x), 0.0f);
            if (shared > TOL) {
                ++stacked_contacts;
                contact_length += shared;
                related = true;
                if (below) {
                    bl = bl || in_range(L, o.min_x, o.max_x);
                    br = br || in_range(Rt, o.min_x, o.max_x);
                }
                if (above) {
                    al = al || in_range(L, o.min_x, o.max_x);
                    ar = ar || in_range(Rt, o.min_x, o.max_x);
                }
            }
        }

        float const ocx = centre_x(o);
        float const ocy = centre_y(o);
        // One match is enough, and several matches with the same neighbour on this axis still
        // count once: equal widths in a column match on left, centre and right but add their
        // overlap a single time.
        bool const x_aligned = std::fabs(L - o.min_x) <= TOL || std::fabs(Rt - o.max_x) <= TOL
            || std::fabs(rcx - ocx) <= TOL;
        bool const y_aligned = std::fabs(T - o.min_y) <= TOL || std::fabs(B - o.max_y) <= TOL
            || std::fabs(rcy - ocy) <= TOL;
        if (x_aligned) {
            float amount = overlap_length(L, Rt, o.min_x, o.max_x);
            // Lining up with a neighbour of no width shares nothing and earns no alignment.
            if (amount > TOL) {
                ++alignments;
                alignment_sum += amount;
                related = true;
            }
        }
        if (y_aligned) {
            float amount = overlap_length(T, B, o.min_y, o.max_y);
            if (amount > TOL) {
                ++alignments;
                alignment_sum += amount;
                related = true;
            }
        }

        if (related) ++related_count;
    }

    SpotTier tier;
    // Each pair names one corner of the candidate held from two sides. With neighbours [0, 100] x
    // [0, 100] and [124, 224] x [-124, -24] and a gap of 24, the candidate [124, 224] x [0, 100]
    // is right of the first with its top in range (rt) and below the second with its left in range
    // (bl), so its top left corner is tucked in.
    if ((bl && rt) || (al && rb) || (br && lt) || (ar && lb))
        tier = SpotTier::Corner;
    else if (side_contacts > 0 || stacked_contacts > 0)
        tier = SpotTier::Touching;
    else if (alignments > 0)
        tier = SpotTier::Aligned;
    else
        return std::nullopt;

    float const dx = std::fabs(query.motion.x);
    float const dy = std::fabs(query.motion.y);
    int crosses_motion = 0;
    // Penalises a spot beside a neighbour only across the main direction of motion. The factor 1.2
    // leaves a neutral band: a motion of (8.3, 10) gives 9.96 < 10 and is vertical, (8.4, 10)
    // gives 10.08 and penalises nothing, as does no motion.
    if (dy * 1.2f < dx)
        crosses_motion = y_axis == CandidateAxis::Beside && x_axis != CandidateAxis::Beside;
    else if (dx * 1.2f < dy)
        crosses_motion = x_axis == CandidateAxis::Beside && y_axis != CandidateAxis::Beside;

    // contact_axes counts directions, not neighbours: touching one on the left and one on the
    // right is still 1, and 2 needs a side and a stacked contact.
    return SpotScore { .rect = r,
                       .index = index,
                       .contact_axes = (stacked_contacts > 0) + (side_contacts > 0),
                       .related_count = related_count,
                       .crosses_motion = crosses_motion,
                       .contact_length = contact_length,
                       .alignment_sum = alignment_sum,
                       .distance_sq = dist_sq,
                       .spot_tier = tier };
}

}  // namespace aligned_reference
