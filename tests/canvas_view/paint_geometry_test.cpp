// The decisions board painting takes without a window: screen bounds and
// culling, degenerate placements, the background's levels, preview tiers
// and the paint measures.
#include "canvas_view/interaction/hit_test.h"
#include "canvas_view/render/background.h"
#include "canvas_view/render/board_paint.h"
#include "canvas_view/render/paint_measures.h"
#include "canvas_view/render/preview_tiers.h"

#include "canvas/document_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr ScreenRect CANVAS { 0, 0, 960, 640 };   // centre (480, 320)

// x and y are the centre in board units, w and h the asset's size in pixels, and rotation is in
// radians. The asset id goes into both halves of the record so that they agree on which asset is
// shown.
BoardItemWithAsset item(int64_t id, int64_t asset, float x, float y, uint32_t w = 100, uint32_t h = 100,
                        float scale = 1.0f, float rotation = 0.0f) {
    BoardItemWithAsset record;
    record.item.id = id;
    record.item.asset_id = asset;
    record.item.x = x;
    record.item.y = y;
    record.item.scale = scale;
    record.item.rotation = rotation;
    record.asset.id = asset;
    record.asset.width = w;
    record.asset.height = h;
    return record;
}

// The placement gets no texture; a test that needs one sets it afterwards. Working has a tier
// below it and one above it in these tests.
ImagePlacement placement(BoardItemWithAsset record, PreviewTier tier = PreviewTier::Working) {
    ImagePlacement p;
    p.record = std::move(record);
    p.tier = tier;
    return p;
}

// Board x of an item whose screen centre lies `left` points left of the canvas.
float left_of_canvas(float left) { return -480.0f - left; }

// An unscaled, unturned item reaches 50 points from its centre, so a centre 177 points left of the
// canvas puts the right edge at -127; at 178 it is -128, which still counts, and at 179 it is out.
// Turned by 45 degrees the item reaches 70.7, so from -195 a corner gets to -124.3, where an
// unturned one would stop at -145. At half scale the reach is 25 and the edge stays at -135.
TEST(PaintGeometry, CullingCountsWhatLiesWithin128PointsOfTheCanvas) {
    struct Case {
        char const* name;
        BoardItemWithAsset record;
        bool visible;
    } const cases[] = {
        { "right edge 127 points outside", item(1, 1, left_of_canvas(177), 0), true },
        { "right edge exactly 128 outside, touching", item(2, 1, left_of_canvas(178), 0), true },
        { "right edge 129 points outside", item(3, 1, left_of_canvas(179), 0), false },
        { "turned 45 degrees its corner reaches in", item(4, 1, left_of_canvas(195), 0, 100, 100, 1.0f,
                                                           std::numbers::pi_v<float> / 4), true },
        { "a scale of 0.5 halves the reach", item(5, 1, left_of_canvas(160), 0, 100, 100, 0.5f), false },
        { "zero width", item(6, 1, 0, 0, 0, 100), false },
        { "zero scale shows at 0.01", item(7, 1, 0, 0, 100, 100, 0.0f), true },
        { "negative scale shows at 0.01", item(8, 1, 0, 0, 100, 100, -1.0f), true },
        { "rotation not a number", item(9, 1, 0, 0, 100, 100, 1.0f, std::numeric_limits<float>::quiet_NaN()), false },
        { "infinite position", item(10, 1, std::numeric_limits<float>::infinity(), 0), false },
    };
    for (auto const& c : cases) {
        std::vector<ImagePlacement> placements { placement(c.record) };
        // The empty braces are a pan of (0, 0) and 1.0f is the zoom. cull_rect supplies the canvas
        // grown by the margin.
        auto visible = render::visible_placements(placements, CANVAS, {}, 1.0f, render::cull_rect(CANVAS));
        EXPECT_EQ(visible.size(), c.visible ? 1u : 0u) << c.name;
        std::vector<BoardItemWithAsset> items { c.record };
        // The pair holds all items first, then the visible ones. This count works on bare records
        // rather than placements, so it is held to the same answer as visible_placements in each
        // case.
        EXPECT_EQ(render::count_visible_items(items, CANVAS, {}, 1.0f, true),
                  (std::pair<uint64_t, uint64_t>(1, c.visible ? 1 : 0)))
            << c.name;
        // What passes the culling has bounds that painting relies on, so no NaN or infinity may
        // get through. Ordered comparisons with NaN are false, so a range check may accept or
        // reject it depending on how it is phrased.
        for (auto const& v : visible)
            for (float edge : { v.bounds.min_x, v.bounds.min_y, v.bounds.max_x, v.bounds.max_y })
                EXPECT_TRUE(std::isfinite(edge)) << c.name;
    }
}

