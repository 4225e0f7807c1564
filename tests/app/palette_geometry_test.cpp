// The palette's geometry, the centre crop of result pictures and the texts
// that stand for a search status.
#include <gtest/gtest.h>

#include "app/palette.h"

#include <cmath>
#include <limits>

namespace {

// Rows are 144 high with gaps of 8, so 11 hits need three rows: 3 × 144 + 2 × 8 = 448. The shown
// height stops at 360 and the rest scrolls, while the full height keeps growing.
TEST(PaletteLayout, GridGrowsByRowsOfFiveUpToThreeHundredSixty) {
    struct Case {
        std::size_t hits;
        std::size_t columns;
        float full;
        float shown;
    } const cases[] = {
        { 0, 1, 0.0f, 0.0f },        // no grid at all
        { 1, 5, 144.0f, 144.0f },    // one short row
        { 5, 5, 144.0f, 144.0f },    // exactly one full row: no scrolling
        { 6, 5, 296.0f, 296.0f },    // a second row
        { 11, 5, 448.0f, 360.0f },   // three rows scroll in 360
        { 13, 5, 448.0f, 360.0f },
    };
    for (auto const& c : cases) {
        auto const layout = palette::palette_layout(c.hits);
        EXPECT_EQ(layout.columns, c.columns) << c.hits;
        EXPECT_FLOAT_EQ(layout.full_grid_height, c.full) << c.hits;
        EXPECT_FLOAT_EQ(layout.grid_height, c.shown) << c.hits;
    }
    // Five columns and four gaps of 8 fill the width: 5 × 120.8 + 32 = 636. Without hits the
    // single column takes all 636.
    EXPECT_FLOAT_EQ(palette::palette_layout(3).column_width, 120.8f);
    EXPECT_FLOAT_EQ(palette::palette_layout(0).column_width, 636.0f);
}

// The anchor is the middle of the width, 960 / 2, and 56 below the top edge at 30. The backdrop's
// alpha is 170 times the progress, so 0.5 gives 85, and 2.0 would give 340 but stops at 255.
TEST(PaletteLayout, PanelHangsCentredBelowTheTopAndTheBackdropFades) {
    ImVec2 const anchor = palette::palette_anchor(ImVec2(0, 30), ImVec2(960, 670));
    EXPECT_FLOAT_EQ(anchor.x, 480.0f);
    EXPECT_FLOAT_EQ(anchor.y, 86.0f);
    EXPECT_EQ(palette::backdrop_alpha(0.0f), 0);
    EXPECT_EQ(palette::backdrop_alpha(0.5f), 85);
    EXPECT_EQ(palette::backdrop_alpha(1.0f), 170);
    EXPECT_EQ(palette::backdrop_alpha(2.0f), 255);  // clamped
    EXPECT_EQ(palette::backdrop_alpha(-1.0f), 0);
    EXPECT_EQ(palette::backdrop_alpha(std::numeric_limits<float>::quiet_NaN()), 0);
}

// The crop keeps the cell's shape without stretching the picture. A 50 × 200 picture in a square
// cell shows 50 / 200 = 0.25 of its height, so 0.375 is cut at the top and at the bottom.
TEST(CentreCrop, TheRelativelyLongerSideLosesEqualBands) {
    struct Case {
        char const* name;
        float tw, th, rw, rh;
        palette::CropUv expected;
    } const cases[] = {
        { "square picture in a tall cell: side bands", 100, 100, 120.8f, 144,
          { ImVec2((1 - 120.8f / 144) / 2, 0), ImVec2(1 - (1 - 120.8f / 144) / 2, 1) } },
        { "tall picture in a wide cell: top and bottom bands", 50, 200, 100, 100,
          { ImVec2(0, 0.375f), ImVec2(1, 0.625f) } },
        { "same shape: whole picture", 200, 100, 100, 50, { ImVec2(0, 0), ImVec2(1, 1) } },
        { "zero-high picture counts as one high", 10, 0, 10, 10, { ImVec2(0.45f, 0), ImVec2(0.55f, 1) } },
        { "empty target: whole picture", 10, 10, 0, 0, { ImVec2(0, 0), ImVec2(1, 1) } },
    };
    // A picture of 10 × 0 is treated as 10 × 1, which shows a tenth of its width, from 0.45 to
    // 0.55, and avoids a division by zero.
    for (auto const& c : cases) {
        auto const uv = palette::centre_crop(c.tw, c.th, c.rw, c.rh);
        EXPECT_NEAR(uv.min.x, c.expected.min.x, 1e-5) << c.name;
        EXPECT_NEAR(uv.min.y, c.expected.min.y, 1e-5) << c.name;
        EXPECT_NEAR(uv.max.x, c.expected.max.x, 1e-5) << c.name;
        EXPECT_NEAR(uv.max.y, c.expected.max.y, 1e-5) << c.name;
    }
}

TEST(PaletteTexts, StatusTextsAndKeyCapSizes) {
    // The second argument is the text for states with nothing of their own to say, here idle and
    // ready.
    EXPECT_EQ(search::status_text(SearchStatus::idle(), "Ready"), "Ready");
    EXPECT_EQ(search::status_text(SearchStatus::ready(), "No results"), "No results");
    EXPECT_EQ(search::status_text(SearchStatus::message("Searching\u2026"), "Ready"), "Searching\u2026");
    EXPECT_EQ(search::status_text(SearchStatus::indexing(), "Ready"), "Indexing...");
    // The short status hides the error's details, which unavailable_reason hands out instead.
    EXPECT_EQ(search::status_text(SearchStatus::error("no model"), "Ready"), "Search error");
    // The body says why search cannot run; other states have no reason.
    EXPECT_EQ(search::unavailable_reason(SearchStatus::error("no model files")), "no model files");
    EXPECT_EQ(search::unavailable_reason(SearchStatus::message("Searching\u2026")), std::nullopt);
    EXPECT_EQ(search::unavailable_reason(SearchStatus::error("")), std::nullopt);

    EXPECT_FLOAT_EQ(palette::key_cap_text_size("Ctrl"), 10.0f);
    EXPECT_FLOAT_EQ(palette::key_cap_text_size("tab"), 10.0f);
    // Symbols are drawn larger than words, and the last one shows that a letter after a symbol
    // does not change that.
    for (char const* symbol : { "\u2191", "\u2193", "\u21B5", "\u2318", "\u21E7", "\u21E7A" })
        EXPECT_FLOAT_EQ(palette::key_cap_text_size(symbol), 14.0f) << symbol;
}

}  // namespace
