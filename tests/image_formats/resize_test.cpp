// Fitting previews and animation frames inside a largest side.
#include <cmath>
#include <gtest/gtest.h>

#include "image_formats/image_formats.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Side 0 means no limit, so 100 × 50 comes back unchanged. Otherwise the longer side becomes the
// limit and the other follows in proportion: 257 × 256 in 256 gives 256 × 256 / 257 = 255.004, so
// 255. A side that would round to nothing is held at 1, as with 2000 × 1. A source with an empty
// side is not reduced at all: 0 × 50 in 10 keeps its 50 and only has the 0 raised to 1.
TEST(FitWithinSide, KeepsAspectNeverEnlargesAndClampsSides) {
    struct Case {
        uint32_t width, height;
        uint64_t side;
        TargetSize expected;
    } const cases[] = {
        { 4000, 3000, 2000, { 2000, 1500 } }, { 3000, 4000, 2000, { 1500, 2000 } }, { 2000, 1, 256, { 256, 1 } },
        { 100, 50, 256, { 100, 50 } },        { 100, 50, 0, { 100, 50 } },          { 0, 50, 10, { 1, 50 } },
        { 0, 0, 10, { 1, 1 } },               { 256, 256, 256, { 256, 256 } },      { 257, 256, 256, { 256, 255 } },
        { 1, 3000, 256, { 1, 256 } },         { 4294967295u, 1, 1, { 1, 1 } },      { 3, 2, 1, { 1, 1 } },
    };
    for (auto const& c : cases) {
        TargetSize target = fit_within_side(c.width, c.height, c.side);
        EXPECT_EQ(target, c.expected) << c.width << "x" << c.height << " in " << c.side << " gave " << target.width
                                      << "x" << target.height;
    }
}

// Each value becomes one opaque grey pixel of four bytes. The result carries no dimensions, so the
// same bytes serve as a row or, with width 1, as a column.
support::PixelBytes grey_row(std::initializer_list<uint8_t> values) {
    support::PixelBytes out;
    for (uint8_t v : values) out.insert(out.end(), { v, v, v, 255 });
    return out;
}