// Painting, culling, the paint measures, hit tests and the marquee take one
// rule: before, a scale at or below 0 was skipped by the first three yet
// still hit and selected, an invisible but selectable image.
TEST(PaintGeometry, WhatShowsIsWhatIsHitAndSelected) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        BoardItemWithAsset record;
        bool shown;
    } const cases[] = {
        { "scale 1", item(1, 1, 0, 0), true },
        { "scale 0", item(2, 1, 0, 0, 100, 100, 0.0f), true },
        { "scale -3", item(3, 1, 0, 0, 100, 100, -3.0f), true },
        { "scale not a number", item(4, 1, 0, 0, 100, 100, nan), false },
        { "infinite scale", item(5, 1, 0, 0, 100, 100, inf), false },
        { "rotation not a number", item(6, 1, 0, 0, 100, 100, 1.0f, nan), false },
        { "infinite rotation", item(7, 1, 0, 0, 100, 100, 1.0f, inf), false },
        { "x not a number", item(8, 1, nan, 0), false },
        { "infinite y", item(9, 1, 0, -inf), false },
        { "zero height", item(10, 1, 0, 0, 100, 0), false },
    };
    CanvasDocument document;   // pan (0, 0), zoom 1: board (0, 0) at the canvas centre
    // Items with a usable position sit at board (0, 0), so this one point hits each image that
    // shows, even one shrunk to a single point.
    Point const centre = CANVAS.centre();
    for (auto const& c : cases) {
        std::vector<ImagePlacement> placements { placement(c.record) };
        std::vector<BoardItemWithAsset> items { c.record };
        std::size_t const shown = c.shown ? 1 : 0;
        EXPECT_EQ(render::visible_placements(placements, CANVAS, {}, 1.0f, render::cull_rect(CANVAS)).size(), shown)
            << c.name;
        EXPECT_EQ(render::count_visible_items(items, CANVAS, {}, 1.0f, true).second, shown) << c.name;
        EXPECT_EQ(render::count_draw_groups(items, CANVAS, {}, 1.0f), shown) << c.name;
        EXPECT_EQ(interaction::placement_contains(document, CANVAS, placements[0], centre), c.shown) << c.name;
        // The whole canvas serves as the marquee, so a shown image cannot be missed for lying
        // outside it.
        EXPECT_EQ(interaction::placements_in_rect(placements, document, CANVAS, CANVAS).size(), shown) << c.name;
    }
    // At 0.01 a 100-point image is one point wide: hit at its centre only.
    auto const tiny = placement(item(11, 1, 0, 0, 100, 100, 0.0f));
    // The image reaches 0.5 points from its centre and its edge counts as inside, so 0.5 hits and
    // 0.6 misses.
    EXPECT_TRUE(interaction::placement_contains(document, CANVAS, tiny, { centre.x + 0.5f, centre.y }));
    EXPECT_FALSE(interaction::placement_contains(document, CANVAS, tiny, { centre.x + 0.6f, centre.y }));
}

