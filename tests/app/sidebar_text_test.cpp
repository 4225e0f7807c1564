/*
 * Compares the short texts of the sidebar with tables of inputs and expected results. Key chords
 * and the cutting of long text are checked alone first, then together in the chip: a name of 29
 * characters keeps 25, gets three dots, and is followed by two spaces and the chord.
 */
#include "app/sidebar_chip.h"
#include "app/sidebar_text.h"

#include <gtest/gtest.h>

namespace {

// A plus without spaces parts two keys and empty parts are dropped, so "+A+" gives "A". A plus
// between spaces stays, and modifier signs are split off without one.
TEST(KeyChordText, FormatsKeyTexts) {
    struct Case {
        char const* input;
        char const* expected;
    } const cases[] = {
        { "Ctrl+C", "Ctrl C" },
        { "Ctrl+Shift+L", "Ctrl Shift L" },
        { "Ctrl+.", "Ctrl ." },
        { "C + Drag", "C + Drag" },
        { "T + Click/Drag", "T + Click/Drag" },
        { "Space", "Space" },
        { "Delete", "Delete" },
        { "+++", "" },
        { "Ctrl++", "Ctrl" },
        { "+A+", "A" },
        { "", "" },
        { "\u21E7\u2318L", "\u21E7 \u2318 L" },
        { "\u2303\u2325X", "\u2303 \u2325 X" },
        { "A\u21B5", "A\u21B5" },  // return is no modifier
        { "AB", "AB" },
    };
    for (auto const& c : cases) EXPECT_EQ(sidebar::key_chord_text(c.input), c.expected) << c.input;
}

// The dots count towards the limit, so 28 leaves 25 characters of text, but they stay whole even
// at a limit of 0.
TEST(TruncateWithEllipsis, CountsCharactersNotBytes) {
    std::string accented;
    for (int i = 0; i < 30; ++i) accented += "\u00E9";
    std::string accented_25;
    for (int i = 0; i < 25; ++i) accented_25 += "\u00E9";
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    } const cases[] = {
        { std::string(28, 'a'), 28, std::string(28, 'a') },
        { std::string(29, 'a'), 28, std::string(25, 'a') + "..." },
        { accented, 28, accented_25 + "..." },
        { "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 4, "\U0001F600..." },
        { "abcd", 3, "..." },
        { "abcd", 0, "..." },
        { "abc", 3, "abc" },
        { "", 0, "" },
    };
    for (auto const& c : cases) EXPECT_EQ(sidebar::truncate_with_ellipsis(c.text, c.n), c.expected) << c.text;
}

TEST(SidebarChip, JoinsNameAndKeys) {
    EXPECT_EQ(app::sidebar_chip_text("My Board"), "My Board  Ctrl B");
    EXPECT_EQ(app::sidebar_chip_text(std::string(29, 'x')), std::string(25, 'x') + "...  Ctrl B");
}

}  // namespace
