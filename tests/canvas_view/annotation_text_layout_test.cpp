/*
 * Checks how annotation text becomes rows and glyphs, from wrapping and line breaks to size, zoom
 * and colour, and then the layers around it: the document's layout cache, font loading and glyph
 * rasterising. Most layout tests go through lay_out and turn the rows back into strings, so they
 * compare words and not font-dependent positions. Where a width matters, it is taken from another
 * layout or compared with the wrap width, not written down as a number.
 */
#include "canvas/document.h"
#include "canvas_view/render/annotation_style.h"
#include "canvas_view/render/glyph_cache.h"
#include "font_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

using render::AnnotationTextLayout;

namespace {

// A row holds byte offsets into the text, with the end exclusive. The view returned points into
// that text, so the text must outlive it.
std::string_view row_text(std::string_view text, render::TextRow const& row) {
    return text.substr(row.begin, row.end - row.begin);
}

std::vector<std::string> rows_of(std::string_view text, AnnotationTextLayout const& layout) {
    std::vector<std::string> rows;
    for (auto const& row : layout.rows) rows.emplace_back(row_text(text, row));
    return rows;
}

std::shared_ptr<AnnotationTextLayout const> lay_out(std::string_view text, float wrap, float zoom = 1.0f,
                                                    TextSize size = TextSize::S) {
    return render::layout_annotation_text(dm_sans(), text, size, AnnotationColor::Default, wrap, zoom);
}

// Splits without using the layout code, so it can serve as the reference for wrapping. Runs of
// separators count as one, and the views point into the caller's text.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) ++i;
        std::size_t const start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\t') ++i;
        // Trailing separators leave start at the end of the text with nothing after it, and this
        // keeps an empty word from being added.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

TEST(AnnotationTextLayout, WrapsOnlyBetweenWordsAndKeepsEveryWordWhole) {
    std::string const texts[] = {
        "The quick brown fox jumps over the lazy dog and keeps on running far away",
        "reference boards hold images, lines, arrows and textboxes side by side",
        "a bb ccc dddd eeeee ffffff ggggggg hhhhhhhh iiiiiiiii jjjjjjjjjj",
        "naïve café — “quoted” words with accents wrap like the others",
    };
    for (std::string const& text : texts) {
        for (float wrap : { 24.0f, 60.0f, 90.0f, 150.0f, 400.0f }) {
            SCOPED_TRACE(text + " at " + std::to_string(wrap));
            auto layout = lay_out(text, wrap);
            std::vector<std::string_view> row_words;
            for (auto const& row : layout->rows) {
                std::string_view const shown = row_text(text, row);
                // A row starts at the start of a word and ends at the end of one.
                ASSERT_FALSE(shown.empty());
                EXPECT_NE(shown.front(), ' ');
                EXPECT_NE(shown.back(), ' ');
                EXPECT_TRUE(row.begin == 0 || text[row.begin - 1] == ' ');
                // The space at a wrap belongs to neither row: the first row ends just before it
                // and the next begins just after it.
                EXPECT_TRUE(row.end == text.size() || text[row.end] == ' ');
                // Only a row of a single word may run past the width.
                if (row.width > wrap) {
                    EXPECT_EQ(words_of(shown).size(), 1u) << shown;
                }
                for (auto w : words_of(shown)) row_words.push_back(w);
            }
            // Joined over all rows, the words must equal those of the text in the same order,
            // which catches a word that is dropped, repeated or split.
            EXPECT_EQ(row_words, words_of(text));
        }
    }
}

TEST(AnnotationTextLayout, FillsRowsGreedily) {
    std::string const text = "one two three four five six seven eight nine ten";
    auto layout = lay_out(text, 150.0f);
    // The last row has no successor to test. Writing the bound as i + 1 also avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < layout->rows.size(); ++i) {
        // The next row's first word would not have fitted on this row.
        auto const& row = layout->rows[i];
        std::string_view const next = words_of(row_text(text, layout->rows[i + 1])).front();
        // The row and the next word are laid out together at a width too large to wrap, so the
        // measured width includes the space between them.
        auto with_next = lay_out(std::string(row_text(text, row)) + " " + std::string(next), 1e6f);
        EXPECT_GT(with_next->rows.front().width, 150.0f) << row_text(text, row);
    }
}

