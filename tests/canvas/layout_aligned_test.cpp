// Aligned-spot search: placing a rectangle edge to edge with, or lined up
// with, its neighbours.

#include "canvas/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

BoardRect around(float cx, float cy, float w, float h) { return { cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2 }; }

BoardPoint centre(BoardRect const& r) { return { (r.min_x + r.max_x) * 0.5f, (r.min_y + r.max_y) * 0.5f }; }

// The one neighbour of the worked examples: [0, 100] x [0, 100].
BoardLayoutItem const SQUARE { 7, 50, 50, 100, 100 };

TEST(PlaceWithoutOverlap, EmptyListKeepsTheSpotAndRecordsIt) {
    std::vector<BoardLayoutItem> items;
    EXPECT_EQ(canvas::place_without_overlap(items, 10, 20, 100, 50, 24, 32), (BoardPoint { 10, 20 }));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (BoardLayoutItem { -1, 10, 20, 100, 50 }));
    // The recorded rectangle is now occupied: the same request moves off it.
    auto second = canvas::place_without_overlap(items, 10, 20, 100, 50, 24, 32);
    EXPECT_NE(second, (BoardPoint { 10, 20 }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].item_id, -2);
    BoardRect a = around(items[0].x, items[0].y, 100, 50);
    BoardRect b = around(items[1].x, items[1].y, 100, 50);
    EXPECT_FALSE(canvas::collides(a, b, 24));
}

TEST(PlaceWithoutOverlap, WorkedExamples) {
    struct Case {
        char const* name;
        float x, y, w, h, gap, radius;
        BoardPoint expected;
    } const cases[] = {
        // Free, but one gap right of the square is within reach: snaps there
        // with y unchanged. (174, 50) touches longer but lies farther away.
        { "free spot snaps beside", 180, 60, 100, 100, 24, 32, { 174, 60 } },
        // Blocked: the radius grows to 134; below (60, 174) is as far and
        // touches as long, and the right spot was generated first.
        { "blocked spot moves beside", 60, 60, 100, 100, 24, 32, { 174, 60 } },
        // Blocked with no radius at all still reaches every side.
        { "blocked with zero radius", 60, 60, 100, 100, 24, 0, { 174, 60 } },
        { "blocked with not-a-number radius", 60, 60, 100, 100, 24, std::numeric_limits<float>::quiet_NaN(),
          { 174, 60 } },
        // Nothing within the radius: stays.
        { "far away stays", 600, 600, 100, 100, 24, 32, { 600, 600 } },
        // The beside spot (174) is beyond reach; lining up with the square's
        // top edge 10 units up is not.
        { "free spot lines up", 190, 60, 100, 100, 24, 15, { 190, 50 } },
    };
    for (auto const& c : cases) {
        std::vector<BoardLayoutItem> items { SQUARE };
        auto spot = canvas::place_without_overlap(items, c.x, c.y, c.w, c.h, c.gap, c.radius);
        EXPECT_EQ(spot, c.expected) << c.name << ": got (" << spot.x << ", " << spot.y << ")";
        ASSERT_EQ(items.size(), 2u) << c.name;
        EXPECT_EQ(items[1], (BoardLayoutItem { -2, spot.x, spot.y, c.w, c.h })) << c.name;
    }
}

TEST(PlaceWithoutOverlap, KeepsTheRequestWhenEveryCandidateCollides) {
    // The request sits on the square; every side and corner position is
    // taken by another image, so it stays although it overlaps.
    std::vector<BoardLayoutItem> items { SQUARE };
    int64_t id = 8;
    for (float dx : { -124.0f, 0.0f, 124.0f })
        for (float dy : { -124.0f, 0.0f, 124.0f })
            if (dx != 0 || dy != 0) items.push_back({ id++, 50 + dx, 50 + dy, 100, 100 });
    EXPECT_EQ(canvas::place_without_overlap(items, 50, 50, 100, 100, 24, 32), (BoardPoint { 50, 50 }));
}

TEST(FindAlignedSpot, NoNeighboursNoSpot) {
    EXPECT_EQ(canvas::find_aligned_spot({}, { around(0, 0, 10, 10), {}, 24, 100 }), std::nullopt);
}