TEST(PaintGeometry, ScreenBoundsHoldTheRotatedRectangle) {
    // Zoom multiplies the board position and the size but not the pan, which is in screen points.
    // 200 × 100 becomes 400 × 200 at zoom 2 and 200 × 400 after the turn, hence 100 to either side
    // and 200 up and down.
    auto bounds = render::placement_screen_bounds(item(1, 1, 10, 20, 200, 100, 1.0f, std::numbers::pi_v<float> / 2),
                                                  CANVAS, { 5, -5 }, 2.0f);
    // Centre (480 + 5 + 20, 320 - 5 + 40); a quarter turn swaps the sides.
    EXPECT_NEAR(bounds.min_x, 505 - 100, 1e-3);
    EXPECT_NEAR(bounds.max_x, 505 + 100, 1e-3);
    EXPECT_NEAR(bounds.min_y, 355 - 200, 1e-3);
    EXPECT_NEAR(bounds.max_y, 355 + 200, 1e-3);
}

TEST(PaintMeasures, CountsGroupsOfVisibleRunsAndAllWithoutCulling) {
    // Neighbours with the same asset form one group, and order matters: 7, 7, 8, 7 makes three
    // groups, since the 8 cuts the last 7 off from the first two.
    std::vector<BoardItemWithAsset> aaba { item(1, 7, 0, 0), item(2, 7, 10, 0), item(3, 8, 20, 0), item(4, 7, 30, 0) };
    EXPECT_EQ(render::count_draw_groups(aaba, CANVAS, {}, 1.0f), 3u);
    std::vector<BoardItemWithAsset> gap { item(1, 7, 0, 0), item(2, 8, 5000, 0), item(3, 7, 30, 0) };
    EXPECT_EQ(render::count_draw_groups(gap, CANVAS, {}, 1.0f), 1u) << "an invisible item does not break a run";
    EXPECT_EQ(render::count_visible_items(gap, CANVAS, {}, 1.0f, true), (std::pair<uint64_t, uint64_t>(3, 2)));
    // With the last argument false the item at x 5000 is counted as visible too.
    EXPECT_EQ(render::count_visible_items(gap, CANVAS, {}, 1.0f, false), (std::pair<uint64_t, uint64_t>(3, 3)));
    EXPECT_EQ(render::count_visible_items({}, CANVAS, {}, 1.0f, true), (std::pair<uint64_t, uint64_t>(0, 0)));
    EXPECT_EQ(render::count_draw_groups({}, CANVAS, {}, 1.0f), 0u);

    std::vector<BoardItemWithAsset> grid;
    // Twenty columns 40 apart and twenty rows 28 apart. With half sizes of 15 and 10 the grid
    // covers screen x 65 to 855 and y 30 to 582, all within the canvas, so none of the 400 may be
    // culled.
    for (int i = 0; i < 400; ++i) grid.push_back(item(i + 1, i + 1, float(i % 20) * 40 - 400, float(i / 20) * 28 - 280, 30, 20));
    EXPECT_EQ(render::count_visible_items(grid, CANVAS, {}, 1.0f, true), (std::pair<uint64_t, uint64_t>(400, 400)));
}