TEST(AnnotationTextLayout, AWordWiderThanTheRowStaysWholeOnARowOfItsOwn) {
    std::string const text = "a incomprehensibilities b";
    auto layout = lay_out(text, 60.0f);
    // The long word neither joins the "a" before it nor lets "b" follow on its row, though both
    // are short.
    EXPECT_EQ(rows_of(text, *layout), (std::vector<std::string> { "a", "incomprehensibilities", "b" }));
    EXPECT_GT(layout->rows[1].width, 60.0f);
    // Alone, it is still one row.
    EXPECT_EQ(lay_out("incomprehensibilities", 24.0f)->rows.size(), 1u);
}

TEST(AnnotationTextLayout, LineBreaksStartRowsAndEmptyTextKeepsOneRow) {
    struct Case {
        std::string text;
        std::vector<std::string> rows;
    };
    Case const cases[] = {
        { "one\ntwo", { "one", "two" } },
        { "one\n\ntwo", { "one", "", "two" } },
        { "ends with a break\n", { "ends with a break", "" } },
        { "", { "" } },
    };
    for (auto const& c : cases) {
        auto layout = lay_out(c.text, 1000.0f);
        // substr throws when the start lies past the end of the string. Empty text is therefore
        // read through a single space, where a row offset of 0 or 1 is still in range.
        std::string const shown = c.text.empty() ? " " : c.text;
        std::vector<std::string> rows;
        for (auto const& row : layout->rows) rows.emplace_back(row_text(shown, row));
        EXPECT_EQ(rows, c.rows) << c.text;
        // Empty rows take a full line of height: "one\n\ntwo" is three lines high, and empty text
        // is one line high.
        EXPECT_FLOAT_EQ(layout->height(), float(c.rows.size()) * layout->line_height) << c.text;
    }
    // Spaces and breaks only: rows but no glyph to draw.
    auto blank = lay_out("  \n ", 100.0f);
    EXPECT_EQ(blank->rows.size(), 2u);
    EXPECT_TRUE(blank->glyphs.empty());
}

TEST(AnnotationTextLayout, SizeFollowsTheTextSizeAndZoom) {
    struct Case {
        TextSize size;
        float zoom;
        float expected_size;
    };
    // A zoom that is not a number falls back to the same 0.01 as a zoom of 0, so size S gives 16 ×
    // 0.01 = 0.16.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    Case const cases[] = {
        { TextSize::S, 1.0f, 16.0f },
        { TextSize::M, 1.0f, std::bit_cast<float>(0x41A00001u) },
        { TextSize::L, 1.0f, std::bit_cast<float>(0x42200001u) },
        { TextSize::XL, 4.0f, 256.0f },
        { TextSize::XL, 0.0f, 0.64f },   // a zoom of 0 lays out at 0.01
        { TextSize::S, nan, 0.16f },
    };
    for (auto const& c : cases) {
        auto layout = lay_out("Mg", 500.0f, c.zoom, c.size);
        EXPECT_FLOAT_EQ(layout->size, c.expected_size);
        // DM Sans: ascender 992, descender 310, no gap, 1000 units per em.
        EXPECT_FLOAT_EQ(layout->line_height, c.expected_size * 1.302f);
        EXPECT_FLOAT_EQ(layout->height(), layout->line_height);
    }
}

TEST(AnnotationTextLayout, ZoomScalesWidthsAndSmallWrapWidthsActAs24) {
    std::string const text = "Crisp text at every zoom";
    auto one = lay_out(text, 10000.0f, 1.0f);
    auto four = lay_out(text, 40000.0f, 4.0f);
    // The loop below indexes both glyph lists together, so unequal counts must stop the test here.
    ASSERT_EQ(one->glyphs.size(), four->glyphs.size());
    EXPECT_NEAR(four->width(), 4.0f * one->width(), 1e-3f);
    for (std::size_t i = 0; i < one->glyphs.size(); ++i) EXPECT_NEAR(four->glyphs[i].x, 4.0f * one->glyphs[i].x, 1e-3f);

    std::string const words = "aa bb cc dd";
    EXPECT_EQ(rows_of(words, *lay_out(words, 10.0f)), rows_of(words, *lay_out(words, 24.0f)));
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A width that is not a number has to end up at the minimum of 24 as well, giving the same
    // rows as a width that is merely too small.
    EXPECT_EQ(rows_of(words, *lay_out(words, nan)), rows_of(words, *lay_out(words, 24.0f)));
}

TEST(AnnotationTextLayout, TakesThePaletteColourOpaque) {
    for (auto color : { AnnotationColor::Default, AnnotationColor::Coral, AnnotationColor::Gold, AnnotationColor::Mint,
                        AnnotationColor::Sky }) {
        auto layout = render::layout_annotation_text(dm_sans(), "x", TextSize::M, color, 100, 1);
        EXPECT_EQ(layout->color, render::annotation_color(color));
        EXPECT_EQ(layout->color >> IM_COL32_A_SHIFT, 0xFFu);
    }
}

