// Scoring one candidate spot neighbour by neighbour. The full scan of
// `canvas::score_candidate` and the indexed search of `find_aligned_spot` both
// feed the neighbours through `add_neighbour` in list order, so both add up
// the same floats in the same order and reach the same score to the bit.
#pragma once

#include "canvas/layout.h"

#include <optional>

namespace canvas::spot_tally {

struct Tally {
    int side_contacts { 0 };
    int stacked_contacts { 0 };
    int alignments { 0 };
    size_t related_count { 0 };
    float contact_length { 0 };
    float alignment_sum { 0 };
    // Which corner of the candidate sits inside a neighbour's extent: right
    // of / left of / below / above a neighbour, at its top/bottom or
    // left/right end.
    bool rt { false }, rb { false }, lt { false }, lb { false };
    bool bl { false }, br { false }, al { false }, ar { false };
};

// Adds what neighbour `o` contributes to candidate `r`: contacts one gap
// apart, alignments, and whether it is related at all. A neighbour that
// neither touches nor lines up with `r` changes nothing.
void add_neighbour(Tally& tally, BoardRect const& r, BoardRect const& o, float gap);

// The score of a candidate that collides with nothing and lies within the
// radius (`distance_sq` from the query's centre); none when it neither
// touches nor lines up with a neighbour.
std::optional<SpotScore> finish(Tally const& tally, BoardRect const& r, CandidateAxis x_axis, CandidateAxis y_axis,
                                BoardPoint motion, float distance_sq, size_t index);

}  // namespace canvas::spot_tally
