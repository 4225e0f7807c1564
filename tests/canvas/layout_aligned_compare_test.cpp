// The indexed aligned-spot search against the plain one that scores every
// candidate against every neighbour: on random boards, they must choose the
// same rectangle to the bit.

#include "canvas/layout.h"
#include "canvas/layout_spot_proposals.h"
#include "layout_aligned_reference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Equal to the bit, so that two rectangles that are not numbers compare too.
bool same_bits(std::optional<BoardRect> const& a, std::optional<BoardRect> const& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::memcmp(&*a, &*b, sizeof(BoardRect)) == 0;
}

struct Board {
    std::vector<BoardRect> others;
    AlignedSpotQuery query;
};

// Edges on a coarse lattice (steps of 0.25, 0.5 or whole units) so that
// contacts, alignments and ties within the tolerance happen often; boards
// packed in rows or a grid, or scattered; the query near a neighbour.
Board random_board(std::mt19937& rng) {
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    float const step = std::array { 0.25f, 0.5f, 1.0f, 8.0f }[pick(4)];
    auto snap = [&](float v) { return std::round(v / step) * step; };
    float const gap = std::array { 0.0f, 10.0f, 24.0f, 24.5f, 3.75f }[pick(5)];
    int const count = 1 + pick(std::array { 5, 40, 300 }[pick(3)]);
    int const layout = pick(3);
    Board b;
    float x = 0, y = 0, row_height = 0;
    int const per_row = 1 + pick(12);
    for (int i = 0; i < count; ++i) {
        float const w = snap(uniform(4, 300)) + step;
        float const h = pick(3) == 0 ? w : snap(uniform(4, 300)) + step;
        BoardRect r;
        if (layout == 0) {   // rows, one gap apart, tops lined up
            r = { x, y, x + w, y + h };
            x += w + gap + (pick(4) == 0 ? step : 0.0f);
            row_height = std::max(row_height, h);
            if ((i + 1) % per_row == 0) {
                x = 0;
                y += row_height + gap;
                row_height = 0;
            }
        } else if (layout == 1) {   // a grid of equal cells, centred in them
            float const cell = 320;
            float const cx = (i % per_row) * (cell + gap) + cell / 2;
            float const cy = (i / per_row) * (cell + gap) + cell / 2;
            r = { snap(cx - w / 2), snap(cy - h / 2), snap(cx - w / 2) + w, snap(cy - h / 2) + h };
        } else {   // scattered, overlapping one another at times
            float const cx = snap(uniform(-1500, 1500));
            float const cy = snap(uniform(-1500, 1500));
            r = { cx, cy, cx + w, cy + h };
        }
        b.others.push_back(r);
        if (pick(20) == 0) b.others.push_back(r);   // the same rectangle twice
    }
    BoardRect const& near = b.others[pick(static_cast<int>(b.others.size()))];
    float const qw = pick(4) == 0 ? snap(uniform(1000, 5000)) : snap(uniform(2, 400));
    float const qh = pick(4) == 0 ? snap(uniform(1000, 5000)) : snap(uniform(2, 400));
    float const qx = snap(near.max_x + gap + uniform(-60, 60));
    float const qy = snap(near.min_y + uniform(-60, 60));
    b.query.rect = { qx, qy, qx + qw, qy + qh };
    b.query.motion = { std::array { 0.0f, 10.0f, -3.0f, 1.0f }[pick(4)], std::array { 0.0f, 1.0f, 12.0f }[pick(3)] };
    b.query.gap = gap;
    b.query.radius = std::array { 0.0f, 16.0f, 32.0f, 64.0f, 640.0f, 32.0f, 640.0f, 3200.0f }[pick(pick(4) == 0 ? 8 : 7)];
    return b;
}

TEST(FindAlignedSpotIndexed, ChoosesWhatThePlainSearchChooses) {
    std::mt19937 rng(20261217);
    int found = 0;
    for (int round = 0; round < 1000; ++round) {
        Board const b = random_board(rng);
        auto const expected = aligned_reference::find_aligned_spot(b.others, b.query);
        auto const got = canvas::find_aligned_spot(b.others, b.query);
        ASSERT_TRUE(same_bits(got, expected)) << "round " << round << ": " << b.others.size() << " neighbours, radius "
                                 << b.query.radius;
        found += expected.has_value();
    }
    // The boards exercise the choice, not only the empty answer.
    EXPECT_GT(found, 400);
}

