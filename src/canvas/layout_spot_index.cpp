#include "canvas/layout_spot_index.h"

#include "canvas/layout_spot_proposals.h"
#include "canvas/layout_spot_tally.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The collision grid is added up only up to this many candidates; beyond,
// each candidate is tested against every neighbour.
constexpr size_t MAX_GRID_CELLS = size_t { 1 } << 22;

// Below this many neighbours the full scan is quicker than building the index.
constexpr size_t INDEX_FROM = 24;

bool finite(BoardRect const& r) {
    return std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) && std::isfinite(r.max_y);
}

float centre_distance_sq(BoardRect const& a, BoardRect const& b) {
    Point const p = a.centre();
    Point const q = b.centre();
    float const dx = p.x - q.x;
    float const dy = p.y - q.y;
    return dx * dx + dy * dy;
}

// Positions whose sorted value lies within one unit of `key`: a superset of
// those within the search tolerance of half a unit, whatever the rounding
// of the float differences the tests compute.
template <class Visit>
void near_key(std::vector<float> const& sorted, float key, Visit visit) {
    double const k = key;
    if (sorted.empty() || k < double { sorted.front() } - 1.0 || k > double { sorted.back() } + 1.0) return;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), k - 1.0,
                               [](float value, double bound) { return double { value } < bound; });
    for (; it != sorted.end() && double { *it } <= k + 1.0; ++it) visit(static_cast<size_t>(it - sorted.begin()));
}

// The span of ranks [first, last) whose candidates overlap (lo, hi) on this
// axis once grown by the gap: lo < neighbour max + gap and hi > neighbour min - gap.
std::pair<size_t, size_t> colliding_ranks(std::vector<float> const& sorted_lo, std::vector<float> const& sorted_hi,
                                          float grown_max, float grown_min) {
    if (!(sorted_lo.front() < grown_max) || !(sorted_hi.back() > grown_min)) return { 0, 0 };
    auto const last = std::partition_point(sorted_lo.begin(), sorted_lo.end(), [&](float lo) { return lo < grown_max; });
    auto const first = std::partition_point(sorted_hi.begin(), sorted_hi.end(), [&](float hi) { return !(hi > grown_min); });
    return { static_cast<size_t>(first - sorted_hi.begin()), static_cast<size_t>(last - sorted_lo.begin()) };
}

}  // namespace

namespace canvas {

namespace {

template <class MinOf, class MaxOf>
void build_positions(auto& p, std::span<SpotCandidate const> candidates, float centre, float half,
                     std::span<BoardRect const> others, float gap, MinOf min_of, MaxOf max_of,
                     SpotProposals const* proposals, bool x_axis) {
    size_t const n = candidates.size() + 1;
    std::vector<float> values(n);
    for (size_t i = 0; i < candidates.size(); ++i) values[i] = candidates[i].value;
    values.back() = centre;
    p.lo.resize(n);
    p.hi.resize(n);
    p.mid.resize(n);
    for (size_t i = 0; i < n; ++i) {
        p.lo[i] = values[i] - half;
        p.hi[i] = values[i] + half;
        p.mid[i] = (p.lo[i] + p.hi[i]) * 0.5f;
    }
    // Edges and centre grow with the value (rounding keeps the order), so one
    // order sorts all three.
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
    p.rank.resize(n);
    p.sorted_lo.resize(n);
    p.sorted_hi.resize(n);
    p.sorted_mid.resize(n);
    for (size_t r = 0; r < n; ++r) {
        p.rank[order[r]] = static_cast<uint32_t>(r);
        p.sorted_lo[r] = p.lo[order[r]];
        p.sorted_hi[r] = p.hi[order[r]];
        p.sorted_mid[r] = p.mid[order[r]];
    }

    // A neighbour matters to a position when one of the tally's tests on
    // this axis can hold: its far edge one gap before the candidate's near
    // edge (and the mirror), or a shared near edge, far edge or centre.
    std::vector<std::pair<uint32_t, uint32_t>> hits;   // (position, neighbour), neighbours ascending
    // Neighbours whose values all lie more than a unit beyond the positions
    // find nothing; sorted proposals name the others without a scan.
    std::vector<uint32_t> near;
    if (proposals) {
        // Each value of a neighbour is compared with one of the candidates'
        // edges or centre: see the lookups below.
        proposals->near(x_axis, 3, p.sorted_lo.front(), p.sorted_lo.back(), near);
        proposals->near(x_axis, 0, p.sorted_lo.front(), p.sorted_lo.back(), near);
        proposals->near(x_axis, 4, p.sorted_hi.front(), p.sorted_hi.back(), near);
        proposals->near(x_axis, 2, p.sorted_hi.front(), p.sorted_hi.back(), near);
        proposals->near(x_axis, 1, p.sorted_mid.front(), p.sorted_mid.back(), near);
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
    }
    size_t const count = proposals ? near.size() : others.size();
    for (size_t n = 0; n < count; ++n) {
        size_t const k = proposals ? near[n] : n;
        BoardRect const& o = others[k];
        auto const lo = min_of(o);
        auto const hi = max_of(o);
        auto add = [&](size_t rank) { hits.push_back({ order[rank], static_cast<uint32_t>(k) }); };
        near_key(p.sorted_lo, hi + gap, add);
        near_key(p.sorted_lo, lo, add);
        near_key(p.sorted_hi, lo - gap, add);
        near_key(p.sorted_hi, hi, add);
        near_key(p.sorted_mid, (lo + hi) * 0.5f, add);
    }
    // Grouped by position, in the order found, so each group stays ascending
    // and repeats of one neighbour sit side by side.
    p.first.assign(n + 1, 0);
    for (auto const& [position, k] : hits) ++p.first[position + 1];
    for (size_t i = 0; i < n; ++i) p.first[i + 1] += p.first[i];
    std::vector<uint32_t> next(p.first.begin(), p.first.end() - 1);
    std::vector<uint32_t> grouped(hits.size());
    for (auto const& [position, k] : hits) grouped[next[position]++] = k;
    p.neighbours.clear();
    p.neighbours.reserve(grouped.size());
    uint32_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t const begin = kept;
        for (uint32_t g = p.first[i]; g < p.first[i + 1]; ++g)
            if (kept == begin || p.neighbours.back() != grouped[g]) {
                p.neighbours.push_back(grouped[g]);
                ++kept;
            }
        p.first[i] = begin;
    }
    p.first[n] = kept;
}

}  // namespace

