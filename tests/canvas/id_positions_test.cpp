// The id table a preview pass looks placements up in: every id inserted is
// found at its position, whatever its value and however full the table
// grew, a second entry for an id is refused, and a reset forgets all.
#include "canvas/id_positions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using canvas::IdPositions;

TEST(IdPositions, FindsEveryIdAtItsPositionAsTheTableGrows) {
    struct Case {
        char const* name;
        std::vector<int64_t> ids;
    } cases[] = {
        { "consecutive row ids", {} },
        { "ids far apart and at the ends of the range",
          { 0, -1, 1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t(1) << 40,
            -(int64_t(1) << 33) } },
        { "random ids", {} },
    };
    for (int64_t id = 1; id <= 5000; ++id) cases[0].ids.push_back(id);
    std::mt19937_64 random(11);
    for (int i = 0; i < 5000; ++i) cases[2].ids.push_back(int64_t(random()));

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        IdPositions table;
        table.reset(4);   // too small on purpose: inserting grows it
        for (std::size_t i = 0; i < c.ids.size(); ++i) ASSERT_TRUE(table.insert(c.ids[i], i)) << c.ids[i];
        EXPECT_EQ(table.size(), c.ids.size());
        for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(table.find(c.ids[i]), i) << c.ids[i];
        EXPECT_FALSE(table.find(424242424242).has_value());
    }
}

TEST(IdPositions, RefusesASecondEntryAndForgetsAllOnReset) {
    IdPositions table;
    EXPECT_FALSE(table.find(7).has_value()) << "an empty table answers";
    table.reset(3);
    EXPECT_TRUE(table.insert(7, 0));
    EXPECT_FALSE(table.insert(7, 5));
    EXPECT_EQ(table.find(7), 0u) << "the first position stays";
    EXPECT_EQ(table.size(), 1u);
    table.reset(3);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.find(7).has_value());
    EXPECT_TRUE(table.insert(7, 2));
    EXPECT_EQ(table.find(7), 2u);
}

}  // namespace