// Candidates sorted once for many searches among the same neighbours, as a
// drag does frame by frame: each search chooses what the plain one chooses.
TEST(FindAlignedSpotIndexed, SortedProposalsServeManySearches) {
    std::mt19937 rng(1712);
    for (int round = 0; round < 300; ++round) {
        Board b = random_board(rng);
        canvas::SpotProposals const proposals(b.others, b.query.gap);
        for (int frame = 0; frame < 6; ++frame) {
            auto const expected = aligned_reference::find_aligned_spot(b.others, b.query);
            ASSERT_TRUE(same_bits(canvas::find_aligned_spot(b.others, b.query, &proposals), expected))
                << "round " << round << ", frame " << frame;
            // The group moves on by an odd amount; its size may round differently.
            float const dx = 3.37f * static_cast<float>(frame + 1);
            float const dy = -1.91f * static_cast<float>(frame);
            b.query.rect = { b.query.rect.min_x + dx, b.query.rect.min_y + dy, b.query.rect.max_x + dx,
                             b.query.rect.max_y + dy };
        }
        // Built for another gap, the proposals are not used.
        canvas::SpotProposals const other_gap(b.others, b.query.gap + 1);
        ASSERT_TRUE(same_bits(canvas::find_aligned_spot(b.others, b.query, &other_gap),
                              aligned_reference::find_aligned_spot(b.others, b.query)))
            << "round " << round;
    }
}

TEST(FindAlignedSpotIndexed, ScoresAndCandidateListsMatchThePlainOnes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        Board const b = random_board(rng);
        std::vector<SpotCandidate> values;
        for (auto const& o : b.others)
            for (float v : { o.min_x, o.max_x, o.min_x + 0.5f, o.max_x - 0.25f, o.min_x + 0.75f })
                values.push_back({ v, static_cast<CandidateAxis>(values.size() % 3) });
        auto plain = values;
        aligned_reference::dedup_candidates(plain);
        canvas::dedup_candidates(values);
        ASSERT_EQ(values, plain) << "round " << round;

        // Scores of rectangles the callers keep from an earlier frame.
        for (auto const& o : b.others) {
            BoardRect const r { o.max_x + b.query.gap, o.min_y, o.max_x + b.query.gap + 50, o.min_y + 40 };
            ASSERT_EQ(canvas::score_candidate(r, CandidateAxis::Kept, CandidateAxis::Kept, b.query, b.others,
                                              OWN_SPOT_INDEX),
                      aligned_reference::score_candidate(r, CandidateAxis::Kept, CandidateAxis::Kept, b.query,
                                                         b.others, OWN_SPOT_INDEX))
                << "round " << round;
        }
    }
}

// Values that are not numbers or not finite take the full scan; the answer
// is still the plain one.
TEST(FindAlignedSpotIndexed, NonFiniteInputsMatchThePlainSearch) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    std::vector<BoardRect> const board { { 0, 0, 100, 100 }, { 124, 0, 224, 80 }, { 0, 124, 60, 224 } };
    struct Case {
        char const* name;
        BoardRect extra;
        BoardRect rect;
        float radius;
    } const cases[] = {
        { "neighbour not a number", { nan, 0, 10, 10 }, { 240, 10, 340, 110 }, 64 },
        { "neighbour reaching infinity", { 300, 0, inf, 100 }, { 240, 10, 340, 110 }, 64 },
        { "query not a number", { 500, 500, 600, 600 }, { nan, 10, 340, 110 }, 64 },
        { "infinite radius", { 500, 500, 600, 600 }, { 240, 10, 340, 110 }, inf },
        { "radius not a number", { 500, 500, 600, 600 }, { 240, 10, 340, 110 }, nan },
    };
    for (auto const& c : cases) {
        auto others = board;
        others.push_back(c.extra);
        AlignedSpotQuery const query { c.rect, { 3, 1 }, 24, c.radius };
        EXPECT_TRUE(same_bits(canvas::find_aligned_spot(others, query), aligned_reference::find_aligned_spot(others, query)))
            << c.name;
        canvas::SpotProposals const proposals(others, query.gap);
        EXPECT_TRUE(same_bits(canvas::find_aligned_spot(others, query, &proposals),
                              aligned_reference::find_aligned_spot(others, query)))
            << c.name << ", sorted proposals";
    }
    std::vector<SpotCandidate> values { { nan, CandidateAxis::Aligned }, { 1, CandidateAxis::Beside },
                                        { nan, CandidateAxis::Kept },    { inf, CandidateAxis::Aligned },
                                        { 1.5f, CandidateAxis::Kept },   { inf, CandidateAxis::Beside },
                                        { -inf, CandidateAxis::Kept } };
    auto plain = values;
    aligned_reference::dedup_candidates(plain);
    canvas::dedup_candidates(values);
    EXPECT_EQ(values.size(), plain.size());
    for (size_t i = 0; i < std::min(values.size(), plain.size()); ++i) {
        EXPECT_EQ(values[i].axis, plain[i].axis) << i;
        EXPECT_TRUE(values[i].value == plain[i].value || (std::isnan(values[i].value) && std::isnan(plain[i].value)))
            << i;
    }
}

}  // namespace
