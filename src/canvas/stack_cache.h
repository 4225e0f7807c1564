// The cleaned draw order, kept from frame to frame: painting and hit testing
// ask for it every frame, and rebuilding it hashes every item of the board.
// It is rebuilt only when the stored order or the ids of the placements or
// annotations (in their order) differ from those it was built from; checking
// that is a plain comparison of three arrays, with no allocation.
#pragma once

#include "storage/records.h"

#include <cstdint>
#include <span>
#include <vector>

struct ImagePlacement;

namespace document {

// The draw order actually used: `stored` cleaned of missing and repeated
// entries, completed with the placements, then the annotations, it lacks.
std::vector<StackEntry> build_stack_snapshot(std::span<StackEntry const> stored,
                                             std::vector<ImagePlacement> const& placements,
                                             std::vector<Annotation> const& annotations);

class StackCache {
public:
    std::vector<StackEntry> const& snapshot(std::span<StackEntry const> stored,
                                            std::vector<ImagePlacement> const& placements,
                                            std::vector<Annotation> const& annotations);

private:
    bool valid_ { false };
    std::vector<StackEntry> stored_;
    std::vector<int64_t> placement_ids_;
    std::vector<int64_t> annotation_ids_;
    std::vector<StackEntry> snapshot_;
};

}  // namespace document
