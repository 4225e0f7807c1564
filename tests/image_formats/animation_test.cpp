// Animated GIF and WebP: composed full-size frames, delays, and the
// one-frame rule.
#include <gtest/gtest.h>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;
using fixtures::GifFrame;

Bytes pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return { r, g, b, a }; }

// The colour of (x, y) in an RGBA buffer of the given width.
Bytes at(std::span<uint8_t const> rgba, uint32_t width, uint32_t x, uint32_t y) {
    // Rows are stored top to bottom with four bytes a pixel: (2, 1) at width 3 is pixel 5 and
    // starts at byte 20. Widening y first keeps the product out of 32-bit arithmetic. Nothing
    // checks the bounds, so x and y must lie inside the image.
    auto start = rgba.begin() + (size_t(y) * width + x) * 4;
    return Bytes(start, start + 4);
}

// `gif_frame` makes index 3 transparent, so the fourth colour should never show up in a decoded
// picture.
std::vector<GifColorType> const PALETTE = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 1, 1, 1 } };
Bytes const RED = pixel(255, 0, 0), GREEN = pixel(0, 255, 0), BLUE = pixel(0, 0, 255), CLEAR = pixel(0, 0, 0, 0);

// A frame filled with one palette index; tests overwrite `indices` where they need a pattern. The
// delay is in hundredths of a second, the unit GIF stores.
GifFrame gif_frame(int left, int top, int width, int height, uint8_t index, int delay, int disposal) {
    GifFrame frame;
    frame.left = left, frame.top = top, frame.width = width, frame.height = height;
    frame.indices.assign(size_t(width) * height, index);
    frame.delay_centiseconds = delay;
    frame.disposal = disposal;
    frame.transparent_index = 3;
    return frame;
}

TEST(GifAnimation, ComposesFramesWithDisposalAndTransparency) {
    // 1: red background. 2: a green pixel at (1,0), restored to the previous
    // canvas afterwards. 3: a blue pixel at (2,1) with a transparent
    // neighbour, then cleared to the background. 4: nothing new.
    GifFrame second = gif_frame(1, 0, 1, 1, 1, 10, DISPOSE_PREVIOUS);
    GifFrame third = gif_frame(1, 1, 2, 1, 2, 0, DISPOSE_BACKGROUND);
    // Left to right: (1,1) is transparent and (2,1) is blue.
    third.indices = { 3, 2 };
    std::vector<GifFrame> frames = { gif_frame(0, 0, 3, 2, 0, 5, DISPOSE_DO_NOT), second, third,
                                     gif_frame(0, 0, 1, 1, 3, 200, DISPOSE_DO_NOT) };
    auto decoded = decode_image_bytes(fixtures::encode_gif(3, 2, PALETTE, frames));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(decoded->frames.has_value());
    ASSERT_EQ(decoded->frames->size(), 4u);
    // The still is the first frame itself: its pixels are kept once.
    uint8_t const* still = decoded->rgba.data();
    EXPECT_TRUE(decoded->frames->front().rgba.empty());
    auto const out = decoded->take_frames();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].rgba.data(), still);
    EXPECT_TRUE(decoded->rgba.empty());
    EXPECT_FALSE(decoded->frames.has_value());
    // Every frame comes out at the full 3 × 2 canvas, 24 bytes, although the later ones were
    // stored as smaller rectangles.
    for (auto const& frame : out) EXPECT_EQ(frame.rgba.size(), 3u * 2 * 4);

    // Frame 2 is red at (1,0) because the green pixel was undone, and red at (1,1) because the
    // transparent pixel lets the canvas through. Frame 3 is clear at both (1,1) and (2,1):
    // disposal clears the whole rectangle of the third frame, transparent pixel included, while
    // (0,1) outside it stays red.
    struct Check {
        size_t frame;
        uint32_t x, y;
        Bytes expected;
    } const checks[] = {
        { 0, 0, 0, RED },   { 0, 2, 1, RED },   { 1, 1, 0, GREEN }, { 1, 0, 0, RED },
        { 2, 1, 0, RED },   { 2, 1, 1, RED },   { 2, 2, 1, BLUE },  { 3, 2, 1, CLEAR },
        { 3, 1, 1, CLEAR }, { 3, 0, 1, RED },   { 3, 1, 0, RED },
    };
    for (auto const& c : checks)
        EXPECT_EQ(at(out[c.frame].rgba, 3, c.x, c.y), c.expected) << "frame " << c.frame << " at " << c.x << "," << c.y;

    // The stored delays 5, 10, 0 and 200 in seconds; the 0 is raised to the floor of 0.01.
    float const delays[] = { 0.05f, 0.1f, 0.01f, 2.0f };
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i].delay_seconds, delays[i]) << i;
}

