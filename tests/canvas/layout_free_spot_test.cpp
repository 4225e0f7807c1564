// Free-spot search of imports and pastes, and the distance that orders
// preview loads.

#include "canvas/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

BoardLayoutItem item(int64_t id, float x, float y, float w, float h) { return { id, x, y, w, h }; }

BoardRect const WIDE_VIEW { -500, -500, 500, 500 };

TEST(FindFreeSpot, EmptyBoardGivesTheOrigin) {
    EXPECT_EQ(find_free_spot({}, { 7, -3 }, WIDE_VIEW, 100, 100, 24), (BoardPoint { 7, -3 }));
}

TEST(FindFreeSpot, PicksTheBestFreeCandidate) {
    struct Case {
        char const* name;
        std::vector<BoardLayoutItem> items;
        BoardPoint origin;
        BoardRect visible;
        float width, height, gap;
        BoardPoint expected;
    };
    Case const cases[] = {
        // Both candidates tie on every key (d1 0, d2 15376, aspect 2.24):
        // the spot right of the image was tried first.
        { "right wins a full tie", { item(1, 0, 0, 100, 100) }, { 0, 0 }, WIDE_VIEW, 100, 100, 24, { 124, 0 } },
        // Only the spot below lies in view.
        { "in view beats near the origin", { item(1, 0, 0, 100, 100) }, { 124, 0 }, { -50, 100, 150, 300 }, 100,
          100, 24, { 0, 124 } },
        // A visible rect with min above max takes no part: back to the tie.
        { "improper view is ignored", { item(1, 0, 0, 100, 100) }, { 0, 0 }, { 10, 10, -10, -10 }, 100, 100, 24,
          { 124, 0 } },
        { "view with not-a-number is ignored", { item(1, 0, 0, 100, 100) }, { 0, 0 }, { -50, NaN, 150, 300 }, 100,
          100, 24, { 124, 0 } },
        // Out of view the distance to the origin decides.
        { "nearest to the origin", { item(1, 0, 0, 100, 100) }, { 0, 400 }, { 1000, 1000, 2000, 2000 }, 100, 100,
          24, { 0, 124 } },
        // Right of the first image at x 124..224 is exactly one gap left of
        // the second image (248): touching the grown rect is allowed.
        { "exactly one gap away is free", { item(1, 50, 50, 100, 100), item(2, 298, 50, 100, 100) }, { 174, 50 },
          WIDE_VIEW, 100, 100, 24, { 174, 50 } },
        // One unit more and the spot between them is blocked; of the rest
        // the spot below the second image is nearest.
        { "closer than the gap is blocked", { item(1, 50, 50, 100, 100), item(2, 297, 50, 100, 100) }, { 174, 50 },
          WIDE_VIEW, 100, 100, 24, { 297, 174 } },
        // Negative and not-a-number sizes count as 0.
        { "negative footprint is a point", { item(1, 0, 0, 100, 100) }, { 0, 0 }, WIDE_VIEW, -5, NaN, 24,
          { 74, -50 } },
        { "negative item size is a point", { item(1, 0, 0, -100, NaN) }, { 0, 0 }, WIDE_VIEW, 10, 10, 24,
          { 29, 5 } },
        // Equal distances to the origin: the squarer board wins. Right of the
        // wide image the board becomes 324 x 100, below it 200 x 224.
        { "squarer board breaks a distance tie", { item(1, 0, 0, 200, 100) }, { 62, 62 }, WIDE_VIEW, 100, 100, 24,
          { -50, 124 } },
    };
    for (auto const& c : cases) {
        auto spot = find_free_spot(c.items, c.origin, c.visible, c.width, c.height, c.gap);
        EXPECT_EQ(spot, c.expected) << c.name << ": got (" << spot.x << ", " << spot.y << ")";
    }
}

TEST(FindFreeSpot, VisitsRectanglesInReadingOrderNotInputOrder) {
    // The two spots right of the images tie on every key, so the image read
    // first (the upper one) must win whatever order the list has.
    std::vector<BoardLayoutItem> items { item(1, 0, 500, 100, 100), item(2, 0, 0, 100, 100) };
    EXPECT_EQ(find_free_spot(items, { 1000, 250 }, { -5000, -5000, 5000, 5000 }, 100, 100, 24),
              (BoardPoint { 124, 0 }));
    std::swap(items[0], items[1]);
    EXPECT_EQ(find_free_spot(items, { 1000, 250 }, { -5000, -5000, 5000, 5000 }, 100, 100, 24),
              (BoardPoint { 124, 0 }));
}

