// Sort keys that order floats by the IEEE 754 total order: negative NaNs
// first, then -inf ... -0 < +0 ... +inf, positive NaNs last. Sorting by these
// keys is deterministic where plain float comparison is not.
#pragma once

#include <bit>
#include <cstdint>

namespace canvas {

inline int32_t total_order_key(float value) {
    int32_t bits = std::bit_cast<int32_t>(value);
    // Negative values have their magnitude bits flipped so that larger
    // magnitudes come first; the sign bit keeps them below the positives.
    bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
    return bits;
}

}  // namespace canvas
