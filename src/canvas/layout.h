// Layout computations of the board: free spots for new images, aligned spots
// next to neighbours, compact packing of groups, and the orders the searches
// visit rectangles in. Everything here is a plain function of its arguments;
// none of it reads or changes a document.
//
// Board units throughout, y grows downwards ("top" is the smaller y).
#pragma once

#include "canvas/geometry.h"
#include "storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A rectangle with the id of what it stands for.
struct RectEntry {
    BoardRect rect;
    int64_t id { 0 };
    bool operator==(RectEntry const&) const = default;
};

// --- free spot for an imported or pasted image ---

// The centre for a new rectangle of the given size: beside (right of, or
// below) one of the existing rectangles, clear of all of them by `gap`,
// preferring spots in view, then near `origin`, then a squarer board. With no
// existing rectangles the origin; when nothing is free, the origin as well.
BoardPoint find_free_spot(std::span<BoardLayoutItem const> items, BoardPoint origin, BoardRect visible,
                          float width, float height, float gap);

// Squared distance from the placement's centre to the visible rectangle; 0
// when its footprint touches or overlaps it, or when the rectangle is not a
// proper one (min above max, or not a number).
float viewport_distance_sq(BoardItemWithAsset const& placement, BoardRect visible);

// --- aligned spots ---

enum class CandidateAxis { Aligned = 0, Beside = 1, Kept = 2 };

// Better last.
enum class SpotTier { Aligned = 0, Touching = 1, Corner = 2 };

struct SpotCandidate {
    float value { 0 };
    CandidateAxis axis { CandidateAxis::Kept };
    bool operator==(SpotCandidate const&) const = default;
};

struct AlignedSpotQuery {
    BoardRect rect;              // the requested rectangle; every candidate has its size
    BoardPoint motion;           // how the rectangle got here; (0, 0) for none
    float gap { 0 };
    float radius { 0 };          // largest distance of a candidate centre from the requested centre
};

struct SpotScore {
    BoardRect rect;
    size_t index { 0 };
    int contact_axes { 0 };
    size_t related_count { 0 };
    int crosses_motion { 0 };
    float contact_length { 0 };
    float alignment_sum { 0 };
    float distance_sq { 0 };
    SpotTier spot_tier { SpotTier::Aligned };
    bool operator==(SpotScore const&) const = default;
};

// The index callers pass when they score one rectangle of their own.
inline constexpr size_t OWN_SPOT_INDEX = SIZE_MAX;

// Tolerance of the equality, contact and containment tests of the search.
inline constexpr float SPOT_TOLERANCE = 0.5f;

namespace canvas {

// True when `r` comes closer to `o` than `gap` on both axes (touching at
// exactly the gap is no collision).
bool collides(BoardRect const& r, BoardRect const& o, float gap);

// Moves the requested spot onto the best aligned spot within `radius`
// (further when the spot is blocked), appends the chosen rectangle to `items`
// with a negative id so later calls of one batch avoid it, and returns its
// centre.
BoardPoint place_without_overlap(std::vector<BoardLayoutItem>& items, float x, float y, float width,
                                 float height, float gap, float radius);

std::optional<BoardRect> find_aligned_spot(std::span<BoardRect const> others, AlignedSpotQuery const& query);

class SpotProposals;
// The same search with its candidates taken from `proposals`, which must have
// been built from these same `others`; used when its gap is the query's.
std::optional<BoardRect> find_aligned_spot(std::span<BoardRect const> others, AlignedSpotQuery const& query,
                                           SpotProposals const* proposals);

// Scores one candidate against every neighbour; none when it collides, lies
// beyond the radius, or neither touches nor lines up with a neighbour. The
// amount of an alignment is the extent the candidate and the neighbour share
// across the line they line up on (the common x extent for lined-up left
// edges, centres or right edges; the common y extent for tops, middles or
// bottoms); it counts when above the tolerance.
std::optional<SpotScore> score_candidate(BoardRect const& candidate, CandidateAxis x_axis, CandidateAxis y_axis,
                                         AlignedSpotQuery const& query, std::span<BoardRect const> others,
                                         size_t index);

// Drops every entry within the tolerance of an entry kept before it.
void dedup_candidates(std::vector<SpotCandidate>& candidates);

// Reading order: top to bottom, then left to right, then id. Stable.
void sort_rects_by_position(std::vector<RectEntry>& entries);

// --- packing ---

struct PackedPosition {
    int64_t item_id { 0 };
    float x { 0 };               // centre, from the block's top-left corner
    float y { 0 };
    bool operator==(PackedPosition const&) const = default;
};

struct PackedLayout {
    std::vector<PackedPosition> positions;   // in placing (input) order
    float width { 0 };
    float height { 0 };
    bool operator==(PackedLayout const&) const = default;
};

struct ItemSize {
    float width { 0 };
    float height { 0 };
    bool operator==(ItemSize const&) const = default;
};

// Larger longer side first, then larger area, then smaller id. Stable.
void sort_sizes_for_packing(std::vector<BoardLayoutItem>& items);

// Packs the items (in the given order) into one block closest to a square,
// `gap` apart; none when there are no items or no width fits them.
std::optional<PackedLayout> pack_items(std::span<BoardLayoutItem const> items, float gap);

// Where the given sizes land as one packed block centred on `target`, in
// placing order (largest first).
std::vector<CentredRect> layout_new_items(std::span<ItemSize const> sizes, float gap, BoardPoint target);

// The packed positions as rectangles of the block centred on `target`; ids
// are indices into `sizes`.
std::vector<CentredRect> packed_positions(PackedLayout const& layout, std::span<ItemSize const> sizes,
                                          BoardPoint target);

}  // namespace canvas