TEST(AnnotationTextLayout, DocumentCacheReusesALayoutOnlyForAnEqualKey) {
    auto fonts = render::AnnotationFonts::create(dm_sans_bytes());
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    CanvasDocument document;
    auto first = document.text_layout(**fonts, 7, "cached words", TextSize::L, AnnotationColor::Mint, 200, 1.5f);
    auto again = document.text_layout(**fonts, 7, "cached words", TextSize::L, AnnotationColor::Mint, 200, 1.5f);
    // Comparing addresses, not contents, is what shows the reuse: a second layout with equal
    // contents would have another address.
    EXPECT_EQ(first.text.get(), again.text.get());
    // One bit more zoom is another key: laid out again.
    float const next_zoom = std::nextafter(1.5f, 2.0f);
    auto moved = document.text_layout(**fonts, 7, "cached words", TextSize::L, AnnotationColor::Mint, 200, next_zoom);
    EXPECT_NE(first.text.get(), moved.text.get());
    // The height the textbox needs, board units.
    EXPECT_FLOAT_EQ(first.height, std::max((first.text->height() + 16.0f) / 1.5f, 56.0f));
    auto tall = document.text_layout(**fonts, 8, "a\nb\nc\nd", TextSize::XL, AnnotationColor::Sky, 200, 1.0f);
    // Four rows of 83.328 plus 16 come to about 349.3, far above the floor, and a zoom of 1 leaves
    // the division out.
    EXPECT_FLOAT_EQ(tall.height, 4 * 64.0f * 1.302f + 16.0f);
}

// Bad font data comes back as an error value with a readable message, which callers must check
// before using the fonts.
TEST(AnnotationFonts, RefusesBytesThatAreNotAFont) {
    std::vector<uint8_t> const junk(64, 0x5A);
    auto fonts = render::AnnotationFonts::create(junk);
    ASSERT_FALSE(fonts.has_value());
    EXPECT_NE(fonts.error().find("failed to read font"), std::string::npos) << fonts.error();
}

TEST(GlyphCache, RasterisesAtTheNearestStepAtOrAboveTheDrawnSize) {
    for (float px : { 4.0f, 7.3f, 16.0f, 20.000002f, 63.9f, 64.0f, 100.0f, 256.0f, 511.0f, 512.0f }) {
        float const raster = render::GlyphCache::raster_size(px);
        // The factor just under 1 leaves room for float rounding when a size lies on a step or a
        // hair above it, as 20.000002 might.
        EXPECT_GE(raster, px * 0.9999f) << px;
        EXPECT_LE(raster, px * 1.0906f) << px;   // one step of 2^(1/8)
    }
    // The XL size at zoom 4 is a step itself: drawn exactly, not magnified.
    EXPECT_FLOAT_EQ(render::GlyphCache::raster_size(256.0f), 256.0f);
    // Sizes outside the range are clamped to its ends, and a size that is not a number takes the
    // minimum.
    EXPECT_FLOAT_EQ(render::GlyphCache::raster_size(4096.0f), render::GlyphCache::MAX_RASTER_SIZE);
    EXPECT_FLOAT_EQ(render::GlyphCache::raster_size(0.16f), render::GlyphCache::MIN_RASTER_SIZE);
    EXPECT_FLOAT_EQ(render::GlyphCache::raster_size(std::numeric_limits<float>::quiet_NaN()),
                    render::GlyphCache::MIN_RASTER_SIZE);
}

TEST(FontFace, RasterisesGlyphsAtTheRequestedEmSize) {
    auto& face = dm_sans();
    uint32_t const h = face.glyph_index(U'H');
    // Index 0 is the font's missing-glyph entry, so without this check the heights below could be
    // those of a placeholder shape.
    ASSERT_NE(h, 0u);
    auto small = face.rasterise(h, 16.0f);
    auto large = face.rasterise(h, 256.0f);
    // Cap height of DM Sans is 0.7 em.
    EXPECT_NEAR(small.height, 16 * 0.7, 2.0);
    EXPECT_NEAR(large.height, 256 * 0.7, 3.0);
    // Coverage holds one value per pixel with no padding between rows, so width × height is its
    // exact size.
    EXPECT_EQ(large.coverage.size(), std::size_t(large.width) * large.height);
    // A space has a glyph but no outline, so it yields an empty bitmap, which callers must accept
    // as a normal result.
    EXPECT_TRUE(face.rasterise(face.glyph_index(U' '), 64.0f).coverage.empty());
}
