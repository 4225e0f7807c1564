// Compact packing of groups and the layout of items about to be placed.

#include "canvas/layout.h"
#include "layout_pack_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

BoardLayoutItem sized(int64_t id, float w, float h) { return { id, 0, 0, w, h }; }

std::vector<int64_t> ids_of(std::vector<BoardLayoutItem> const& items) {
    std::vector<int64_t> ids;
    for (auto const& i : items) ids.push_back(i.item_id);
    return ids;
}

TEST(SortSizesForPacking, LongerSideThenAreaThenId) {
    std::vector<BoardLayoutItem> items { sized(3, 50, 50), sized(1, 50, 50), sized(2, 50, 50), sized(4, 60, 10),
                                         sized(5, 10, 60), sized(6, 60, 40),
                                         sized(7, std::numeric_limits<float>::quiet_NaN(), 70) };
    canvas::sort_sizes_for_packing(items);
    // 7: the longer side ignores the missing width (70); 6 before 4 and 5 by
    // area; 4 and 5 tie on both and go by id; equal squares by id.
    EXPECT_EQ(ids_of(items), (std::vector<int64_t> { 7, 6, 4, 5, 1, 2, 3 }));
}

TEST(PackItems, WorkedExamples) {
    struct Case {
        char const* name;
        std::vector<BoardLayoutItem> items;
        float gap;
        canvas::PackedLayout expected;
    };
    Case const cases[] = {
        { "one item", { sized(9, 80, 30) }, 24, { { { 9, 40, 15 } }, 80, 30 } },
        // Widths 124, 175.36 and 248 all give aspect 2.24 and area 22400:
        // the narrowest wins and the pair is stacked.
        { "two squares stack", { sized(1, 100, 100), sized(2, 100, 100) }, 24,
          { { { 1, 50, 50 }, { 2, 50, 174 } }, 100, 224 } },
        // Four squares fill a 2 x 2 block.
        { "four squares", { sized(1, 100, 100), sized(2, 100, 100), sized(3, 100, 100), sized(4, 100, 100) }, 10,
          { { { 1, 50, 50 }, { 2, 160, 50 }, { 3, 50, 160 }, { 4, 160, 160 } }, 210, 210 } },
        // A tall image with two small ones beside it, stacked.
        { "tall and two small", { sized(1, 100, 200), sized(2, 90, 90), sized(3, 90, 90) }, 20,
          { { { 1, 50, 100 }, { 2, 165, 45 }, { 3, 165, 155 } }, 210, 200 } },
        { "no gap", { sized(1, 100, 50), sized(2, 100, 50) }, 0, { { { 1, 50, 25 }, { 2, 50, 75 } }, 100, 100 } },
    };
    for (auto const& c : cases) {
        auto layout = canvas::pack_items(c.items, c.gap);
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(*layout, c.expected) << c.name << ": block " << layout->width << " x " << layout->height;
    }
    EXPECT_EQ(canvas::pack_items({}, 24), std::nullopt);
}

TEST(PackItems, WidthsCloserThanHalfAUnitAreTriedOnce) {
    // The square's side (about 247.97) and the row of both (248) differ by
    // less than 0.5, so 248 is never tried. At 248 the two would sit side
    // by side in a nearly square block; at 247.97 they do not fit and stack.
    std::vector<BoardLayoutItem> items { sized(1, 100, 223.95f), sized(2, 100, 223.95f) };
    auto layout = canvas::pack_items(items, 24);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->positions.size(), 2u);
    EXPECT_EQ(layout->positions[1].x, 50.0f);
    EXPECT_EQ(layout->width, 100.0f);
}

// Checks a layout against the rules every packing must keep: every item
// once, in input order, inside the block, at least the gap apart, and the
// block tight around the items.
void expect_valid_packing(std::vector<BoardLayoutItem> const& items, float gap, canvas::PackedLayout const& layout,
                          std::string const& label) {
    ASSERT_EQ(layout.positions.size(), items.size()) << label;
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (size_t i = 0; i < items.size(); ++i) {
        auto const& p = layout.positions[i];
        EXPECT_EQ(p.item_id, items[i].item_id) << label;
        BoardRect a { p.x - items[i].width / 2, p.y - items[i].height / 2, p.x + items[i].width / 2,
                      p.y + items[i].height / 2 };
        min_x = std::min(min_x, a.min_x), min_y = std::min(min_y, a.min_y);
        max_x = std::max(max_x, a.max_x), max_y = std::max(max_y, a.max_y);
        for (size_t j = 0; j < i; ++j) {
            auto const& q = layout.positions[j];
            BoardRect b { q.x - items[j].width / 2, q.y - items[j].height / 2, q.x + items[j].width / 2,
                          q.y + items[j].height / 2 };
            EXPECT_FALSE(canvas::collides(a, b, gap - 0.01f)) << label << ": items " << i << " and " << j;
        }
    }
    EXPECT_NEAR(min_x, 0, 0.01) << label;
    EXPECT_NEAR(min_y, 0, 0.01) << label;
    EXPECT_NEAR(max_x, layout.width, 0.01) << label;
    EXPECT_NEAR(max_y, layout.height, 0.01) << label;
}

