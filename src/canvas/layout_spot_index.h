// Scores the candidates of one aligned-spot search without scanning every
// neighbour for every candidate. All candidates share one size, and their
// positions form a grid of x values (columns) and y values (rows), so:
// - the neighbours a candidate can touch or line up with are found per column
//   and per row once, by the coordinates the contact and alignment tests
//   compare, and only those are fed to the tally;
// - which candidates collide with a neighbour is one block of the grid per
//   neighbour, added up once for the whole grid.
// Scores come out the same to the bit as `canvas::score_candidate` over all
// neighbours. Small boards, inputs that are not all finite numbers, and
// grids too large to add up are scored by the full scan instead.
#pragma once

#include "canvas/layout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace canvas {

class SpotProposals;

class SpotScorer {
public:
    // `xs` and `ys` are the candidate centre values of the search; the
    // column and row after the last stand for the query's own centre.
    // With `proposals` (built from `others` with the query's gap) only the
    // neighbours near the candidates are looked up.
    SpotScorer(std::span<BoardRect const> others, AlignedSpotQuery const& query, std::span<SpotCandidate const> xs,
               std::span<SpotCandidate const> ys, SpotProposals const* proposals = nullptr);

    // Same result as `score_candidate(r, x_axis, y_axis, query, others,
    // index)` for the candidate of column `column` and row `row`.
    std::optional<SpotScore> score(size_t column, size_t row, BoardRect const& r, CandidateAxis x_axis,
                                   CandidateAxis y_axis, size_t index);

private:
    struct Positions {
        std::vector<float> lo, hi, mid;        // the candidates' edges and centre, per position
        std::vector<uint32_t> rank;            // place of each position in ascending order
        std::vector<float> sorted_lo, sorted_hi, sorted_mid;
        // Per position, ascending neighbour indices: those of position p
        // are neighbours[first[p] .. first[p + 1]).
        std::vector<uint32_t> first;
        std::vector<uint32_t> neighbours;
    };

    std::span<BoardRect const> others_;
    AlignedSpotQuery query_;
    bool indexed_ { false };
    Positions columns_;
    Positions rows_;
    bool grid_ { false };
    std::vector<int32_t> blocked_;   // per (column rank, row rank): neighbours colliding there
};

}  // namespace canvas
