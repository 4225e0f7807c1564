// Free-spot search of imports and pastes, and the distance that orders
// preview loads.

#include "canvas/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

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

// The search written out plainly: every candidate against every rect, the
// bounding box rebuilt for every free candidate.
BoardPoint plain_free_spot(std::vector<BoardLayoutItem> const& items, BoardPoint origin, BoardRect v, float width,
                           float height, float gap) {
    if (items.empty()) return origin;
    auto half = [](float size) { return (size > 0 ? size : 0.0f) / 2; };
    std::vector<RectEntry> rects;
    for (auto const& i : items)
        rects.push_back({ { i.x - half(i.width), i.y - half(i.height), i.x + half(i.width), i.y + half(i.height) }, i.item_id });
    auto key = [](float f) {
        int32_t b = std::bit_cast<int32_t>(f);
        return b ^ static_cast<int32_t>(static_cast<uint32_t>(b >> 31) >> 1);
    };
    std::stable_sort(rects.begin(), rects.end(), [&](RectEntry const& a, RectEntry const& b) {
        if (key(a.rect.min_y) != key(b.rect.min_y)) return key(a.rect.min_y) < key(b.rect.min_y);
        if (key(a.rect.min_x) != key(b.rect.min_x)) return key(a.rect.min_x) < key(b.rect.min_x);
        return a.id < b.id;
    });
    float const fw = width > 0 ? width : 0.0f;
    float const fh = height > 0 ? height : 0.0f;
    bool const proper = v.min_x <= v.max_x && v.min_y <= v.max_y;
    std::optional<BoardPoint> best;
    float bk[3] {};
    auto consider = [&](float x0, float y0) {
        BoardRect c { x0, y0, x0 + fw, y0 + fh };
        for (auto const& r : rects)
            if (c.min_x < r.rect.max_x + gap && c.min_y < r.rect.max_y + gap && c.max_x > r.rect.min_x - gap
                && c.max_y > r.rect.min_y - gap)
                return;
        float cx = (c.min_x + c.max_x) / 2, cy = (c.min_y + c.max_y) / 2;
        float d1 = 0;
        if (proper) {
            float dx = cx - std::min(std::max(cx, v.min_x), v.max_x), dy = cy - std::min(std::max(cy, v.min_y), v.max_y);
            d1 = dx * dx + dy * dy;
        }
        float ox = cx - origin.x, oy = cy - origin.y;
        BoardRect box = c;
        for (auto const& r : rects) {
            box.min_x = std::fmin(box.min_x, r.rect.min_x), box.min_y = std::fmin(box.min_y, r.rect.min_y);
            box.max_x = std::fmax(box.max_x, r.rect.max_x), box.max_y = std::fmax(box.max_y, r.rect.max_y);
        }
        float bw = box.max_x - box.min_x, bh = box.max_y - box.min_y;
        bw = bw > 1 ? bw : 1.0f, bh = bh > 1 ? bh : 1.0f;
        float const k[3] = { d1, ox * ox + oy * oy, std::max(bw, bh) / std::min(bw, bh) };
        bool wins = !best;
        for (int i = 0; best && i < 3; ++i) {
            if (k[i] > bk[i]) break;
            if (bk[i] - k[i] >= 0.001f) {
                wins = true;
                break;
            }
        }
        if (wins) best = BoardPoint { cx, cy }, std::copy(k, k + 3, bk);
    };
    for (auto const& r : rects) {
        consider(r.rect.max_x + gap, r.rect.min_y);
        consider(r.rect.min_x, r.rect.max_y + gap);
    }
    return best.value_or(origin);
}

TEST(FindFreeSpot, SameSpotAsTheSearchWrittenOutPlainly) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> pos(-2000, 2000);
    std::uniform_real_distribution<float> side(0, 300);
    float const odd[] = { NaN, -40, std::numeric_limits<float>::infinity(), 0, 1e-3f };
    for (int round = 0; round < 300; ++round) {
        std::vector<BoardLayoutItem> items;
        int const n = std::uniform_int_distribution<int>(1, 60)(rng);
        for (int i = 0; i < n; ++i) {
            // Mostly a packed grid (many blocked candidates), some at random.
            float x = i % 3 == 0 ? pos(rng) : (i % 8) * 150.0f;
            float y = i % 3 == 0 ? pos(rng) : (i / 8) * 120.0f;
            float w = std::round(side(rng)), h = std::round(side(rng));
            if (round % 10 == 0 && i == 3) w = odd[(round / 10) % 5];
            if (round % 10 == 5 && i == 2) y = odd[(round / 10) % 5];
            items.push_back(item(i + 1, x, y, w, h));
        }
        float const gap = round % 4 == 0 ? 0.0f : (round % 4 == 1 ? 24.0f : (round % 4 == 2 ? -10.0f : 60.0f));
        BoardPoint const origin { pos(rng), pos(rng) };
        BoardRect const view = round % 7 == 0 ? BoardRect { 10, 10, -10, -10 } : BoardRect { -800, -600, 800, 600 };
        float const w = std::round(side(rng)) + 1, h = std::round(side(rng)) + 1;
        auto fast = find_free_spot(items, origin, view, w, h, gap);
        auto plain = plain_free_spot(items, origin, view, w, h, gap);
        EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(plain))
            << "round " << round << ": (" << fast.x << ", " << fast.y << ") vs (" << plain.x << ", " << plain.y << ")";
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
