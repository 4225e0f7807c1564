// Shrinking previews and animation frames: one target-size rule and a
// separable triangle filter whose support widens with the reduction factor.
#include <cmath>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "image_formats/decoders.h"
#include "support/pixel_bytes.h"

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

// The weights of every output sample along one axis. Each sample reads
// `count[i]` consecutive source pixels from `first[i]`; its weights sit at
// `i * stride` in both tables (the fixed-point ones are scaled by 2^14 and sum
// to exactly 2^14).
constexpr int WEIGHT_BITS = 14;
// Horizontally filtered rows keep 6 fractional bits: 255 × 64 still fits an
// int16, and the vertical pass rounds only once.
constexpr int ROW_FRACTION_BITS = 6;
// Each fixed-point weight is off by at most 2^-15; with this many taps the
// rounding of both passes together stays below one step of the result, so
// every channel is within ±1 of the exact filter. Wider filters (reductions
// beyond about 24×) use floating point.
constexpr uint32_t MAX_FIXED_POINT_TAPS = 48;

struct AxisFilter {
    uint32_t stride { 0 };
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    std::vector<int16_t> fixed;
};

AxisFilter axis_filter(uint32_t source, uint32_t target) {
    AxisFilter filter;
    double const ratio = double(source) / double(target);
    double const filter_scale = std::max(ratio, 1.0);
    double const support = filter_scale;   // the triangle reaches 1 source pixel at scale 1
    filter.first.resize(target);
    filter.count.resize(target);
    for (uint32_t out = 0; out < target; ++out) {
        double const centre = (out + 0.5) * ratio;
        int64_t left = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0, source);
        int64_t right = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), left, source);
        filter.first[out] = static_cast<uint32_t>(left);
        filter.count[out] = static_cast<uint32_t>(right - left);
        filter.stride = std::max(filter.stride, filter.count[out]);
    }
    filter.weights.assign(size_t(target) * filter.stride, 0.0f);
    filter.fixed.assign(size_t(target) * filter.stride, 0);
    std::vector<double> exact(filter.stride);
    for (uint32_t out = 0; out < target; ++out) {
        double const centre = (out + 0.5) * ratio;
        uint32_t const n = filter.count[out];
        double sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            double const distance = std::abs((filter.first[out] + k + 0.5 - centre) / filter_scale);
            exact[k] = std::max(0.0, 1.0 - distance);
            sum += exact[k];
        }
        if (sum <= 0) continue;
        float* weights = filter.weights.data() + size_t(out) * filter.stride;
        int16_t* fixed = filter.fixed.data() + size_t(out) * filter.stride;
        int total = 0;
        uint32_t largest = 0;
        for (uint32_t k = 0; k < n; ++k) {
            weights[k] = static_cast<float>(exact[k] / sum);
            fixed[k] = static_cast<int16_t>(std::lround(exact[k] / sum * (1 << WEIGHT_BITS)));
            total += fixed[k];
            if (fixed[k] > fixed[largest]) largest = k;
        }
        // The largest weight absorbs the rounding, so a flat area stays flat.
        fixed[largest] = static_cast<int16_t>(fixed[largest] + (1 << WEIGHT_BITS) - total);
    }
    return filter;
}

// Floating point, for reductions too wide for the fixed-point weights.
void resample_float(uint8_t const* pixels, uint32_t width, uint8_t* out, TargetSize target, AxisFilter const& columns,
                    AxisFilter const& rows) {
    std::vector<float> row(size_t(width) * 4);
    for (uint32_t y = 0; y < target.height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        for (uint32_t k = 0; k < rows.count[y]; ++k) {
            uint8_t const* row_in = pixels + size_t(rows.first[y] + k) * width * 4;
            float const w = rows.weights[size_t(y) * rows.stride + k];
            for (size_t i = 0; i < size_t(width) * 4; ++i) row[i] += w * row_in[i];
        }
        uint8_t* row_out = out + size_t(y) * target.width * 4;
        for (uint32_t x = 0; x < target.width; ++x) {
            float const* weights = columns.weights.data() + size_t(x) * columns.stride;
            float sum[4] = {};
            for (uint32_t k = 0; k < columns.count[x]; ++k) {
                float const* pixel = row.data() + size_t(columns.first[x] + k) * 4;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += weights[k] * pixel[ch];
            }
            for (int ch = 0; ch < 4; ++ch)
                row_out[size_t(x) * 4 + ch] = static_cast<uint8_t>(std::clamp(sum[ch] + 0.5f, 0.0f, 255.0f));
        }
    }
}

