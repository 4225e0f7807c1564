#include "canvas/layout_spot_proposals.h"

#include <algorithm>
#include <cmath>

namespace canvas {

namespace {

// The proposal of each kind from its base value: edges and centres line up,
// or the rectangle sits one gap past or before the neighbour.
float proposal(int kind, float base, float half) {
    switch (kind) {
    case 0:
    case 3: return base + half;
    case 1: return base;
    default: return base - half;
    }
}

CandidateAxis axis_of(int kind) { return kind < 3 ? CandidateAxis::Aligned : CandidateAxis::Beside; }

}  // namespace

SpotProposals::SpotProposals(std::span<BoardRect const> others, float gap) : gap_(gap) {
    usable_ = !others.empty() && std::isfinite(gap) && others.size() < (uint32_t { 1 } << 29)
        && std::all_of(others.begin(), others.end(), [](BoardRect const& o) {
               return std::isfinite(o.min_x) && std::isfinite(o.min_y) && std::isfinite(o.max_x)
                   && std::isfinite(o.max_y);
           });
    if (!usable_) return;
    auto fill = [&](Kinds& kinds, auto min_of, auto max_of) {
        for (auto& k : kinds) k.reserve(others.size());
        for (size_t i = 0; i < others.size(); ++i) {
            float const lo = min_of(others[i]);
            float const hi = max_of(others[i]);
            uint32_t const s = static_cast<uint32_t>(i) * 5;
            // The bases as the search computes them: `hi + gap + half` is
            // (hi + gap) + half, `lo - gap - half` is (lo - gap) - half.
            kinds[0].push_back({ lo, s });
            kinds[1].push_back({ (lo + hi) * 0.5f, s + 1 });
            kinds[2].push_back({ hi, s + 2 });
            kinds[3].push_back({ hi + gap, s + 3 });
            kinds[4].push_back({ lo - gap, s + 4 });
        }
        for (auto& k : kinds)
            std::sort(k.begin(), k.end(), [](Key const& a, Key const& b) {
                return a.base < b.base || (a.base == b.base && a.sequence < b.sequence);
            });
    };
    fill(x_, [](BoardRect const& o) { return o.min_x; }, [](BoardRect const& o) { return o.max_x; });
    fill(y_, [](BoardRect const& o) { return o.min_y; }, [](BoardRect const& o) { return o.max_y; });
}

void SpotProposals::collect(bool x_axis, float centre, float half, float radius, std::vector<SpotCandidate>& out) const {
    out.clear();
    Kinds const& kinds = x_axis ? x_ : y_;
    std::vector<Key> found;
    for (int kind = 0; kind < 5; ++kind) {
        auto const& keys = kinds[kind];
        // The proposal grows with its base (rounding keeps the order), so the
        // ones within the radius are one run of the sorted keys.
        auto it = std::partition_point(keys.begin(), keys.end(), [&](Key const& k) {
            return proposal(kind, k.base, half) - centre < -radius;
        });
        for (; it != keys.end(); ++it) {
            float const value = proposal(kind, it->base, half);
            if (!(std::fabs(value - centre) <= radius)) break;
            found.push_back({ value, it->sequence });
        }
    }
    std::sort(found.begin(), found.end(), [](Key const& a, Key const& b) { return a.sequence < b.sequence; });
    out.reserve(found.size());
    for (auto const& f : found) out.push_back({ f.base, axis_of(static_cast<int>(f.sequence % 5)) });
}

void SpotProposals::near(bool x_axis, int kind, float low, float high, std::vector<uint32_t>& out) const {
    double const from = double { low } - 2.0;
    double const to = double { high } + 2.0;
    auto const& keys = (x_axis ? x_ : y_)[kind];
    auto it = std::partition_point(keys.begin(), keys.end(), [&](Key const& k) { return double { k.base } < from; });
    for (; it != keys.end() && double { it->base } <= to; ++it) out.push_back(it->sequence / 5);
}

}  // namespace canvas