TEST(PackItems, RandomGroupsNeverOverlap) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> side(10, 400);
    std::uniform_int_distribution<int> count(2, 40);
    for (int round = 0; round < 60; ++round) {
        std::vector<BoardLayoutItem> items;
        int n = count(rng);
        for (int i = 0; i < n; ++i) items.push_back(sized(i + 1, std::round(side(rng)), std::round(side(rng))));
        canvas::sort_sizes_for_packing(items);
        float gap = round % 3 == 0 ? 0.0f : 24.0f;
        auto layout = canvas::pack_items(items, gap);
        ASSERT_TRUE(layout) << round;
        expect_valid_packing(items, gap, *layout, "round " + std::to_string(round));
    }
}

TEST(PackItems, SameLayoutAsComparingEveryPairOfFreeRectangles) {
    // The packer looks again only at free rectangles that changed; the
    // plain packer compares every pair on every pass. Sizes on a coarse grid
    // make edges line up often, so merges and containment happen a lot.
    std::mt19937 rng(4321);
    for (int round = 0; round < 150; ++round) {
        int const n = std::uniform_int_distribution<int>(1, round < 100 ? 14 : 40)(rng);
        bool const coarse = round % 2 == 0;
        std::uniform_int_distribution<int> steps(1, 8);
        std::uniform_real_distribution<float> fine(5, 300);
        std::vector<BoardLayoutItem> items;
        for (int i = 0; i < n; ++i) {
            float w = coarse ? steps(rng) * 50.0f : fine(rng);
            float h = coarse ? steps(rng) * 50.0f : fine(rng);
            items.push_back(sized(i + 1, w, h));
        }
        canvas::sort_sizes_for_packing(items);
        float const gap = round % 3 == 0 ? 0.0f : (round % 3 == 1 ? 24.0f : 7.5f);
        auto fast = canvas::pack_items(items, gap);
        auto plain = pack_reference::reference_pack_items(items, gap);
        ASSERT_EQ(fast.has_value(), plain.has_value()) << round;
        if (fast) {
            EXPECT_EQ(*fast, *plain) << "round " << round << ", " << n << " items";
        }
    }
}

TEST(PackItems, LargeGroupsMatchThePlainPacker) {
    // Groups large enough to be packed on several threads and to give up
    // widths that cannot win, including a negative gap (where giving up is
    // off) and squares of one size, whose free space merges in long runs.
    struct Case {
        char const* name;
        int count;
        float gap;
        int kind;  // 0: sides 80..400, 1: on a 50 grid, 2: all 100 x 100
    };
    Case const cases[] = {
        { "mixed, gap 24", 90, 24, 0 },  { "grid, no gap", 70, 0, 1 },     { "grid, gap 7.5", 60, 7.5f, 1 },
        { "squares, gap 24", 64, 24, 2 }, { "mixed, negative gap", 50, -4, 0 }, { "mixed, no gap", 120, 0, 0 },
    };
    std::mt19937 rng(99);
    for (auto const& c : cases) {
        std::uniform_real_distribution<float> side(80, 400);
        std::uniform_int_distribution<int> steps(1, 8);
        std::vector<BoardLayoutItem> items;
        for (int i = 0; i < c.count; ++i) {
            float w = c.kind == 0 ? std::round(side(rng)) : c.kind == 1 ? steps(rng) * 50.0f : 100.0f;
            float h = c.kind == 0 ? std::round(side(rng)) : c.kind == 1 ? steps(rng) * 50.0f : 100.0f;
            items.push_back(sized(i + 1, w, h));
        }
        canvas::sort_sizes_for_packing(items);
        auto plain = pack_reference::reference_pack_items(items, c.gap);
        ASSERT_TRUE(plain) << c.name;
        // Twice, so that a result depending on which thread finished first
        // would show.
        for (int run = 0; run < 2; ++run) {
            auto fast = canvas::pack_items(items, c.gap);
            ASSERT_TRUE(fast) << c.name;
            EXPECT_EQ(*fast, *plain) << c.name << ", run " << run;
        }
    }
}

TEST(LayoutNewItems, CentresTheBlockOnTheTargetLargestFirst) {
    std::vector<canvas::ItemSize> const none;
    EXPECT_TRUE(canvas::layout_new_items(none, 24, { 5, 5 }).empty());

    std::vector<canvas::ItemSize> const one { { 30, 40 } };
    EXPECT_EQ(canvas::layout_new_items(one, 24, { 5, 6 }), (std::vector<CentredRect> { { 5, 6, 30, 40 } }));

    // The larger square is placed first; the pair stacks into 100 x 174
    // around (0, 0).
    std::vector<canvas::ItemSize> const two { { 50, 50 }, { 100, 100 } };
    EXPECT_EQ(canvas::layout_new_items(two, 24, { 0, 0 }),
              (std::vector<CentredRect> { { 0, -37, 100, 100 }, { -25, 62, 50, 50 } }));
}

}  // namespace