TEST(FindFreeSpot, KeysWithinTheToleranceDeferToTheNextKey) {
    // A tall image: the spot right of it (tried first) keeps the board
    // square, the spot below it is a hair nearer the origin. Less than the
    // tolerance nearer is no better, so the squarer board keeps the right
    // spot; a plain comparison would take the spot below.
    std::vector<BoardLayoutItem> items { item(1, 0, 0, 1, 2) };
    BoardPoint const origin { 0.62f, 0.6201f };
    BoardPoint const right { (0.74f + 1.74f) / 2, -0.5f };
    BoardPoint const below { 0.0f, (1.24f + 2.24f) / 2 };
    auto d2 = [&](BoardPoint p) { return (p.x - origin.x) * (p.x - origin.x) + (p.y - origin.y) * (p.y - origin.y); };
    ASSERT_GT(d2(right) - d2(below), 0.0f);
    ASSERT_LT(d2(right) - d2(below), 0.001f);
    auto spot = find_free_spot(items, origin, WIDE_VIEW, 1, 1, 0.24f);
    EXPECT_LT(spot.y, 0.0f) << "took the spot below at (" << spot.x << ", " << spot.y << ")";
}

TEST(FindFreeSpot, NeverReturnsAnOccupiedSpotWhenAFreeOneExists) {
    // A row of images: whatever the origin, the result clears every image
    // by the gap.
    std::vector<BoardLayoutItem> items;
    for (int i = 0; i < 12; ++i) items.push_back(item(i + 1, (i % 4) * 130.0f, (i / 4) * 90.0f, 100, 60 + 5 * i));
    for (BoardPoint origin : { BoardPoint { 0, 0 }, BoardPoint { 200, 100 }, BoardPoint { -900, 40 } }) {
        auto spot = find_free_spot(items, origin, WIDE_VIEW, 80, 80, 24);
        BoardRect r { spot.x - 40, spot.y - 40, spot.x + 40, spot.y + 40 };
        for (auto const& it : items) {
            BoardRect o { it.x - it.width / 2, it.y - it.height / 2, it.x + it.width / 2, it.y + it.height / 2 };
            EXPECT_FALSE(canvas::collides(r, o, 24)) << "origin " << origin.x << "," << origin.y << " item " << it.item_id;
        }
    }
}

TEST(ViewportDistanceSq, MeasuresFromTheCentreToTheView) {
    auto placed = [](float x, float y, float scale, uint32_t w, uint32_t h) {
        BoardItemWithAsset p;
        p.item.x = x;
        p.item.y = y;
        p.item.scale = scale;
        p.asset.width = w;
        p.asset.height = h;
        return p;
    };
    BoardRect const view { 0, 0, 100, 100 };
    struct Case {
        char const* name;
        BoardItemWithAsset placement;
        BoardRect visible;
        float expected;
    } const cases[] = {
        { "inside", placed(50, 50, 1, 10, 10), view, 0 },
        { "touching the right edge", placed(110, 50, 1, 20, 20), view, 0 },
        { "just beyond the right edge", placed(111, 50, 1, 20, 20), view, 121 },
        { "beyond a corner", placed(-30, 140, 1, 10, 10), view, 900 + 1600 },
        // Scale below 0.01 counts as 0.01: a 1000 px image is 10 units wide.
        { "scale clamps to 0.01", placed(105, 50, 0, 1000, 10), view, 0 },
        { "scale not a number clamps too", placed(105, 50, NaN, 1000, 10), view, 0 },
        { "improper view", placed(1000, 1000, 1, 10, 10), { 100, 100, 0, 0 }, 0 },
        { "view with not-a-number", placed(1000, 1000, 1, 10, 10), { 0, NaN, 100, 100 }, 0 },
    };
    for (auto const& c : cases) EXPECT_EQ(viewport_distance_sq(c.placement, c.visible), c.expected) << c.name;
}

}  // namespace