constexpr int32_t ROW_ROUNDING = 1 << (WEIGHT_BITS - ROW_FRACTION_BITS - 1);
constexpr int OUT_SHIFT = WEIGHT_BITS + ROW_FRACTION_BITS;
constexpr int32_t OUT_ROUNDING = 1 << (OUT_SHIFT - 1);

// One source row filtered horizontally into `out` (target width × 4 values,
// 6 fractional bits).
void filter_row(uint8_t const* in, AxisFilter const& columns, uint32_t target_width, int16_t* out) {
    for (uint32_t x = 0; x < target_width; ++x) {
        uint8_t const* p = in + size_t(columns.first[x]) * 4;
        int16_t const* w = columns.fixed.data() + size_t(x) * columns.stride;
        uint32_t const n = columns.count[x];
#ifdef __SSE2__
        __m128i const zero = _mm_setzero_si128();
        __m128i acc = zero;
        uint32_t k = 0;
        for (; k + 2 <= n; k += 2) {
            // Two pixels as r0 r1 g0 g1 b0 b1 a0 a1 against w0 w1 pairs.
            __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(p + size_t(k) * 4)), zero);
            px = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
            __m128i const pair = _mm_set1_epi32(int32_t(uint16_t(w[k])) | (int32_t(w[k + 1]) << 16));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, pair));
        }
        if (k < n) {
            int32_t last;
            std::memcpy(&last, p + size_t(k) * 4, 4);
            __m128i px = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero), zero);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(int32_t(uint16_t(w[k])))));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(ROW_ROUNDING)), WEIGHT_BITS - ROW_FRACTION_BITS);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_packs_epi32(acc, acc));
#else
        int32_t acc[4] = {};
        for (uint32_t k = 0; k < n; ++k)
            for (int ch = 0; ch < 4; ++ch) acc[ch] += int32_t(w[k]) * p[size_t(k) * 4 + ch];
        for (int ch = 0; ch < 4; ++ch)
            out[size_t(x) * 4 + ch] = static_cast<int16_t>((acc[ch] + ROW_ROUNDING) >> (WEIGHT_BITS - ROW_FRACTION_BITS));
#endif
    }
}

uint8_t to_byte(int32_t acc) { return static_cast<uint8_t>(std::clamp((acc + OUT_ROUNDING) >> OUT_SHIFT, 0, 255)); }

// One output row from `n` filtered rows and their weights.
void blend_rows(int16_t const* const* rows, int16_t const* w, uint32_t n, size_t length, uint8_t* out) {
    size_t i = 0;
#ifdef __SSE2__
    __m128i const zero = _mm_setzero_si128();
    __m128i const rounding = _mm_set1_epi32(OUT_ROUNDING);
    for (; i + 8 <= length; i += 8) {
        __m128i low = zero, high = zero;
        uint32_t k = 0;
        for (; k + 2 <= n; k += 2) {
            __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(rows[k] + i));
            __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(rows[k + 1] + i));
            __m128i const pair = _mm_set1_epi32(int32_t(uint16_t(w[k])) | (int32_t(w[k + 1]) << 16));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
        }
        if (k < n) {
            __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(rows[k] + i));
            __m128i const single = _mm_set1_epi32(int32_t(uint16_t(w[k])));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), single));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), single));
        }
        low = _mm_srai_epi32(_mm_add_epi32(low, rounding), OUT_SHIFT);
        high = _mm_srai_epi32(_mm_add_epi32(high, rounding), OUT_SHIFT);
        __m128i const words = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < length; ++i) {
        int32_t acc = 0;
        for (uint32_t k = 0; k < n; ++k) acc += int32_t(w[k]) * rows[k][i];
        out[i] = to_byte(acc);
    }
}

