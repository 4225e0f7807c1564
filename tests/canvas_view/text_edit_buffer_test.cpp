// The textbox editor's text, caret and selection over the real DM Sans
// layout: the caret must stand exactly where the painter puts the glyphs,
// and moves must follow wrapped rows as well as line breaks.
#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/text_edit_buffer.h"
#include "font_fixture.h"

#include <gtest/gtest.h>

namespace {

using render::EditKey;
using render::TextEditBuffer;

// Size M at zoom 1 (20 points), wrapped at `wrap` points.
render::CaretLayouter layouter(float wrap = 200.0f) {
    // The lambda keeps its own copy of the wrap width, because the buffer goes on calling it after
    // this function has returned.
    return [wrap](std::string const& utf8) {
        auto layout = render::layout_annotation_text(dm_sans(), utf8, TextSize::M, AnnotationColor::Default, wrap, 1.0f);
        // The caret rows are built from the same string as the layout. Offsets in the rows index
        // that string, so the two must never come from different texts.
        return render::CaretLayout { render::caret_rows(dm_sans(), utf8, *layout), layout->line_height };
    };
}

// A buffer that can already measure its text: the layouter goes in before the text does. After
// `reset` the caret stands at the end of the text, which the tests below count on when they type
// or press Left straight away.
struct Editor {
    explicit Editor(std::string_view text, float wrap = 200.0f) {
        buffer.set_layouter(layouter(wrap));
        buffer.reset(text);
    }
    TextEditBuffer buffer;
};

// Row height at zoom 1 for the size `layouter` uses, so row r has its top at r times this value.
float line_height() { return dm_sans().line_height(render::text_size(TextSize::M)); }

}  // namespace

// Every caret stop between two characters lies on the left edge the layout
// gave the following glyph, on the glyph's own row.
TEST(CaretRows, StopsSitOnThePaintedGlyphs) {
    for (float wrap : { 60.0f, 120.0f, 400.0f }) {
        std::string const text = "Hello wrapped world\nof text boxes";
        auto const layout =
            render::layout_annotation_text(dm_sans(), text, TextSize::M, AnnotationColor::Default, wrap, 1.0f);
        auto const rows = render::caret_rows(dm_sans(), text, *layout);
        ASSERT_EQ(rows.size(), layout->rows.size()) << wrap;
        // Counts through the layout's flat glyph list and therefore runs on from row to row.
        // Blanks and line breaks have no glyph there, so they are skipped without advancing it.
        std::size_t glyph = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // A row of n characters has n + 1 stops. The last one stands behind the final
            // character and has no glyph to compare with.
            for (std::size_t i = 0; i + 1 < rows[r].stops.size(); ++i) {
                // Character offsets serve as byte offsets here only because the text is plain
                // ASCII.
                char const c = text[rows[r].first + i];
                if (c == ' ' || c == '\n') continue;
                ASSERT_LT(glyph, layout->glyphs.size());
                EXPECT_FLOAT_EQ(rows[r].stops[i], layout->glyphs[glyph].x) << "wrap " << wrap << " row " << r;
                // Taking r row heights off a glyph's baseline must give the first glyph's
                // baseline, which proves that the glyph was painted on row r.
                EXPECT_FLOAT_EQ(layout->glyphs[glyph].baseline_y - float(r) * layout->line_height,
                                layout->glyphs[0].baseline_y);
                ++glyph;
            }
        }
        EXPECT_EQ(glyph, layout->glyphs.size());
        // The rows hold every character exactly once.
        std::size_t characters = 0;
        // One stop fewer than the row has is its number of characters, with line breaks and the
        // blanks at a wrap included. A character lost or counted twice at a row's end would change
        // the sum.
        for (auto const& row : rows) characters += row.stops.size() - 1;
        EXPECT_EQ(characters, text.size());
    }
}

TEST(CaretRows, EmptyTextAndFinalLineBreakHaveARowForTheCaret) {
    struct Case {
        std::string text;
        std::size_t rows;
        std::size_t last_first;
    };
    // In "ab\n" the first row holds characters 0 to 2, break included, so the empty last row
    // starts at 3, the text's length. "\n\n" gives rows starting at 0, 1 and 2.
    for (Case const& c : { Case { "", 1, 0 }, Case { "ab\n", 2, 3 }, Case { "\n\n", 3, 2 } }) {
        auto const layout =
            render::layout_annotation_text(dm_sans(), c.text, TextSize::M, AnnotationColor::Default, 200, 1.0f);
        auto const rows = render::caret_rows(dm_sans(), c.text, *layout);
        ASSERT_EQ(rows.size(), c.rows) << c.text;
        EXPECT_EQ(rows.back().first, c.last_first);
        EXPECT_EQ(rows.back().stops, std::vector<float> { 0.0f });
    }
}

