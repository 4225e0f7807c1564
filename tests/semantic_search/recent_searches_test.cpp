// The recent-search list: newest first, each text once, capped.
#include <gtest/gtest.h>

#include "semantic_search/recent_searches.h"

namespace {

// A repeated text is lifted out rather than added twice: 3 entered into 1, 2, 3 with a cap of 3
// gives 3, 1, 2 and loses nothing. A new 4 makes four entries, so the last one falls off. With a
// cap of zero even the new text is dropped.
TEST(RecentSearches, NewestFirstEachOnceCapped) {
    using List = std::vector<std::string>;
    struct Case {
        char const* name;
        List before;
        char const* text;
        // The largest length the returned list may have, counting the new text.
        std::size_t cap;
        List after;
    } const cases[] = {
        { "into an empty list", {}, "red", 8, { "red" } },
        { "a new text goes first", { "blue" }, "red", 8, { "red", "blue" } },
        { "a repeat moves up from the middle", { "a", "red", "b" }, "red", 8, { "red", "a", "b" } },
        { "the first entry stays put", { "red", "a" }, "red", 8, { "red", "a" } },
        { "comparison is exact", { "Red" }, "red", 8, { "red", "Red" } },
        { "the oldest falls off at the cap", { "1", "2", "3" }, "4", 3, { "4", "1", "2" } },
        { "a repeat at the cap drops nothing", { "1", "2", "3" }, "3", 3, { "3", "1", "2" } },
        { "non-ASCII text", { "caf\u00e9" }, "\u732b", 8, { "\u732b", "caf\u00e9" } },
        { "a cap of zero keeps nothing", { "a" }, "b", 0, {} },
    };
    for (auto const& c : cases) EXPECT_EQ(search::with_recent_search(c.before, c.text, c.cap), c.after) << c.name;
}

}  // namespace
