// The background pattern's stepping across the view: the same lines as a
// plain float loop where floats are exact, and a bounded count wherever the
// camera is, however far out.
#include "canvas_view/render/background.h"

#include "canvas_view/draw_list_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The positions a float loop `x += h` visits, for ranges where it ends.
std::vector<float> reference_positions(float min, float max, float h) {
    std::vector<float> positions;
    for (float x = std::floor(min / h) * h; x <= max + h; x += h) positions.push_back(x);
    return positions;
}

TEST(PatternSteps, MatchThePlainLoopNearTheOrigin) {
    struct Case {
        float min, max, h;
    } const cases[] = {
        { -480, 480, 64 }, { -400.5f, 399.5f, 64 }, { 0, 128, 64 }, { -37.25f, 1000, 128 }, { 3, 5, 0.25f },
        { -1.0e6f, -1.0e6f + 960, 64 },
    };
    for (auto const& c : cases) {
        auto const steps = render::pattern_steps(c.min, c.max, c.h, 1 << 20);
        std::vector<float> positions;
        for (int64_t i = 0; i < steps.count; ++i) positions.push_back(float(double(steps.first + i) * c.h));
        EXPECT_EQ(positions, reference_positions(c.min, c.max, c.h)) << c.min << " .. " << c.max << " by " << c.h;
    }
}

TEST(PatternSteps, StayBoundedFarOutAndOnBadInput) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        float min, max, h;
        int64_t most;
        int64_t at_most;   // float rounding out there widens the range by a few steps
    } const cases[] = {
        // A float loop from here never ends: 3e9 + 64 rounds back to 3e9.
        { "three billion out", 3.0e9f - 640, 3.0e9f + 640, 64, 1 << 20, 1280 / 64 + 3 + 4 },
        { "a range wider than the screen allows", -1.0e12f, 1.0e12f, 64, 40, 40 },
        { "not a number", nan, nan, 64, 40, 0 },
        { "infinite", -inf, inf, 64, 40, 0 },
        { "beyond the index range", 1.0e30f, 1.0e30f + 1, 64, 40, 0 },
        { "no spacing", -10, 10, 0, 40, 0 },
        { "no room", -10, 10, 1, 0, 0 },
    };
    for (auto const& c : cases) {
        auto const steps = render::pattern_steps(c.min, c.max, c.h, c.most);
        EXPECT_LE(steps.count, c.at_most) << c.name;
        EXPECT_GE(steps.count, 0) << c.name;
    }
}

using BackgroundPaint = DrawListTest;

// A far camera draws about as many lines as one at the origin and returns;
// before, the loop `x += h` never ended there.
TEST_F(BackgroundPaint, AFarCameraDrawsAScreenfulOfLinesAndDots) {
    for (CanvasBackground mode : { CanvasBackground::Grid, CanvasBackground::Dots }) {
        CanvasDocument near;
        near.canvas_background = mode;
        render::paint_background(painter(), CANVAS, near);
        int const near_vertices = vertex_count();
        ASSERT_GT(near_vertices, 0);

        for (Point pan : { Point { 3.0e9f, 0 }, Point { -3.0e9f, 3.0e9f }, Point { 6.4e8f, -6.4e8f } }) {
            CanvasDocument far;
            far.canvas_background = mode;
            far.pan = pan;
            int const before = vertex_count();
            render::paint_background(painter(), CANVAS, far);
            int const drawn = vertex_count() - before;
            EXPECT_GT(drawn, 0) << pan.x;
            EXPECT_LE(drawn, 2 * near_vertices) << pan.x;
        }
    }
}

}  // namespace
