/*
 * Checks two steps of drawing images: turning a screen rectangle into the corners of a textured
 * quad, and cutting a list of textures into runs that can share one texture. Each test walks a
 * table that holds the expected result beside the input, and SCOPED_TRACE adds the case's name to
 * a failure.
 */
#include "canvas_view/render/image_instance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace render;

namespace {

TEST(ImageInstance, CoversTheScreenBoundsInTheCanvasCoordinates) {
    struct Case {
        char const* name;
        ScreenRect canvas;
        ScreenRect bounds;
        ImageInstance expected;
    };
    // Screen y runs down and NDC y runs up, so min_ndc pairs the left edge with the bottom one. In
    // "inside", x 25 of 100 gives 2 * 0.25 - 1 = -0.5, and the bottom at 40 of 50 gives 1 - 2 *
    // 0.8 = -0.6. Bounds beyond the canvas are not clamped.
    Case const cases[] = {
        { "inside", { 0, 0, 100, 50 }, { 25, 10, 75, 40 }, { { -0.5f, -0.6f }, { 0.5f, 0.6f }, { 0, 1 }, { 1, 0 } } },
        { "canvas away from the origin", { 100, 200, 300, 300 }, { 100, 200, 300, 300 },
          { { -1, -1 }, { 1, 1 }, { 0, 1 }, { 1, 0 } } },
        { "beyond the canvas", { 0, 0, 10, 10 }, { -10, -5, 20, 15 }, { { -3, -2 }, { 3, 2 }, { 0, 1 }, { 1, 0 } } },
        // A side of zero length divides by one point.
        { "zero-width canvas", { 10, 0, 10, 2 }, { 10, 0, 11, 1 }, { { -1, 0 }, { 1, 1 }, { 0, 1 }, { 1, 0 } } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInstance const got = make_image_instance(c.canvas, c.bounds);
        for (auto [g, e] : { std::pair { got.min_ndc, c.expected.min_ndc }, { got.max_ndc, c.expected.max_ndc },
                             { got.min_uv, c.expected.min_uv }, { got.max_uv, c.expected.max_uv } }) {
            EXPECT_NEAR(g[0], e[0], 1e-6f);
            EXPECT_NEAR(g[1], e[1], 1e-6f);
        }
    }
}

TEST(ImageBatches, RunsFollowTheTextureIdsInOrder) {
    auto texture = [](uint64_t id) {
        auto made = std::make_shared<PreviewTexture>();
        made->texture_id = id;
        return std::shared_ptr<PreviewTexture const>(std::move(made));
    };
    auto a = texture(1), b = texture(2);
    struct Case {
        char const* name;
        std::vector<std::shared_ptr<PreviewTexture const>> textures;
        std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> runs;  // texture id, start, end
    };
    // The end index is exclusive. Only neighbours merge: in A A B A the last A gets its own run
    // 3..4, because joining it to the first would change the draw order.
    Case const cases[] = {
        { "none", {}, {} },
        { "one", { a }, { { 1, 0, 1 } } },
        { "A A B A", { a, a, b, a }, { { 1, 0, 2 }, { 2, 2, 3 }, { 1, 3, 4 } } },
        { "B B B", { b, b, b }, { { 2, 0, 3 } } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> runs;
        for (ImageBatch const& batch : group_image_batches(c.textures))
            runs.emplace_back(batch.texture->texture_id, batch.start, batch.end);
        EXPECT_EQ(runs, c.runs);
    }
}

}  // namespace
