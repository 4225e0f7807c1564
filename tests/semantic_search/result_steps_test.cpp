// The grid's keys, paging, the recent list's keys, staging results for the
// board and the sizes new placements get.
#include "semantic_search/semantic_search.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <fstream>

namespace {

using search::ResultFrameInput;

// Both rectangles are given by their corners, not by a size. The palette spans x 170 to 830 and y
// 56 to 400, which is why the drag test counts x 831 as one point past its right edge and (900,
// 600) as clear of it.
ScreenRect const SCREEN { 0, 0, 1000, 800 };
ScreenRect const PALETTE { 170, 56, 830, 400 };

// Hits 0..n-1 of assets 100.. ; the hits in `placed` have a placement 1000 + i.
std::vector<SearchHit> hits(size_t n, std::vector<size_t> placed = {}) {
    // The offsets 100 and 1000 keep indices, asset ids and placement ids apart in the assertions.
    // For hits(6, { 1, 4 }) hit 4 is asset 104 with the one placement 1004, and hit 0 is asset 100
    // with none.
    std::vector<SearchHit> out;
    for (size_t i = 0; i < n; ++i) {
        SearchHit hit {};
        hit.asset_id = int64_t(100 + i);
        if (std::find(placed.begin(), placed.end(), i) != placed.end()) hit.instance_ids = { int64_t(1000 + i) };
        hit.instance_count = hit.instance_ids.size();
        out.push_back(hit);
    }
    return out;
}

// Puts the state where an answered query leaves it. Nothing goes into results_cache, so a test
// that wants paging or a scope switch to be answered at once must add that entry itself.
void fill(SearchState& state, size_t n, size_t cursor) {
    state.query = "red";
    state.last_submitted = "red";
    state.results = hits(n);
    state.selection.select_single(cursor);
}

enum class Key { Right, Left, Down, Up };

ResultFrameInput press(Key key, bool shift = false) {
    ResultFrameInput input;
    input.right = key == Key::Right;
    input.left = key == Key::Left;
    input.down = key == Key::Down;
    input.up = key == Key::Up;
    input.shift = shift;
    return input;
}

// Rows are five wide, so 12 hits fill 0 to 4, 5 to 9 and 10 to 11. Down adds 5, Up subtracts 5,
// and the target is clamped to the hits: 8 + 5 = 13 lands on 11, and 3 - 5 lands on 0. With Shift
// the starting cell is the anchor, and every index between it and the cursor is selected.
TEST(ResultKeys, ArrowsMoveTheCursorAndStopAtTheEdges) {
    struct Case {
        char const* name;
        size_t count;
        size_t cursor;
        Key key;
        bool shift;
        size_t expected_cursor;
        std::vector<size_t> expected_selected;
    } const cases[] = {
        { "right moves one", 12, 3, Key::Right, false, 4, { 4 } },
        { "right on the last hit stays", 12, 11, Key::Right, false, 11, { 11 } },
        { "left moves one", 12, 3, Key::Left, false, 2, { 2 } },
        { "left on the first hit stays", 12, 0, Key::Left, false, 0, { 0 } },
        { "down moves a row", 12, 2, Key::Down, false, 7, { 7 } },
        { "down in the last row without more goes to the last hit", 12, 8, Key::Down, false, 11, { 11 } },
        { "down into a shorter last row clamps", 12, 9, Key::Down, false, 11, { 11 } },
        { "up moves a row", 12, 8, Key::Up, false, 3, { 3 } },
        { "up in the first row goes to the first hit", 12, 3, Key::Up, false, 0, { 0 } },
        { "shift right extends from the anchor", 12, 3, Key::Right, true, 4, { 3, 4 } },
        { "shift down extends a row", 12, 1, Key::Down, true, 6, { 1, 2, 3, 4, 5, 6 } },
        { "shift up extends backwards", 12, 7, Key::Up, true, 2, { 2, 3, 4, 5, 6, 7 } },
    };
    for (auto const& c : cases) {
        CanvasDocument document;
        SearchState state;
    fill(state, c.count, c.cursor);
        // Just the hit expected under the cursor gets this placement, so search_focus_id becomes
        // 77 only if the cursor really arrived there.
        state.results[c.expected_cursor].instance_ids = { 77 };
        EXPECT_TRUE(search::handle_result_keys(state, document, press(c.key, c.shift), SCREEN, 90000, 24)) << c.name;
        EXPECT_EQ(state.selection.cursor, c.expected_cursor) << c.name;
        EXPECT_EQ(state.selection.selected, c.expected_selected) << c.name;
        EXPECT_TRUE(state.scroll_to_cursor) << c.name;
        EXPECT_EQ(document.search_focus_id, 77) << c.name << ": the canvas outline follows the cursor";
        EXPECT_EQ(state.limit, PAGE_SIZE) << c.name;
    }
}

// When Down would leave the last loaded row and has_more is set, the limit grows by a page, here
// from 5 to 10, and the cursor moves a row on in the longer answer. The three states have a cached
// answer that is long enough, one that is too short for a full row, and none.
TEST(ResultKeys, DownOnTheLastRowWithMoreHitsAsksForTheNextPage) {
    CanvasDocument document;
    // A page already answered comes from the cache at once.
    SearchState cached;
    fill(cached, 5, 2);
    cached.has_more = true;
    // The lookup uses the whole key, so the entry must carry the grown limit 10, not the 5 now
    // shown.
    cached.results_cache[SearchQueryKey { std::nullopt, "red", SearchScope::ThisBoard, 10, 1 }] = { hits(9), false };
    ASSERT_TRUE(search::handle_result_keys(cached, document, press(Key::Down), SCREEN, 90000, 24));
    EXPECT_EQ(cached.limit, 10u);
    EXPECT_EQ(cached.results.size(), 9u);
    EXPECT_EQ(cached.selection.cursor, 7u) << "one row further";
    EXPECT_TRUE(cached.scroll_to_cursor);
    EXPECT_EQ(cached.selection_on_arrival, std::nullopt);

    // The cursor lands clamped when the longer answer is short.
    SearchState clamped;
    // One row on from 4 would be 9, but the cached answer holds six hits, so the cursor lands on
    // 5.
    fill(clamped, 5, 4);
    clamped.has_more = true;
    clamped.results_cache[SearchQueryKey { std::nullopt, "red", SearchScope::ThisBoard, 10, 1 }] = { hits(6), false };
    ASSERT_TRUE(search::handle_result_keys(clamped, document, press(Key::Down, true), SCREEN, 90000, 24));
    EXPECT_EQ(clamped.selection.cursor, 5u);
    EXPECT_EQ(clamped.selection.selected, (std::vector<size_t> { 4, 5 })) << "shift ranges into the new page";

    // Without an answer at hand the move waits for it.
    SearchState waiting;
    fill(waiting, 5, 1);
    waiting.has_more = true;
    ASSERT_TRUE(search::handle_result_keys(waiting, document, press(Key::Down), SCREEN, 90000, 24));
    EXPECT_EQ(waiting.limit, 10u);
    EXPECT_EQ(waiting.selection.cursor, 1u) << "the cursor stays until the answer arrives";
    // The target 1 + 5 = 6 does not exist among the five loaded hits, so it is kept together with
    // its select mode until the answer can complete the move.
    EXPECT_EQ(waiting.selection_on_arrival, (std::pair<size_t, SelectMode> { 6, SelectMode::Single }));
}

// The new scope is looked up with the limit already reset, so the cached entry carries 5 and not
// the 10 set below. A found entry replaces both the results and has_more; without one the list is
// emptied, so hits of the old scope do not stay under the new one.
TEST(ResultKeys, TheScopeSwitchShowsCachedAnswersAtOnceElseClears) {
    CanvasDocument document;
    SearchState state;
    fill(state, 3, 2);
    state.results_cache[SearchQueryKey { std::nullopt, "red", SearchScope::Library, 5, 1 }] = { hits(4), true };
    state.limit = 10;
    state.toggle_scope();
    EXPECT_EQ(state.scope, SearchScope::Library);
    EXPECT_EQ(state.limit, PAGE_SIZE) << "paging starts over";
    EXPECT_EQ(state.results.size(), 4u);
    EXPECT_TRUE(state.has_more);
    EXPECT_EQ(state.selection.cursor, 2u) << "the cursor is kept within the new results";

    // The board hits shown at the start came from fill and were never cached, so switching back
    // finds no answer.
    state.toggle_scope();
    EXPECT_EQ(state.scope, SearchScope::ThisBoard);
    EXPECT_TRUE(state.results.empty()) << "no answer for this scope yet";
    EXPECT_EQ(state.selection.cursor, std::nullopt);
}

// Without results the arrows walk the recent searches instead of the grid. Enter copies the
// highlighted entry into the query and moves it to the front of the list, here "blue" from index
// 1. With neither results nor recent entries the key is not handled and the call returns false.
TEST(ResultKeys, RecentListKeysWithoutResults) {
    CanvasDocument document;
    SearchState state;
    state.recent_searches = { "red", "blue", "green" };
    for (int i = 0; i < 3; ++i) search::handle_result_keys(state, document, press(Key::Down), SCREEN, 90000, 24);
    EXPECT_EQ(state.recent_cursor, 2u) << "Down stops on the last entry";
    search::handle_result_keys(state, document, press(Key::Up), SCREEN, 90000, 24);
    EXPECT_EQ(state.recent_cursor, 1u);
    ResultFrameInput enter;
    enter.enter = true;
    search::handle_result_keys(state, document, enter, SCREEN, 90000, 24);
    EXPECT_EQ(state.query, "blue") << "Enter runs the highlighted entry";
    EXPECT_EQ(state.recent_searches.front(), "blue");

    SearchState empty;
    EXPECT_FALSE(search::handle_result_keys(empty, document, press(Key::Down), SCREEN, 90000, 24));
}

// Staging splits the chosen hits in two: one already on the board is copied from its placement,
// any other becomes a new placement of its asset. Of hits 0, 1 and 2 only hit 1 is placed, which
// gives placement 1001 and assets 100 and 102. Ctrl takes all six hits whatever is selected.
TEST(ResultKeys, EnterStagesTheSelectionAndCtrlEnterEveryHit) {
    CanvasDocument document;
    SearchState state;
    fill(state, 6, 0);
    state.results = hits(6, { 1, 4 });
    state.selection.selected = { 0, 1, 2 };
    ResultFrameInput enter;
    enter.enter = true;
    enter.pointer = Point { 500, 400 };
    ASSERT_TRUE(search::handle_result_keys(state, document, enter, SCREEN, 90000, 24));
    ASSERT_TRUE(state.staged);
    EXPECT_EQ(state.staged->placement_ids, (std::vector<int64_t> { 1001 })) << "one copy";
    EXPECT_EQ(state.staged->asset_ids, (std::vector<int64_t> { 100, 102 })) << "two new placements";
    EXPECT_EQ(state.staged->sizes.size(), 2u);
    EXPECT_TRUE(state.staged->awaiting_click && state.staged->over_canvas);
    EXPECT_EQ(document.new_item_preview.size(), 2u) << "outlines show at once";

    EXPECT_FALSE(search::handle_result_keys(state, document, press(Key::Right), SCREEN, 90000, 24))
        << "keys do nothing while the staging waits for its click";

    // The waiting staging has to go first, as the keys are ignored while it is there.
    state.staged.reset();
    enter.ctrl = true;
    search::handle_result_keys(state, document, enter, SCREEN, 90000, 24);
    ASSERT_TRUE(state.staged);
    EXPECT_EQ(state.staged->placement_ids, (std::vector<int64_t> { 1001, 1004 }));
    EXPECT_EQ(state.staged->asset_ids, (std::vector<int64_t> { 100, 102, 103, 105 }));
}

// Both lists come from the selected hits and fall back to the cursor, or to the first hit when
// there is no cursor. The last check shows a fallback with a selection present: { 2, 9 } holds no
// placed hit, so placement 1001 comes from the cursor on hit 1.
TEST(ResultKeys, SelectedIdsFallBackToTheCursor) {
    SearchState state;
    state.results = hits(3, { 1 });
    EXPECT_EQ(state.selected_assets_to_place(), (std::vector<int64_t> { 100 })) << "no cursor: the first hit";
    EXPECT_TRUE(state.selected_placement_ids().empty());
    state.selection.cursor = 1;
    EXPECT_EQ(state.selected_placement_ids(), (std::vector<int64_t> { 1001 }));
    EXPECT_TRUE(state.selected_assets_to_place().empty());
    state.selection.selected = { 2, 9 };
    EXPECT_EQ(state.selected_assets_to_place(), (std::vector<int64_t> { 102 })) << "indices past the end are skipped";
    EXPECT_EQ(state.selected_placement_ids(), (std::vector<int64_t> { 1001 })) << "no selected hit on the board";
}

// Runs the per-frame staging steps with a pointer at `p`.
search::ResultFrameOutcome frame(SearchState& state, CanvasDocument& document, std::optional<Point> p,
                                 bool released = false, bool primary = false, bool secondary = false) {
    ResultFrameInput input;
    input.pointer = p;
    // A click is completed by letting go of the button, so it counts as a release too.
    input.any_released = released || primary || secondary;
    input.primary_clicked = primary;
    input.secondary_clicked = secondary;
    return search::follow_staged_results(state, document, input, PALETTE, SCREEN, 24);
}

// over_canvas is a latch. While the pointer stays over the palette or within its 2-point margin it
// is false, and a release drops the staging. Once the pointer has been further out it stays true,
// and a release places the hits wherever the pointer is then.
TEST(ResultStaging, DragsPlaceOnlyOnceTheyLeftThePalette) {
    CanvasDocument document;
    SearchState state;
    fill(state, 3, 0);
    state.begin_result_drag(2, 90000);
    ASSERT_TRUE(state.staged);
    EXPECT_EQ(state.selection.selected, (std::vector<size_t> { 2 })) << "an unselected cell is selected alone";
    EXPECT_FALSE(state.staged->over_canvas);

    frame(state, document, Point { 831, 200 });
    EXPECT_FALSE(state.staged->over_canvas) << "within 2 points of the edge is still the palette";
    auto released = frame(state, document, Point { 500, 200 }, true);
    EXPECT_FALSE(released.place) << "released over the palette: nothing placed";
    EXPECT_FALSE(state.staged);
    EXPECT_TRUE(document.new_item_preview.empty());

    state.begin_result_drag(1, 90000);
    frame(state, document, Point { 900, 600 });
    EXPECT_TRUE(state.staged->over_canvas);
    EXPECT_EQ(document.new_item_preview.size(), 1u) << "outlines follow the pointer";
    frame(state, document, Point { 500, 200 });
    EXPECT_TRUE(state.staged->over_canvas) << "once out, coming back still places";
    auto placed = frame(state, document, Point { 500, 200 }, true);
    ASSERT_TRUE(placed.place);
    EXPECT_EQ(placed.place->asset_ids, (std::vector<int64_t> { 101 }));
    EXPECT_EQ(placed.place->pointer, (Point { 500, 200 }));
}

TEST(ResultStaging, AKeyboardStagingWaitsForAClick) {
    CanvasDocument document;
    SearchState state;
    fill(state, 3, 1);
    state.palette_open = true;
    // The first list holds placements to copy, the second assets to place anew. With no pointer
    // the preview goes to the screen centre, (500, 400) for SCREEN, which is x 0 on the canvas of
    // a new document.
    state.stage_result_placement({}, { 101 }, document, std::nullopt, SCREEN, 90000, 24);
    ASSERT_TRUE(state.staged);
    ASSERT_EQ(document.new_item_preview.size(), 1u);
    EXPECT_EQ(document.new_item_preview[0].x, 0.0f) << "unknown pointer: the screen centre";

    auto cancelled = frame(state, document, Point { 300, 600 }, false, false, true);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(state.staged);
    EXPECT_TRUE(document.new_item_preview.empty());
    EXPECT_TRUE(state.palette_open) << "a right click keeps the palette open";

    state.stage_result_placement({}, { 101 }, document, Point { 100, 100 }, SCREEN, 90000, 24);
    auto placed = frame(state, document, Point { 300, 600 }, false, true);
    ASSERT_TRUE(placed.place);
    EXPECT_EQ(placed.place->pointer, (Point { 300, 600 }));
    EXPECT_FALSE(state.staged);

    state.stage_result_placement({}, {}, document, Point { 100, 100 }, SCREEN, 90000, 24);
    EXPECT_FALSE(state.staged) << "nothing to stage";
}

// Writes an 8-bit RGBA image with every byte 200, as just the dimensions matter here. ASSERT_TRUE
// needs a function that returns void, and when it fails it leaves this helper but not the test
// that called it.
void write_png(std::filesystem::path const& path, uint32_t width, uint32_t height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 4, 200);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// An original shrinks in proportion until its area is 90000: for 1000 x 1000 the factor is
// sqrt(90000 / 1000000) = 0.3, giving 300 x 300. An image of 100 x 50 has an area of 5000 and is
// not enlarged. Where no dimensions can be had, the size is 360 x 240.
TEST(ResultSizes, OriginalsShrinkToTheTargetArea) {
    test_support::TempDir temp;
    auto const dir_path = temp.path();
    write_png(dir_path / "big.png", 1000, 1000);
    write_png(dir_path / "small.png", 100, 50);
    std::ofstream(dir_path / "broken.png") << "not a png";
    // The bytes are those of the valid big.png, so the fallback size is due to the extension
    // alone.
    std::filesystem::copy_file(dir_path / "big.png", dir_path / "big.unknown");
    struct Case {
        char const* name;
        std::optional<std::filesystem::path> original;
        canvas::ItemSize expected;
    } const cases[] = {
        { "large image shrinks", dir_path / "big.png", { 300, 300 } },
        { "small image keeps its size", dir_path / "small.png", { 100, 50 } },
        { "unreadable file", dir_path / "broken.png", { 360, 240 } },
        { "missing file", dir_path / "gone.png", { 360, 240 } },
        { "unknown extension", dir_path / "big.unknown", { 360, 240 } },
        { "no original", std::nullopt, { 360, 240 } },
    };
    for (auto const& c : cases) {
        SearchHit hit {};
        hit.original_path = c.original;
        canvas::ItemSize const size = search::hit_placement_size(hit, 90000);
        EXPECT_NEAR(size.width, c.expected.width, 0.01) << c.name;
        EXPECT_NEAR(size.height, c.expected.height, 0.01) << c.name;
    }
}

}  // namespace