TEST(Background, LevelKeepsTheSpacingWithinRangeAndFadesItsNeighbour) {
    // The first argument is the level held so far. Spacing on screen is 64 × 2^level × zoom, and
    // the level is stepped from the held one until the spacing fits or the range ends.
    EXPECT_EQ(render::background_level(0, 1.0f), 0);
    EXPECT_EQ(render::background_level(0, 0.5f), 1) << "spacing 32 steps up to 64";
    EXPECT_EQ(render::background_level(40, 1.0f), 0) << "clamped to 12, then stepped down";
    // Even level 12 gives a spacing of just 26 points at this zoom, but there is no higher level
    // to take.
    EXPECT_EQ(render::background_level(0, 0.0001f), 12) << "the range ends at 12";
    // Level 3 at zoom 2 has a spacing of 1024. Four halvings bring it to 64; level 0, at 128,
    // would still be too wide.
    EXPECT_EQ(render::background_level(3, 2.0f), -1) << "a level moves as far as the zoom jumped";

    // The neighbour comes first, then the held level, and the weights add up to 1, so one pattern
    // fades into the other. At zoom 0.8 the spacing is 51.2, so level 1 gets 12.8 / 24 = 0.53 and
    // level 0 the other 0.47. At a spacing of 64 the neighbour is left out rather than listed with
    // weight 0.
    struct Case {
        float zoom;
        std::vector<render::PatternLevel> levels;
    } const cases[] = {
        { 1.0f, { { 0, 1.0f } } },
        { 0.8f, { { 1, (64 - 51.2f) / 24 }, { 0, 1 - (64 - 51.2f) / 24 } } },
        { 1.5f, { { -1, 1.0f / 3 }, { 0, 2.0f / 3 } } },
    };
    for (auto const& c : cases) {
        auto levels = render::pattern_levels(0, c.zoom);
        ASSERT_EQ(levels.size(), c.levels.size()) << c.zoom;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].level, c.levels[i].level) << c.zoom;
            EXPECT_NEAR(levels[i].weight, c.levels[i].weight, 1e-5) << c.zoom;
        }
    }
}

TEST(PreviewTiers, ClimbOneTierAtATime) {
    // Declared before the document, so it is destroyed after it and outlives the placements that
    // hold its textures.
    canvas_test::FakeTextureMaker maker;
    CanvasDocument document;
    auto working = placement(item(1, 1, 0, 0, 2000, 1500), PreviewTier::Working);
    working.texture.kind = CanvasTexture::Managed { maker.create_texture("w", std::vector<uint8_t>(4 * 2000 * 1500), 2000, 1500) };
    document.placements.push_back(std::move(working));
    document.placements.push_back(placement(item(2, 2, 0, 0, 10, 10), PreviewTier::Overview));
    document.placements.push_back(placement(item(3, 3, 0, 0), PreviewTier::Detail));
    auto turned = placement(item(4, 4, 0, 0, 2000, 1500, 1.0f, std::numbers::pi_v<float> / 4), PreviewTier::Working);
    // working has been moved from by now, so the texture is copied from the placement in the
    // document.
    turned.texture = document.placements[0].texture;
    document.placements.push_back(std::move(turned));

    // 2000 pixels wide shows 1700 points wide at zoom 0.85.
    document.zoom = 0.85f;
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 1), PreviewTier::Detail);
    // One point less than before: for this image 1700 points are enough to ask for Detail and 1699
    // are not.
    document.zoom = 1699.0f / 2000.0f;
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 1), std::nullopt);
    // The turned image's bounds are (2000 + 1500) × 0.8495 × 0.7071 wide, about 2102 points, at
    // the same zoom at which the upright one falls a point short.
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 4), PreviewTier::Detail) << "rotated bounds are wider";
    // Overview moves up without regard to size, and this placement has no texture either. Detail
    // is the top tier, and an unknown id has nothing to climb.
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 2), PreviewTier::Working) << "however small";
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 3), std::nullopt);
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 99), std::nullopt);

    auto no_texture = placement(item(5, 5, 0, 0), PreviewTier::Working);
    document.placements.push_back(no_texture);
    // The 100-pixel image is now 6400 points wide, so its size alone would call for more detail.
    document.zoom = 64.0f;
    EXPECT_EQ(render::wanted_preview_tier(document, CANVAS, 5), std::nullopt) << "a texture of side 0";

    // Ids that want no tier are dropped: 3 is at the top already and 99 names no placement. Zoom
    // is still 64, so 4 is far beyond the size that asks for Detail.
    std::vector<int64_t> ids { 3, 2, 99, 4 };
    EXPECT_EQ(render::preview_tier_requests_of_ids(ids, document, CANVAS),
              (std::vector<render::TierRequest> { { 2, PreviewTier::Working }, { 4, PreviewTier::Detail } }));
}

}  // namespace
