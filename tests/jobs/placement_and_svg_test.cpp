/*
 * Checks how large and where an imported picture lands on a board, and how SVG input is
 * recognised, measured and given a URI. The scale, MIME and size tests run tables of inputs
 * through one function each. The position test and the double import use a temporary library and
 * depend on the order of their steps: a picture stored by one step is the obstacle, or the item to
 * load, for a later one. Failures are checked by their message, since callers get an error value
 * back.
 */
#include "import_test_support.h"

using namespace import_test;

namespace {

// The expected scale is the square root of target area over picture area, capped at 1. For 600x600
// and 90000 that is the root of 0.25, so 0.5; 100x100 would grow and stays at 1. A target below 1
// counts as 1, so 4x1 with 0.25 gives the root of 1/4. A zero side or disabled scaling gives 1.
TEST(ImportScale, ShrinksTowardsTheTargetAreaAndNeverEnlarges) {
    struct Case {
        uint32_t width, height;
        bool auto_scale;
        float area, scale;
    } const cases[] = {
        { 600, 600, true, 90000, 0.5f },    { 100, 100, true, 90000, 1.0f },   { 600, 600, false, 90000, 1.0f },
        { 0, 600, true, 90000, 1.0f },      { 400, 400, true, 40000, 0.5f },   { 4, 1, true, 0.25f, 0.5f },
        { 1200, 900, true, 90000, 0.28867513f },
    };
    for (auto const& c : cases)
        EXPECT_FLOAT_EQ(import_scale(c.width, c.height, c.auto_scale, c.area), c.scale) << c.width << "x" << c.height;
}

TEST(ImportScale, FootprintUsesAtLeastOneHundredthOfTheSize) {
    // The scale 0.001 is raised to 0.01, giving 10 by 5 instead of 1 by 0.5.
    auto const tiny = import_footprint(1000, 500, 0.001f);
    EXPECT_FLOAT_EQ(tiny.width, 10.0f);
    EXPECT_FLOAT_EQ(tiny.height, 5.0f);
    auto const normal = import_footprint(1200, 900, 0.5f);
    EXPECT_FLOAT_EQ(normal.width, 600.0f);
}

TEST(ImportPosition, PreferredCentreOriginOrFreeSpot) {
    TempLibrary library;
    BoardRect const view { -500, -500, 500, 500 };
    // On an empty board the preferred centre wins over the origin; without one, the origin is
    // taken as it stands.
    auto empty_preferred = choose_import_position(library.storage, 1, { 3, 4 }, BoardPoint { 50, 60 }, view,
                                                  { 100, 100 }, 24);
    ASSERT_TRUE(empty_preferred);
    EXPECT_EQ(*empty_preferred, (BoardPoint { 50, 60 }));
    auto empty_origin = choose_import_position(library.storage, 1, { 3, 4 }, std::nullopt, view, { 100, 100 }, 24);
    ASSERT_TRUE(empty_origin);
    EXPECT_EQ(*empty_origin, (BoardPoint { 3, 4 }));

    // The row says 100x100 although the PNG holds a single pixel. The occupied space follows the
    // row, which is why the next search has to step aside.
    ASSERT_TRUE(library.storage.import_to_board(1, library.write("x.png", png_bytes(1, 1)), "image/png", 100, 100, 1,
                                                0, 0, 1.0f));
    // A placeholder that now overlaps the stored image falls back to the search from the origin.
    auto blocked = choose_import_position(library.storage, 1, { 0, 0 }, BoardPoint { 10, 10 }, view, { 100, 100 }, 24);
    ASSERT_TRUE(blocked);
    // Positions are centres: 50 for half the stored image, 24 for the gap and 50 for half the new
    // one make 124.
    EXPECT_EQ(*blocked, (BoardPoint { 124, 0 }));
    // Exactly the gap away is clear.
    auto clear = choose_import_position(library.storage, 1, { 0, 0 }, BoardPoint { 124, 0 }, view, { 100, 100 }, 24);
    ASSERT_TRUE(clear);
    EXPECT_EQ(*clear, (BoardPoint { 124, 0 }));

    // Even with nothing preferred the board has to load, so an unknown board gives an error and
    // not the origin.
    auto missing = choose_import_position(library.storage, 42, { 0, 0 }, std::nullopt, view, { 1, 1 }, 24);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot load missing or archived board 42");
}

// The part before any semicolon is trimmed and compared whole, so a longer name such as
// "image/svg+xml2" does not pass on its prefix.
TEST(SvgMime, RecognisesTheEssenceIgnoringCaseParametersAndSpaces) {
    struct Case {
        char const* text;
        bool svg;
    } const cases[] = {
        { "image/svg+xml", true },  { "IMAGE/SVG+XML", true },          { "image/svg+xml;charset=utf-8", true },
        { " image/svg+xml ; charset=utf-8", true }, { "image/svg", false }, { "text/plain", false },
        { "", false },             { "image/svg+xml2", false },
    };
    for (auto const& c : cases) EXPECT_EQ(is_svg_mime(c.text), c.svg) << c.text;
}

TEST(SvgSize, RoundsEachSideAndKeepsAtLeastOnePixel) {
    struct Case {
        char const* width;
        char const* height;
        uint32_t w, h;
    } const cases[] = { { "0.4", "0.6", 1, 1 }, { "10.5", "2.5", 11, 3 }, { "64", "48", 64, 48 } };
    for (auto const& c : cases) {
        auto svg = parse_svg_size(svg_bytes(c.width, c.height));
        ASSERT_TRUE(svg) << svg.error();
        EXPECT_EQ(svg->width, c.w) << c.width;
        EXPECT_EQ(svg->height, c.h) << c.height;
    }
    // Without width and height attributes the size comes from the viewBox, and the smaller
    // rectangle drawn inside does not affect it.
    auto view_box_only = parse_svg_size(fixtures::text_bytes(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 200"><rect width="5" height="5"/></svg>)"));
    ASSERT_TRUE(view_box_only) << view_box_only.error();
    EXPECT_EQ(std::pair(view_box_only->width, view_box_only->height), std::pair(320u, 200u));
}

TEST(SvgSize, UnreadableInputIsRefusedWithItsReason) {
    TempLibrary library;
    auto not_svg = parse_svg_size(fixtures::text_bytes("plain text"));
    ASSERT_FALSE(not_svg);
    // Only the prefix is fixed here; the detail that follows it is left open.
    EXPECT_TRUE(not_svg.error().starts_with("failed to parse SVG: ")) << not_svg.error();
    auto missing = read_svg_file(library.dir.path() / "none.svg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to open SVG: No such file or directory");
}

// Redundant slashes and "." parts do not change the hash, but the place of each separator does:
// "ab/c.svg" and "a/bc.svg" hold the same letters and must differ.
TEST(SvgUri, OneUriPerStoredPath) {
    EXPECT_EQ(path_hash("/lib/originals/a.svg"), path_hash("/lib//originals/./a.svg"));
    EXPECT_NE(path_hash("/lib/originals/a.svg"), path_hash("/lib/originals/b.svg"));
    EXPECT_NE(path_hash("/lib/ab/c.svg"), path_hash("/lib/a/bc.svg"));
    EXPECT_EQ(svg_image_uri("/x.svg"), fmt::format("bytes://asset-svg-{}.svg", path_hash("/x.svg")));
}

// The URI is built from a hash of the stored path, so two imports of one source differ because
// each has its own stored file. Loading the first item again must arrive at the URI its import
// gave.
TEST(SvgUri, TwoImportsOfOneFileGetDifferentUrisAndLoadsRepeatThem) {
    TempLibrary library;
    auto const source = library.write("logo.svg", svg_bytes("20", "10"));
    auto target = target_on_board();
    auto first = import_image_file(library.storage, target, source, nullptr);
    auto second = import_image_file(library.storage, target, source, nullptr);
    ASSERT_TRUE(first && second);
    auto uri = [](PreviewVisual const& visual) { return std::get<PreviewVisual::Svg>(visual.kind).uri; };
    EXPECT_NE(uri(first->visual), uri(second->visual));
    auto loaded = load_asset_preview(library.storage, 1, std::nullopt, first->item, 8192, 2000, PreviewTier::Working,
                                     std::nullopt, nullptr);
    auto const& load = expect_kind<ImportResult::Loaded>(loaded);
    EXPECT_EQ(uri(load.visual), uri(first->visual));
    // An SVG load hands over its bytes through the visual, so it has neither decode diagnostics
    // nor preview pixels.
    EXPECT_FALSE(load.diagnostics);
    EXPECT_TRUE(load.preview_rgba.empty());
}

}  // namespace