// The buffer length matters only when pixels must be read for shrinking. A picture within the
// limit, or one given side 0, is passed through with its stated size even if its bytes fall short
// of it.
TEST(ResizePreview, CopiesWhatFitsAndChecksBuffersItMustShrink) {
    Bytes const short_buffer(100, 7);   // far fewer than 100 × 50 × 4 bytes
    auto copied = resize_preview(100, 50, short_buffer, 256);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->rgba, short_buffer);
    EXPECT_EQ(copied->width, 100u);
    EXPECT_EQ(copied->height, 50u);

    auto unchanged = resize_preview(100, 50, short_buffer, 0);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->rgba, short_buffer);

    // One byte below the 20,000 that 100 × 50 needs, so this pins the exact bound of the length
    // check.
    auto refused = resize_preview(100, 50, Bytes(19'999, 0), 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to rebuild RGBA image for preview resize");

    // An empty source keeps its other side in the target; a side so long that
    // the transparent result would outgrow any decode is refused, not
    // allocated. (Found by fuzzing: an XBM of width 0 may be 4294967295 high.)
    for (auto [width, height] : { std::pair { 0u, 4294967295u }, std::pair { 1677721600u, 0u } }) {
        // The target keeps the long side and raises the 0 to 1, so the results would take
        // 4294967295 × 4 and 1677721600 × 4 bytes, about 17 and 6.7 GB. The empty input is exactly
        // as long as a source without pixels needs, so the length check cannot be what refuses it.
        auto empty = resize_preview(width, height, {}, 16);
        ASSERT_FALSE(empty) << width << "x" << height;
        EXPECT_EQ(empty.error(), "failed to rebuild RGBA image for preview resize");
    }
    std::vector<AnimationFrame> const empty_frames = { { {}, 0.1f } };
    auto empty_animation = resize_animation(empty_frames, 0, 4294967295u, 16);
    ASSERT_FALSE(empty_animation);
    EXPECT_EQ(empty_animation.error(), "failed to rebuild RGBA image for animation resize");

    // Surplus bytes beyond width × height × 4 are ignored.
    support::PixelBytes surplus = grey_row({ 10, 10, 10, 10 });
    // The 25 bytes are no longer a whole number of pixels, and any 99 that reached the filter
    // would pull the result away from 10.
    surplus.resize(surplus.size() + 9, 99);
    auto shrunk = resize_preview(4, 1, surplus, 2);
    ASSERT_TRUE(shrunk) << shrunk.error();
    EXPECT_EQ(shrunk->rgba, grey_row({ 10, 10 }));
}

// Handed its pixels, the preview resize gives back a picture that fits in
// the very same buffer, and otherwise answers as the copying form does.
TEST(ResizePreview, APictureThatFitsKeepsItsOwnBuffer) {
    Rgba8Image fits { grey_row({ 10, 20, 30, 40 }), 4, 1 };
    // Taken before the move, since afterwards the source no longer gives access to this buffer. An
    // equal address later proves that no copy was made, which equal bytes alone could not.
    uint8_t const* const pixels = fits.rgba.data();
    auto kept = resize_preview(std::move(fits), 256);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rgba.data(), pixels);
    EXPECT_EQ(kept->rgba, grey_row({ 10, 20, 30, 40 }));

    auto shrunk = resize_preview(Rgba8Image { grey_row({ 10, 10, 10, 10 }), 4, 1 }, 2);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->rgba, resize_preview(4, 1, grey_row({ 10, 10, 10, 10 }), 2)->rgba);
    EXPECT_EQ(std::pair(shrunk->width, shrunk->height), std::pair(2u, 1u));

    // The fit test comes before the length test in this form too: 100 bytes pass for 100 × 50
    // within 256, while 19,999 are refused once the limit is 20.
    Bytes const short_buffer(100, 7);
    auto copied = resize_preview(Rgba8Image { support::PixelBytes(short_buffer.begin(), short_buffer.end()), 100, 50 }, 256);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->rgba, short_buffer) << "a short buffer is answered as before";
    auto refused = resize_preview(Rgba8Image { support::PixelBytes(19'999, 0), 100, 50 }, 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to rebuild RGBA image for preview resize");
}

TEST(ResizeAnimation, FramesThatFitKeepTheirBuffersAndAnswerAsTheCopyingFormDoes) {
    // Builds a new set on each call, because the moving form consumes its argument and both forms
    // must start from equal frames.
    auto frames = [] {
        return std::vector<AnimationFrame> { { grey_row({ 10, 20, 30, 40 }), 0.1f },
                                             { grey_row({ 50, 60, 70, 80 }), std::nanf("") },
                                             { grey_row({ 90, 90, 90, 90 }), 0.001f } };
    };
    // A row of 4 × 1 fits in 256 and must shrink for 2, so the two rounds cover both the
    // pass-through and the resampling path.
    for (uint64_t side : { uint64_t(256), uint64_t(2) }) {
        // The temporary frames die at the end of this statement, yet the result is read further
        // down, so it must own its pixels and not refer to the span.
        auto const copied = resize_animation(std::span<AnimationFrame const>(frames()), 4, 1, side);
        auto source = frames();
        uint8_t const* const first = source.front().rgba.data();
        auto const taken = resize_animation(std::move(source), 4, 1, side);
        ASSERT_TRUE(copied && taken) << side;
        EXPECT_EQ(std::pair(taken->width, taken->height), std::pair(copied->width, copied->height)) << side;
        ASSERT_EQ(taken->frames.size(), copied->frames.size());
        for (std::size_t i = 0; i < taken->frames.size(); ++i) {
            EXPECT_EQ(taken->frames[i].rgba, copied->frames[i].rgba) << side << " frame " << i;
            // NaN never equals itself, so this comparison also fails for the second frame if its
            // NaN delay is let through.
            EXPECT_EQ(taken->frames[i].delay_seconds, copied->frames[i].delay_seconds) << side << " frame " << i;
        }
        if (side == 256) {
            EXPECT_EQ(taken->frames.front().rgba.data(), first) << "moved, not copied";
        }
    }
}

// With the weights 0.75, 0.75 and 0.25 adding up to 1.75, the left sample of 0, 0, 255, 255 is
// 0.25 × 255 / 1.75 = 36.4 and the right one 1.5 × 255 / 1.75 = 218.6. Rounding to nearest gives
// 36 and 219; cutting off the fraction would give 218.
TEST(ResizePreview, TriangleFilterWidensWithTheReduction) {
    struct Case {
        char const* name;
        uint32_t width, height;
        support::PixelBytes pixels;
        uint64_t side;
        uint32_t expected_width, expected_height;
        support::PixelBytes expected;
    } const cases[] = {
        // Halving: each output sample weighs source pixels at distances 0.5,
        // 0.5 and 1.5 with a tent of radius 2: 0.75, 0.75 and 0.25, normalised.
        { "edge between halves", 4, 1, grey_row({ 0, 0, 255, 255 }), 2, 2, 1, grey_row({ 36, 219 }) },
        { "solid stays solid", 6, 1, grey_row({ 77, 77, 77, 77, 77, 77 }), 3, 3, 1, grey_row({ 77, 77, 77 }) },
        { "vertical halving", 1, 4, grey_row({ 0, 0, 255, 255 }), 2, 1, 2, grey_row({ 36, 219 }) },
        { "to one pixel", 3, 1, grey_row({ 0, 90, 180 }), 1, 1, 1, grey_row({ 90 }) },
        { "empty source gives the target size", 0, 3, {}, 2, 1, 3, support::PixelBytes(12, 0) },
    };
    // For three pixels reduced to one, the tent has radius 3 and weighs them 2/3, 1 and 2/3, so 0,
    // 90, 180 gives 210 / (7/3) = 90.
    for (auto const& c : cases) {
        auto resized = resize_preview(c.width, c.height, c.pixels, c.side);
        ASSERT_TRUE(resized) << c.name << ": " << resized.error();
        EXPECT_EQ(resized->width, c.expected_width) << c.name;
        EXPECT_EQ(resized->height, c.expected_height) << c.name;
        EXPECT_EQ(resized->rgba, c.expected) << c.name;
    }
}

// Delays below 0.01 seconds, and NaN, come out as 0.01, while 0.5 is kept. An ordinary "less than"
// test would miss NaN, as every ordered comparison with it is false.
TEST(ResizeAnimation, OneTargetForAllFramesAndDelayFloors) {
    std::vector<AnimationFrame> frames = {
        { grey_row({ 0, 0, 255, 255 }), 0.001f },
        { grey_row({ 8, 8, 8, 8 }), std::nanf("") },
        { grey_row({ 1, 2, 3, 4 }), 0.5f },
    };
    // Passed as an lvalue, so the frames stay intact for the two later calls and for the
    // comparison with the source pixels.
    auto resized = resize_animation(frames, 4, 1, 2);
    ASSERT_TRUE(resized) << resized.error();
    EXPECT_EQ(resized->width, 2u);
    EXPECT_EQ(resized->height, 1u);
    ASSERT_EQ(resized->frames.size(), 3u);
    EXPECT_EQ(resized->frames[0].rgba, grey_row({ 36, 219 }));
    EXPECT_EQ(resized->frames[1].rgba, grey_row({ 8, 8 }));
    EXPECT_FLOAT_EQ(resized->frames[0].delay_seconds, 0.01f);
    EXPECT_FLOAT_EQ(resized->frames[1].delay_seconds, 0.01f);
    EXPECT_FLOAT_EQ(resized->frames[2].delay_seconds, 0.5f);

    // The delay floor holds even where no pixel has to change, so frames that fit cannot simply be
    // handed back untouched.
    auto fitting = resize_animation(frames, 4, 1, 100);
    ASSERT_TRUE(fitting);
    EXPECT_EQ(fitting->frames[2].rgba, frames[2].rgba);
    EXPECT_FLOAT_EQ(fitting->frames[0].delay_seconds, 0.01f);

    // Leaves the last frame at 15 of its 16 bytes. One bad frame refuses the whole animation,
    // though the two before it could be resized.
    frames[2].rgba.pop_back();
    auto refused = resize_animation(frames, 4, 1, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to rebuild RGBA image for animation resize");
}

}  // namespace