TEST(FindAlignedSpot, MotionAcrossABesideSpotRanksItLast) {
    // Blocked request at (60, 60): the spots right of (174, 60) and below
    // (60, 174) the square tie on everything but the motion. Only a clearly
    // vertical motion (|dx| x 1.2 < |dy|) prefers the spot below.
    std::vector<BoardRect> const others { around(50, 50, 100, 100) };
    struct Case {
        BoardPoint motion;
        BoardPoint expected;
    } const cases[] = {
        { { 0, 0 }, { 174, 60 } },      { { 10, 1 }, { 174, 60 } },    { { 1, 1 }, { 174, 60 } },
        { { 1, 10 }, { 60, 174 } },     { { -1, -10 }, { 60, 174 } },  { { 8.4f, 10 }, { 174, 60 } },
        { { 8.3f, 10 }, { 60, 174 } },
    };
    for (auto const& c : cases) {
        auto spot = canvas::find_aligned_spot(others, { around(60, 60, 100, 100), c.motion, 24, 134 });
        ASSERT_TRUE(spot) << c.motion.x << "," << c.motion.y;
        EXPECT_EQ(centre(*spot), c.expected) << "motion " << c.motion.x << "," << c.motion.y;
    }
}

TEST(FindAlignedSpot, CornerBetweenTwoNeighboursBeatsASingleContact) {
    // An L of two images; the request near the inside corner lands in it,
    // one gap from both, although a plain side spot is nearer.
    std::vector<BoardRect> const others { { 0, 0, 100, 100 }, { 124, -124, 224, -24 } };
    auto spot = canvas::find_aligned_spot(others, { around(180, 40, 100, 100), {}, 24, 60 });
    ASSERT_TRUE(spot);
    EXPECT_EQ(*spot, (BoardRect { 124, 0, 224, 100 }));
    auto score = canvas::score_candidate(*spot, CandidateAxis::Kept, CandidateAxis::Kept,
                                         { around(180, 40, 100, 100), {}, 24, 60 }, others, OWN_SPOT_INDEX);
    ASSERT_TRUE(score);
    EXPECT_EQ(score->spot_tier, SpotTier::Corner);
    EXPECT_EQ(score->contact_axes, 2);
    EXPECT_EQ(score->contact_length, 200.0f);
}

TEST(FindAlignedSpot, LargerAlignmentAmountWinsAmongEqualSpots) {
    // Two spots 10 units left and right of the request, each lined up by its
    // centre with one far neighbour: the narrow one (10 wide) is generated
    // first, the wide one (80 wide) later. The amount of an alignment is the
    // extent the two share across the line, so the wide neighbour wins.
    std::vector<BoardRect> const others { { 5, 300, 15, 400 }, { -50, -400, 30, -300 } };
    auto spot = canvas::find_aligned_spot(others, { around(0, 0, 100, 100), {}, 24, 32 });
    ASSERT_TRUE(spot);
    EXPECT_EQ(centre(*spot), (BoardPoint { -10, 0 }));
}

TEST(FindAlignedSpot, LongerContactWinsWhenDistancesDifferByHalfAUnitOrLess) {
    // Between a short image on the left and a tall one on the right: the
    // spot right of the short one (first, 10 away, 40 of contact) and the
    // spot left of the tall one (10.02 away, 100 of contact) are squared
    // distances 100 and 100.4 from the request: within 0.5, so the longer
    // contact decides.
    std::vector<BoardRect> const others { { 0, 0, 100, 40 }, { 268.02f, 0, 368.02f, 100 } };
    auto spot = canvas::find_aligned_spot(others, { around(184, 50, 100, 100), {}, 24, 32 });
    ASSERT_TRUE(spot);
    EXPECT_NEAR(centre(*spot).x, 194.02f, 1e-3);
    EXPECT_EQ(centre(*spot).y, 50.0f);
    // One unit farther on the right and distance decides: squared distances
    // 100 and 121.
    std::vector<BoardRect> const farther { { 0, 0, 100, 40 }, { 269, 0, 369, 100 } };
    spot = canvas::find_aligned_spot(farther, { around(184, 50, 100, 100), {}, 24, 32 });
    ASSERT_TRUE(spot);
    EXPECT_EQ(centre(*spot), (BoardPoint { 174, 50 }));
}

TEST(DedupCandidates, FirstOfNearValuesKeepsItsAxis) {
    std::vector<SpotCandidate> c { { 10, CandidateAxis::Beside }, { 10.5f, CandidateAxis::Aligned },
                                   { 11, CandidateAxis::Aligned }, { 9.6f, CandidateAxis::Kept },
                                   { 10.6f, CandidateAxis::Beside } };
    canvas::dedup_candidates(c);
    EXPECT_EQ(c, (std::vector<SpotCandidate> { { 10, CandidateAxis::Beside }, { 11, CandidateAxis::Aligned } }));
}