TEST(GifAnimation, OneFrameHasNoFramesAndInterlacedRowsLandInPlace) {
    // Nine rows are enough to use all four GIF interlace passes: rows 0 and 8, then 4, then 2 and
    // 6, then the odd ones.
    GifFrame frame = gif_frame(0, 0, 2, 9, 0, 0, DISPOSE_DO_NOT);
    frame.interlaced = true;
    // Only the left column gets the row's colour. The right one stays red, so a shift sideways
    // would show as well as a row in the wrong place.
    for (int row = 0; row < 9; ++row) frame.indices[size_t(row) * 2] = uint8_t(row % 3);
    auto decoded = decode_image_bytes(fixtures::encode_gif(2, 9, PALETTE, { frame }));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->frames.has_value());
    Bytes const by_row[] = { RED, GREEN, BLUE };
    for (uint32_t row = 0; row < 9; ++row) {
        EXPECT_EQ(at(decoded->rgba, 2, 0, row), by_row[row % 3]) << row;
        EXPECT_EQ(at(decoded->rgba, 2, 1, row), RED) << row;
    }
}

TEST(GifAnimation, RefusesScreensAboveTheFrameMemoryLimit) {
    // 3536 × 3536 × 4 bytes is just over 50,000,000.
    auto decoded = decode_image_bytes(fixtures::encode_gif(3536, 3536, PALETTE, { gif_frame(0, 0, 1, 1, 0, 0, 0) }));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("failed to decode GIF: ")) << decoded.error();
}

// A delay is numerator / denominator milliseconds: 250/2 is 125 ms, or 0.125 s. A zero denominator
// gives 0.1 s instead of a division. Results under 10 ms are raised to 0.01 s, so 1/3 ends there
// while 11 ms passes unchanged.
TEST(FrameDelaySeconds, ConvertsRationalMillisecondsWithAFloor) {
    struct Case {
        uint32_t numerator, denominator;
        float expected;
    } const cases[] = {
        { 0, 1, 0.01f }, { 100, 1, 0.1f }, { 5, 0, 0.1f }, { 1, 3, 0.01f }, { 250, 2, 0.125f }, { 10, 1, 0.01f },
        { 11, 1, 0.011f },
    };
    std::vector<DecodedFrame> frames;
    for (auto const& c : cases) frames.push_back({ support::PixelBytes { 1, 2, 3, 4 }, c.numerator, c.denominator });
    auto result = frame_delay_seconds(frames);
    ASSERT_EQ(result.size(), std::size(cases));
    for (size_t i = 0; i < result.size(); ++i) {
        EXPECT_FLOAT_EQ(result[i].delay_seconds, cases[i].expected) << i;
        // The pixels must come through the conversion untouched.
        EXPECT_EQ(result[i].rgba, (Bytes { 1, 2, 3, 4 }));
    }
}

TEST(WebPAnimation, FramesDelaysAndTheOneFrameRule) {
    Bytes const first = fixtures::solid_rgba(3, 2, 10, 20, 30);
    Bytes const second = fixtures::pattern_rgba(3, 2);
    auto animated = decode_image_bytes(fixtures::encode_animated_webp({ first, second }, 3, 2, { 70, 0 }));
    ASSERT_TRUE(animated) << animated.error();
    EXPECT_EQ(animated->format_name, "WebP");
    ASSERT_TRUE(animated->frames.has_value());
    ASSERT_EQ(animated->frames->size(), 2u);
    EXPECT_EQ(animated->rgba, first);
    EXPECT_TRUE(std::ranges::equal(animated->frame_pixels(0), first));
    EXPECT_TRUE(std::ranges::equal(animated->frame_pixels(1), second));
    // An index past the last frame gives an empty span, not an error.
    EXPECT_TRUE(animated->frame_pixels(2).empty());
    EXPECT_FLOAT_EQ((*animated->frames)[0].delay_seconds, 0.07f);
    // The second frame's delay of 0 ms meets the same floor as in GIF.
    EXPECT_FLOAT_EQ((*animated->frames)[1].delay_seconds, 0.01f);

    // An animated file with a single frame decodes as a still: the pixels are kept, and no frame
    // list or delay is reported.
    auto single = decode_image_bytes(fixtures::encode_animated_webp({ second }, 3, 2, { 100 }));
    ASSERT_TRUE(single) << single.error();
    EXPECT_FALSE(single->frames.has_value());
    EXPECT_EQ(single->rgba, second);
}

}  // namespace