TEST(TextEditBuffer, TypingEditsAtTheCaretAndKeysMoveIt) {
    // One step types first, then presses the key, and the text and cursor are compared after both.
    // That is how the undo case types "c" and takes it back in a single step.
    struct Step {
        std::string_view typed;   // typed before the key, if any
        std::optional<EditKey> key;
        bool shift;
        std::string text;
        std::size_t cursor;
    };
    struct Case {
        char const* name;
        std::string start;
        std::vector<Step> steps;
    };
    // Each expected cursor is a character offset. In the shift case the caret goes from 5 to 3 and
    // selects "lo"; typing "p!" replaces it, giving "help!" with the caret at 5. Typed tabs are
    // dropped with the other control characters, whereas pasted ones are kept, as the clipboard
    // test shows.
    Case const cases[] = {
        { "type at the end", "ab", { { "cd", {}, false, "abcd", 4 } } },
        { "left then type", "abc", { { "", EditKey::Left, false, "abc", 2 }, { "X", {}, false, "abXc", 3 } } },
        { "backspace and delete", "abcd",
          { { "", EditKey::Backspace, false, "abc", 3 }, { "", EditKey::TextStart, false, "abc", 0 },
            { "", EditKey::Delete, false, "bc", 0 } } },
        { "shift selects and typing replaces", "hello",
          { { "", EditKey::Left, true, "hello", 4 }, { "", EditKey::Left, true, "hello", 3 },
            { "p!", {}, false, "help!", 5 } } },
        { "word moves stop at blanks", "one two three",
          { { "", EditKey::WordLeft, false, "one two three", 8 }, { "", EditKey::WordLeft, false, "one two three", 4 } } },
        { "undo and redo", "ab",
          { { "c", EditKey::Undo, false, "ab", 2 }, { "", EditKey::Redo, false, "abc", 3 } } },
        { "line break from Enter text", "ab", { { "\r", {}, false, "ab\n", 3 } } },
        { "control characters are dropped", "", { { "a\x01\tb\x7f", {}, false, "ab", 2 } } },
    };
    for (Case const& c : cases) {
        // A fresh editor for each case, but one for all its steps: selection and undo history must
        // carry over from step to step.
        Editor e(c.start);
        for (Step const& step : c.steps) {
            if (!step.typed.empty()) e.buffer.type_utf8(step.typed);
            if (step.key) e.buffer.key(*step.key, step.shift);
            EXPECT_EQ(e.buffer.utf8(), step.text) << c.name;
            EXPECT_EQ(e.buffer.cursor(), step.cursor) << c.name;
        }
    }
}

// Wrapped rows have no line break at their end; the caret still moves row
// by row, Home and End stay on the row, and Down keeps its column.
TEST(TextEditBuffer, VerticalMovesFollowWrappedRows) {
    Editor e("alpha beta gamma delta", 90.0f);
    // The yardstick for the moves below. Text and width must equal those given to the editor, or
    // the row starts would not match.
    auto const rows = render::caret_rows(
        dm_sans(), "alpha beta gamma delta",
        *render::layout_annotation_text(dm_sans(), "alpha beta gamma delta", TextSize::M, AnnotationColor::Default, 90, 1));
    // Has to be an ASSERT, since `rows[1]` and `rows[2]` are read further down.
    ASSERT_GE(rows.size(), 3u) << "the text must wrap into three rows or more";
    e.buffer.key(EditKey::TextStart, false);
    e.buffer.key(EditKey::Right, false);
    e.buffer.key(EditKey::Right, false);   // after "al"
    float const column = e.buffer.caret_place().x;
    e.buffer.key(EditKey::Down, false);
    EXPECT_FLOAT_EQ(e.buffer.caret_place().top, line_height());
    // Glyph widths differ, so the stops of two rows rarely line up. The caret takes a stop near
    // the old column, hence the tolerance of 8 points.
    EXPECT_NEAR(e.buffer.caret_place().x, column, 8.0f);
    EXPECT_GE(e.buffer.cursor(), rows[1].first);
    // The offset `rows[2].first` already belongs to the third row, so the upper bound is
    // exclusive.
    EXPECT_LT(e.buffer.cursor(), rows[2].first);
    e.buffer.key(EditKey::LineEnd, false);
    EXPECT_EQ(e.buffer.cursor(), rows[2].first - 1) << "End stops before the row's wrapped blank";
    EXPECT_FLOAT_EQ(e.buffer.caret_place().top, line_height());
    e.buffer.key(EditKey::LineStart, false);
    EXPECT_EQ(e.buffer.cursor(), rows[1].first);
    e.buffer.key(EditKey::Up, true);
    EXPECT_EQ(e.buffer.caret_place().top, 0.0f);
    // The selection ends where row 1 starts, so its last character is the blank at which row 0
    // wrapped.
    EXPECT_EQ(e.buffer.selected_utf8().back(), ' ');
    // Down on the last row stays there.
    e.buffer.key(EditKey::TextEnd, false);
    std::size_t const end = e.buffer.cursor();
    e.buffer.key(EditKey::Down, false);
    EXPECT_EQ(e.buffer.cursor(), end);
}