TEST(ScoreCandidate, ContactAlignmentAndRejection) {
    std::vector<BoardRect> const square { { 0, 0, 100, 100 } };
    AlignedSpotQuery const wide_query { around(500, 500, 100, 100), {}, 24, 10000 };
    struct Case {
        char const* name;
        BoardRect candidate;
        std::vector<BoardRect> others;
        std::optional<SpotTier> tier;   // none: rejected
        float contact_length;
        float alignment_sum;
        size_t related_count;
    };
    Case const cases[] = {
        { "side by side", { 124, 0, 224, 100 }, square, SpotTier::Touching, 100, 100, 1 },
        { "stacked below", { 20, 124, 120, 224 }, square, SpotTier::Touching, 80, 0, 1 },
        // A shared edge of 0.5 is no contact, 0.6 is.
        { "shared edge 0.5", { 124, 99.5f, 224, 199.5f }, square, std::nullopt, 0, 0, 0 },
        { "shared edge 0.6", { 124, 99.4f, 224, 199.4f }, square, SpotTier::Touching, 0.6f, 0, 1 },
        // Lined up without touching: tops and bottoms match far to the right.
        { "aligned row", { 500, 0, 600, 100 }, square, SpotTier::Aligned, 0, 100, 1 },
        // Left edges line up; the column they share is 30 wide.
        { "aligned column", { 0, 300, 30, 340 }, square, SpotTier::Aligned, 0, 30, 1 },
        // Centres line up but the neighbour is a line of no width: nothing
        // is shared, so the alignment does not count.
        { "aligned with a sliver", { 0, 300, 100, 400 }, { { 50, 0, 50, 100 } }, std::nullopt, 0, 0, 0 },
        { "nothing in common", { 300, 300, 400, 400 }, square, std::nullopt, 0, 0, 0 },
        { "overlapping", { 110, 0, 210, 100 }, square, std::nullopt, 0, 0, 0 },
        { "no neighbours", { 124, 0, 224, 100 }, {}, std::nullopt, 0, 0, 0 },
    };
    for (auto const& c : cases) {
        auto score = canvas::score_candidate(c.candidate, CandidateAxis::Kept, CandidateAxis::Kept, wide_query, c.others, 3);
        ASSERT_EQ(score.has_value(), c.tier.has_value()) << c.name;
        if (!score) continue;
        EXPECT_EQ(score->spot_tier, *c.tier) << c.name;
        EXPECT_NEAR(score->contact_length, c.contact_length, 1e-3) << c.name;
        EXPECT_NEAR(score->alignment_sum, c.alignment_sum, 1e-3) << c.name;
        EXPECT_EQ(score->related_count, c.related_count) << c.name;
        EXPECT_EQ(score->index, 3u) << c.name;
    }
}

TEST(ScoreCandidate, OutsideTheRadiusIsRejected) {
    std::vector<BoardRect> const square { { 0, 0, 100, 100 } };
    BoardRect const beside { 124, 0, 224, 100 };
    // Centres (174, 50) and (174, 80) are 30 apart.
    EXPECT_TRUE(canvas::score_candidate(beside, CandidateAxis::Beside, CandidateAxis::Kept,
                                        { around(174, 80, 100, 100), {}, 24, 30 }, square, 0));
    EXPECT_FALSE(canvas::score_candidate(beside, CandidateAxis::Beside, CandidateAxis::Kept,
                                         { around(174, 80, 100, 100), {}, 24, 29.9f }, square, 0));
}

TEST(SortRectsByPosition, TopThenLeftThenIdInTotalOrder) {
    std::vector<RectEntry> entries {
        { { 5, 0.0f, 6, 1 }, 4 }, { { 5, -0.0f, 6, 1 }, 9 }, { { 1, 3, 2, 4 }, 2 },
        { { 1, 3, 2, 4 }, 1 },    { { 0, 3, 1, 4 }, 8 },     { { 0, -std::numeric_limits<float>::infinity(), 1, 1 }, 5 },
    };
    canvas::sort_rects_by_position(entries);
    std::vector<int64_t> ids;
    for (auto const& e : entries) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<int64_t> { 5, 9, 4, 8, 1, 2 }));
}

}  // namespace
