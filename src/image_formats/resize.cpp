// Shrinking previews and animation frames: one target-size rule and a
// separable triangle filter whose support widens with the reduction factor.
#include <cmath>
#include <new>

#include "image_formats/decoders.h"

TargetSize fit_within_side(uint32_t width, uint32_t height, uint64_t largest_side) {
    if (width == 0 || height == 0 || largest_side == 0) return { std::max(width, 1u), std::max(height, 1u) };
    if (width <= largest_side && height <= largest_side) return { width, height };
    double const side = static_cast<double>(largest_side);
    double const scale = std::min(side / width, side / height);
    auto fit = [&](uint32_t length) {
        double target = std::floor(length * scale);
        if (target < 1) target = 1;
        if (target > side) target = side;
        return static_cast<uint32_t>(target);
    };
    return { fit(width), fit(height) };
}

namespace {

// The weights of one output sample along one axis.
struct Contribution {
    uint32_t first { 0 };
    std::vector<float> weights;
};

std::vector<Contribution> contributions(uint32_t source, uint32_t target) {
    std::vector<Contribution> result(target);
    double const ratio = double(source) / double(target);
    double const filter_scale = std::max(ratio, 1.0);
    double const support = filter_scale;   // the triangle reaches 1 source pixel at scale 1
    for (uint32_t out = 0; out < target; ++out) {
        double const centre = (out + 0.5) * ratio;
        int64_t left = static_cast<int64_t>(std::floor(centre - support));
        int64_t right = static_cast<int64_t>(std::ceil(centre + support));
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
        if (sum > 0)
            for (float& w : c.weights) w = static_cast<float>(w / sum);
    }
    return result;
}

std::vector<uint8_t> resample(std::span<uint8_t const> pixels, uint32_t width, uint32_t height, TargetSize target) {
    std::vector<uint8_t> out(size_t(target.width) * target.height * 4, 0);
    if (width == 0 || height == 0) return out;
    auto const columns = contributions(width, target.width);
    auto const rows = contributions(height, target.height);

    // Row by row: the vertical taps into one float row at the source width,
    // then the horizontal taps into the output row. One row of floats is all
    // the scratch memory needed.
    std::vector<float> row(size_t(width) * 4);
    for (uint32_t y = 0; y < target.height; ++y) {
        Contribution const& c = rows[y];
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
            for (int ch = 0; ch < 4; ++ch)
                row_out[size_t(x) * 4 + ch] = static_cast<uint8_t>(std::clamp(std::round(sum[ch]), 0.0f, 255.0f));
        }
    }
    return out;
}

// An empty source has a 1-pixel side in its target but keeps its other side,
// which may be huge: such a target may not need more memory than a decode.
bool target_is_affordable(TargetSize target) {
    return uint64_t(target.width) * target.height <= MAX_DECODED_PIXEL_BYTES / 4;
}

bool holds_pixels(std::span<uint8_t const> pixels, uint32_t width, uint32_t height) {
    uint64_t const needed = uint64_t(width) * height;   // cannot overflow: both sides are 32-bit
    return needed <= pixels.size() / 4;
}

}  // namespace

Result<Rgba8Image> resize_preview(uint32_t width, uint32_t height, std::span<uint8_t const> pixels,
                                  uint64_t largest_side) {
    TargetSize const target = fit_within_side(width, height, largest_side);
    try {
        if (target == TargetSize { width, height })
            return Rgba8Image { std::vector<uint8_t>(pixels.begin(), pixels.end()), width, height };
        if (!holds_pixels(pixels, width, height) || !target_is_affordable(target))
            return fail("failed to rebuild RGBA image for preview resize");
        return Rgba8Image { resample(pixels, width, height, target), target.width, target.height };
    } catch (std::bad_alloc const&) {
        return fail("failed to rebuild RGBA image for preview resize");
    }
}

Result<ResizedAnimation> resize_animation(std::span<AnimationFrame const> frames, uint32_t width, uint32_t height,
                                          uint64_t largest_side) {
    TargetSize const target = fit_within_side(width, height, largest_side);
    bool const same_size = target == TargetSize { width, height };
    ResizedAnimation result { {}, target.width, target.height };
    if (!same_size && !target_is_affordable(target)) return fail("failed to rebuild RGBA image for animation resize");
    try {
        result.frames.reserve(frames.size());
        for (AnimationFrame const& frame : frames) {
            float delay = std::isnan(frame.delay_seconds) ? 0.01f : std::max(frame.delay_seconds, 0.01f);
            if (same_size) {
                result.frames.push_back(AnimationFrame { frame.rgba, delay });
                continue;
            }
            if (!holds_pixels(frame.rgba, width, height)) return fail("failed to rebuild RGBA image for animation resize");
            result.frames.push_back(AnimationFrame { resample(frame.rgba, width, height, target), delay });
        }
    } catch (std::bad_alloc const&) {
        return fail("failed to rebuild RGBA image for animation resize");
    }
    return result;
}

Result<Rgba8Image> resize_exact(uint32_t width, uint32_t height, std::span<uint8_t const> pixels, TargetSize target) {
    try {
        if (!holds_pixels(pixels, width, height) || !target_is_affordable(target))
            return fail("failed to rebuild RGBA image for resize");
        if (target == TargetSize { width, height })
            return Rgba8Image { std::vector<uint8_t>(pixels.begin(), pixels.begin() + size_t(width) * height * 4),
                                width, height };
        return Rgba8Image { resample(pixels, width, height, target), target.width, target.height };
    } catch (std::bad_alloc const&) {
        return fail("failed to rebuild RGBA image for resize");
    }
}
