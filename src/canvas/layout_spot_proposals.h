// The candidate centre values of aligned-spot searches that share their
// neighbours and gap, as in the frames of one drag: every neighbour's
// proposals are sorted once, so each search takes those within its radius
// from a few short runs instead of proposing from every neighbour again.
// A search gets the same candidates, in the same order, either way.
#pragma once

#include "canvas/layout.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace canvas {

class SpotProposals {
public:
    SpotProposals() = default;
    SpotProposals(std::span<BoardRect const> others, float gap);

    // False when built from no neighbours or from values that are not all
    // finite; the search then proposes by itself.
    bool usable() const { return usable_; }
    float gap() const { return gap_; }

    // The proposals on one axis for a rectangle `half` wide on each side of
    // `centre`, within `radius` of it, in the order the search makes them
    // (neighbour by neighbour), before repeats are dropped.
    void collect(bool x_axis, float centre, float half, float radius, std::vector<SpotCandidate>& out) const;

    // Appends the neighbours with a base of kind `kind` (see below) on this
    // axis between `low` - 2 and `high` + 2.
    void near(bool x_axis, int kind, float low, float high, std::vector<uint32_t>& out) const;

private:
    struct Key {
        float base;
        uint32_t sequence;   // neighbour * 5 + kind
    };
    // Per kind of proposal, the value it starts from, ascending: leading
    // edge, centre, trailing edge, trailing edge plus gap, leading edge less gap.
    using Kinds = std::array<std::vector<Key>, 5>;
    Kinds x_;
    Kinds y_;
    float gap_ { 0 };
    bool usable_ { false };
};

}  // namespace canvas
