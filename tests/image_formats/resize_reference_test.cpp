// The fast resize against the plain floating-point triangle filter it
// replaced, kept as the reference (resize_reference.h). The fast path works in fixed point
// (14-bit weights, an intermediate row with 6 fractional bits), so a sample
// may round to the other side of .5: every channel of every pixel must stay
// within ±1 of the reference, and the filter itself (taps, support, edge
// handling) must be the same, which any other filter would break at once on
// these noisy inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "image_formats/image_formats.h"
#include "image_formats/resize_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using resize_reference::reference_resample;

enum class Content { Noise, Extremes, Gradient };

support::PixelBytes make_pixels(uint32_t width, uint32_t height, Content content, unsigned seed) {
    support::PixelBytes pixels(size_t(width) * height * 4);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                uint8_t& v = pixels[(size_t(y) * width + x) * 4 + ch];
                switch (content) {
                case Content::Noise: v = uint8_t(random()); break;
                case Content::Extremes: v = ((x / 3 + y / 2 + ch) % 2) ? 255 : 0; break;
                case Content::Gradient: v = uint8_t((x * 7 + y * 3 + ch * 50) % 256); break;
                }
            }
    return pixels;
}

struct Difference {
    int largest { 0 };
    size_t first_index { 0 };
};

Difference compare(std::span<uint8_t const> actual, std::span<uint8_t const> expected) {
    Difference d;
    for (size_t i = 0; i < actual.size(); ++i) {
        int const delta = std::abs(int(actual[i]) - int(expected[i]));
        if (delta > d.largest) d = { delta, i };
    }
    return d;
}

TEST(ResizeAgainstReference, EveryChannelWithinOneOfTheFloatFilter) {
    struct Case {
        char const* name;
        uint32_t width, height;
        TargetSize target;
        Content content;
    } const cases[] = {
        { "halving, even sides", 64, 48, { 32, 24 }, Content::Noise },
        { "odd sides and odd taps", 333, 201, { 100, 60 }, Content::Noise },
        { "thirds", 600, 400, { 200, 133 }, Content::Extremes },
        { "photo to working preview", 1200, 900, { 400, 300 }, Content::Gradient },
        { "slight shrink", 101, 99, { 100, 98 }, Content::Noise },
        { "one row", 1000, 1, { 17, 1 }, Content::Noise },
        { "one column", 1, 777, { 1, 13 }, Content::Extremes },
        { "to one pixel", 9, 7, { 1, 1 }, Content::Noise },
        { "a single pixel kept", 1, 1, { 1, 1 }, Content::Noise },
        // Reductions far beyond the fixed-point path's precision.
        { "overview of a wide strip", 6000, 40, { 30, 2 }, Content::Noise },
        { "extreme ratio", 20000, 3, { 5, 1 }, Content::Extremes },
        // resize_exact enlarges and mixes directions.
        { "enlarge", 5, 3, { 17, 11 }, Content::Noise },
        { "wider and shorter", 40, 60, { 90, 20 }, Content::Noise },
    };
    unsigned seed = 1;
    for (auto const& c : cases) {
        support::PixelBytes const pixels = make_pixels(c.width, c.height, c.content, seed++);
        Bytes const expected = reference_resample(pixels, c.width, c.height, c.target);
        auto resized = resize_exact(c.width, c.height, pixels, c.target);
        ASSERT_TRUE(resized) << c.name << ": " << resized.error();
        ASSERT_EQ(resized->width, c.target.width) << c.name;
        ASSERT_EQ(resized->height, c.target.height) << c.name;
        Difference const d = compare(resized->rgba, expected);
        EXPECT_LE(d.largest, 1) << c.name << ": byte " << d.first_index << " is " << int(resized->rgba[d.first_index])
                                << ", the reference " << int(expected[d.first_index]);
    }
}

TEST(ResizeAgainstReference, PreviewsAndAnimationFramesUseTheSameFilter) {
    support::PixelBytes const pixels = make_pixels(1500, 1000, Content::Noise, 42);
    auto preview = resize_preview(1500, 1000, pixels, 256);
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_EQ(preview->width, 256u);
    ASSERT_EQ(preview->height, 170u);
    Bytes const expected = reference_resample(pixels, 1500, 1000, { 256, 170 });
    EXPECT_LE(compare(preview->rgba, expected).largest, 1);

    std::vector<AnimationFrame> const frames = { { pixels, 0.1f }, { make_pixels(1500, 1000, Content::Gradient, 0), 0.2f } };
    auto animation = resize_animation(frames, 1500, 1000, 256);
    ASSERT_TRUE(animation) << animation.error();
    ASSERT_EQ(animation->frames.size(), 2u);
    EXPECT_LE(compare(animation->frames[0].rgba, expected).largest, 1);
    EXPECT_LE(compare(animation->frames[1].rgba, reference_resample(frames[1].rgba, 1500, 1000, { 256, 170 })).largest,
              1);
}

}  // namespace