// Fixed point: each source row a window needs is filtered horizontally once
// into a ring of rows, then each output row blends its window of that ring.
void resample_fixed(uint8_t const* pixels, uint32_t width, uint8_t* out, TargetSize target, AxisFilter const& columns,
                    AxisFilter const& rows) {
    size_t const row_length = size_t(target.width) * 4;
    uint32_t const ring_rows = std::max(rows.stride, 1u);
    std::vector<int16_t> ring(row_length * ring_rows);
    std::vector<int16_t const*> window(ring_rows);
    uint32_t next_row = 0;   // the first source row not filtered yet
    for (uint32_t y = 0; y < target.height; ++y) {
        uint32_t const first = rows.first[y], n = rows.count[y];
        for (uint32_t source_row = std::max(next_row, first); source_row < first + n; ++source_row)
            filter_row(pixels + size_t(source_row) * width * 4, columns, target.width,
                       ring.data() + size_t(source_row % ring_rows) * row_length);
        next_row = std::max(next_row, first + n);
        for (uint32_t k = 0; k < n; ++k) window[k] = ring.data() + size_t((first + k) % ring_rows) * row_length;
        blend_rows(window.data(), rows.fixed.data() + size_t(y) * rows.stride, n, row_length,
                   out + size_t(y) * row_length);
    }
}

support::PixelBytes resample(std::span<uint8_t const> pixels, uint32_t width, uint32_t height, TargetSize target) {
    // Every byte is written below; an empty source gives transparent black.
    support::PixelBytes out(size_t(target.width) * target.height * 4);
    if (width == 0 || height == 0) {
        std::fill(out.begin(), out.end(), uint8_t(0));
        return out;
    }
    AxisFilter const columns = axis_filter(width, target.width);
    AxisFilter const rows = axis_filter(height, target.height);
    if (columns.stride <= MAX_FIXED_POINT_TAPS && rows.stride <= MAX_FIXED_POINT_TAPS)
        resample_fixed(pixels.data(), width, out.data(), target, columns, rows);
    else
        resample_float(pixels.data(), width, out.data(), target, columns, rows);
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

// Every frame shows for at least 10 ms, a delay that is not a number too.
float playable_delay(float seconds) { return std::isnan(seconds) ? 0.01f : std::max(seconds, 0.01f); }

}  // namespace

Result<Rgba8Image> resize_preview(uint32_t width, uint32_t height, std::span<uint8_t const> pixels,
                                  uint64_t largest_side) {
    TargetSize const target = fit_within_side(width, height, largest_side);
    try {
        if (target == TargetSize { width, height })
            return Rgba8Image { support::PixelBytes(pixels.begin(), pixels.end()), width, height };
        if (!holds_pixels(pixels, width, height) || !target_is_affordable(target))
            return fail("failed to rebuild RGBA image for preview resize");
        return Rgba8Image { resample(pixels, width, height, target), target.width, target.height };
    } catch (std::bad_alloc const&) {
        return fail("failed to rebuild RGBA image for preview resize");
    }
}

Result<Rgba8Image> resize_preview(Rgba8Image image, uint64_t largest_side) {
    if (fit_within_side(image.width, image.height, largest_side) == TargetSize { image.width, image.height } &&
        holds_pixels(image.rgba, image.width, image.height))
        return image;
    return resize_preview(image.width, image.height, image.rgba, largest_side);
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
            float const delay = playable_delay(frame.delay_seconds);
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

Result<ResizedAnimation> resize_animation(std::vector<AnimationFrame> frames, uint32_t width, uint32_t height,
                                          uint64_t largest_side) {
    if (fit_within_side(width, height, largest_side) != TargetSize { width, height })
        return resize_animation(std::span<AnimationFrame const>(frames), width, height, largest_side);
    for (AnimationFrame& frame : frames) frame.delay_seconds = playable_delay(frame.delay_seconds);
    return ResizedAnimation { std::move(frames), width, height };
}

Result<Rgba8Image> resize_exact(uint32_t width, uint32_t height, std::span<uint8_t const> pixels, TargetSize target) {
    try {
        if (!holds_pixels(pixels, width, height) || !target_is_affordable(target))
            return fail("failed to rebuild RGBA image for resize");
        if (target == TargetSize { width, height })
            return Rgba8Image { support::PixelBytes(pixels.begin(), pixels.begin() + size_t(width) * height * 4),
                                width, height };
        return Rgba8Image { resample(pixels, width, height, target), target.width, target.height };
    } catch (std::bad_alloc const&) {
        return fail("failed to rebuild RGBA image for resize");
    }
}