TEST(TextEditBuffer, ClicksLandOnTheNearestStopOfTheRowUnderThePointer) {
    std::string const text = "alpha beta gamma";
    Editor e(text, 90.0f);
    auto const rows = render::caret_rows(
        dm_sans(), text, *render::layout_annotation_text(dm_sans(), text, TextSize::M, AnnotationColor::Default, 90, 1));
    ASSERT_GE(rows.size(), 2u);
    float const h = line_height();
    struct Case {
        Point at;
        std::size_t cursor;
    };
    float const mid_first_row = (rows[0].stops[1] + rows[0].stops[2]) / 2.0f - 0.5f;   // nearer stop 1
    // Half a row height aims at the middle of row 0, one and a half at the middle of row 1. Points
    // outside the text are pulled to the nearest row and stop: (-20, -20) gives offset 0, and a
    // point 40 rows down gives the end of the text.
    Case const cases[] = {
        { { -20, -20 }, 0 },
        { { mid_first_row, h * 0.5f }, 1 },
        { { 1000, h * 0.5f }, rows[1].first - 1 },   // past the end of a wrapped row: before its blank
        { { 0, h * 1.5f }, rows[1].first },
        { { 1000, h * 40 }, text.size() },
    };
    for (Case const& c : cases) {
        e.buffer.click(c.at);
        EXPECT_EQ(e.buffer.cursor(), c.cursor) << c.at.x << ", " << c.at.y;
    }
    e.buffer.click({ 0, h * 0.5f });
    // The click set the fixed end at offset 0; the drag moves only the other end, to the right of
    // row 1. The selection then touches two rows and yields one rectangle for each, the second
    // starting one row height down.
    e.buffer.drag({ 1000, h * 1.5f });
    EXPECT_EQ(e.buffer.selection_begin(), 0u);
    auto const rects = e.buffer.selection_rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[1].min_y, h);
    // Stop 2 lies inside "alpha". Selecting the word replaces the dragged selection and leaves out
    // the blank behind it.
    e.buffer.select_word_at({ rows[0].stops[2], h * 0.5f });
    EXPECT_EQ(e.buffer.selected_utf8(), "alpha");
}

TEST(TextEditBuffer, ClipboardAndCharactersBeyondSixteenBits) {
    Editor e("a\U0001F600b");
    // The emoji takes four bytes in UTF-8 and two units in UTF-16, yet counts as one character.
    // One Left and one Backspace therefore remove it whole.
    EXPECT_EQ(e.buffer.length(), 3u);
    e.buffer.key(EditKey::Left, false);
    e.buffer.key(EditKey::Backspace, false);
    EXPECT_EQ(e.buffer.utf8(), "ab");
    e.buffer.key(EditKey::Undo, false);
    EXPECT_EQ(e.buffer.utf8(), "a\U0001F600b") << "undo gives the same character back";

    e.buffer.select_all();
    EXPECT_EQ(e.buffer.selected_utf8(), "a\U0001F600b");
    EXPECT_TRUE(e.buffer.cut());
    EXPECT_EQ(e.buffer.utf8(), "");
    // The pair \r\n becomes a single line break, not two.
    EXPECT_TRUE(e.buffer.paste("one\r\ntwo\tthree"));
    EXPECT_EQ(e.buffer.utf8(), "one\ntwo\tthree");
    // Undo takes back the paste alone. The cut before it is a step of its own, so the text is
    // empty and not the emoji string again.
    e.buffer.key(EditKey::Undo, false);
    EXPECT_EQ(e.buffer.utf8(), "") << "a paste is one undo step";
    EXPECT_FALSE(e.buffer.paste(""));
    // A broken sequence is read as one U+FFFD and written back as one.
    e.buffer.reset("x\xFFy");
    // The byte 0xFF cannot occur in valid UTF-8; it counts as one character between x and y.
    EXPECT_EQ(e.buffer.length(), 3u);
    e.buffer.type_utf8("z");
    EXPECT_EQ(e.buffer.utf8(), "x\xEF\xBF\xBDyz");
}
