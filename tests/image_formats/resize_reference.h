// The plain floating-point triangle filter the preview resize used before
// it moved to fixed point: the reference its results are checked against
// and the anchor of its benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "image_formats/image_formats.h"

namespace resize_reference {

// The source samples one output sample is made from: `weights[k]` belongs to sample `first + k`,
// and the weights add up to about 1.
struct Contribution {
    uint32_t first { 0 };
    std::vector<float> weights;
};

inline std::vector<Contribution> reference_contributions(uint32_t source, uint32_t target) {
    std::vector<Contribution> result(target);
    double const ratio = double(source) / double(target);
    // Shrinking widens the triangle by the ratio so that no source sample is skipped; enlarging
    // keeps it one sample wide on each side.
    double const filter_scale = std::max(ratio, 1.0);
    double const support = filter_scale;
    for (uint32_t out = 0; out < target; ++out) {
        double const centre = (out + 0.5) * ratio;
        int64_t left = static_cast<int64_t>(std::floor(centre - support));
        int64_t right = static_cast<int64_t>(std::ceil(centre + support));
        // Taps outside the image are dropped, not replaced by repeated edge pixels.
        left = std::clamp<int64_t>(left, 0, source);
        right = std::clamp<int64_t>(right, left, source);
        Contribution& c = result[out];
        c.first = static_cast<uint32_t>(left);
        double sum = 0;
        for (int64_t i = left; i < right; ++i) {
            double const distance = std::abs((i + 0.5 - centre) / filter_scale);
            double const weight = std::max(0.0, 1.0 - distance);
            c.weights.push_back(static_cast<float>(weight));
            sum += weight;
        }
        // Dividing by the sum makes up for dropped taps. From 4 samples to 2, output 0 has centre
        // 1 and weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
        if (sum > 0)
            for (float& w : c.weights) w = static_cast<float>(w / sum);
    }
    return result;
}

// Filters vertically into one row of source width, then horizontally. `pixels` must hold width ×
// height × 4 bytes.
inline std::vector<uint8_t> reference_resample(std::span<uint8_t const> pixels, uint32_t width, uint32_t height, TargetSize target) {
    std::vector<uint8_t> out(size_t(target.width) * target.height * 4, 0);
    // An empty source gives zeroed pixels of the target size.
    if (width == 0 || height == 0) return out;
    auto const columns = reference_contributions(width, target.width);
    auto const rows = reference_contributions(height, target.height);
    std::vector<float> row(size_t(width) * 4);
    for (uint32_t y = 0; y < target.height; ++y) {
        Contribution const& c = rows[y];
        // The row is reused and summed into, so the previous output row must be cleared first.
        std::fill(row.begin(), row.end(), 0.0f);
        for (size_t k = 0; k < c.weights.size(); ++k) {
            uint8_t const* row_in = pixels.data() + size_t(c.first + k) * width * 4;
            float const w = c.weights[k];
            for (size_t i = 0; i < size_t(width) * 4; ++i) row[i] += w * row_in[i];
        }
        uint8_t* row_out = out.data() + size_t(y) * target.width * 4;
        for (uint32_t x = 0; x < target.width; ++x) {
            Contribution const& h = columns[x];
            float sum[4] = {};
            for (size_t k = 0; k < h.weights.size(); ++k) {
                float const* pixel = row.data() + size_t(h.first + k) * 4;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += h.weights[k] * pixel[ch];
            }
            // Clamping comes before the cast, since converting an out-of-range float to a byte is
            // undefined.
            for (int ch = 0; ch < 4; ++ch)
                row_out[size_t(x) * 4 + ch] = static_cast<uint8_t>(std::clamp(std::round(sum[ch]), 0.0f, 255.0f));
        }
    }
    return out;
}

}  // namespace resize_reference