SpotScorer::SpotScorer(std::span<BoardRect const> others, AlignedSpotQuery const& query,
                       std::span<SpotCandidate const> xs, std::span<SpotCandidate const> ys,
                       SpotProposals const* proposals)
    : others_(others), query_(query) {
    BoardRect const& q = query.rect;
    float const hw = (q.max_x - q.min_x) * 0.5f;
    float const hh = (q.max_y - q.min_y) * 0.5f;
    Point const c = q.centre();
    indexed_ = others.size() >= INDEX_FROM && finite(q) && std::isfinite(query.gap) && std::isfinite(hw) && std::isfinite(hh)
        && std::isfinite(c.x) && std::isfinite(c.y) && std::all_of(others.begin(), others.end(), [](BoardRect const& o) { return finite(o); });
    if (!indexed_) return;
    float const gap = query.gap;
    if (proposals && (!proposals->usable() || proposals->gap() != gap)) proposals = nullptr;
    build_positions(columns_, xs, c.x, hw, others, gap, [](BoardRect const& o) { return o.min_x; },
                    [](BoardRect const& o) { return o.max_x; }, proposals, true);
    build_positions(rows_, ys, c.y, hh, others, gap, [](BoardRect const& o) { return o.min_y; },
                    [](BoardRect const& o) { return o.max_y; }, proposals, false);

    size_t const nx = columns_.lo.size();
    size_t const ny = rows_.lo.size();
    grid_ = nx * ny <= MAX_GRID_CELLS;
    if (!grid_) return;
    // Every neighbour blocks one block of ranks: add its corners, then sum.
    size_t const stride = ny + 1;
    blocked_.assign((nx + 1) * stride, 0);
    for (auto const& o : others) {
        auto const [y0, y1] = colliding_ranks(rows_.sorted_lo, rows_.sorted_hi, o.max_y + gap, o.min_y - gap);
        if (y0 >= y1) continue;
        auto const [x0, x1] = colliding_ranks(columns_.sorted_lo, columns_.sorted_hi, o.max_x + gap, o.min_x - gap);
        if (x0 >= x1) continue;
        blocked_[x0 * stride + y0] += 1;
        blocked_[x0 * stride + y1] -= 1;
        blocked_[x1 * stride + y0] -= 1;
        blocked_[x1 * stride + y1] += 1;
    }
    for (size_t i = 0; i <= nx; ++i)
        for (size_t j = 1; j <= ny; ++j) blocked_[i * stride + j] += blocked_[i * stride + j - 1];
    for (size_t i = 1; i <= nx; ++i)
        for (size_t j = 0; j <= ny; ++j) blocked_[i * stride + j] += blocked_[(i - 1) * stride + j];
}

std::optional<SpotScore> SpotScorer::score(size_t column, size_t row, BoardRect const& r, CandidateAxis x_axis,
                                           CandidateAxis y_axis, size_t index) {
    if (!indexed_) return score_candidate(r, x_axis, y_axis, query_, others_, index);
    float const g = query_.gap;
    float const dist_sq = centre_distance_sq(r, query_.rect);
    if (dist_sq > query_.radius * query_.radius) return std::nullopt;
    if (grid_) {
        if (blocked_[columns_.rank[column] * (rows_.lo.size() + 1) + rows_.rank[row]] > 0) return std::nullopt;
    } else if (std::any_of(others_.begin(), others_.end(), [&](BoardRect const& o) { return collides(r, o, g); })) {
        return std::nullopt;
    }

    // Only the neighbours of this column or this row can touch or line up
    // with the candidate; the others would add nothing to the tally.
    uint32_t const* a = columns_.neighbours.data() + columns_.first[column];
    uint32_t const* const a_end = columns_.neighbours.data() + columns_.first[column + 1];
    uint32_t const* b = rows_.neighbours.data() + rows_.first[row];
    uint32_t const* const b_end = rows_.neighbours.data() + rows_.first[row + 1];
    spot_tally::Tally tally;
    // Both lists ascending: walk them as one, each neighbour once.
    while (a != a_end || b != b_end) {
        uint32_t k;
        if (b == b_end || (a != a_end && *a < *b)) k = *a++;
        else if (a == a_end || *b < *a) k = *b++;
        else {
            k = *a++;
            ++b;
        }
        spot_tally::add_neighbour(tally, r, others_[k], g);
    }
    return spot_tally::finish(tally, r, x_axis, y_axis, query_.motion, dist_sq, index);
}

}  // namespace canvas
