/*
 * Checks the performance report from its printed lines down to the measurements that fill it. One
 * test formats a hand-filled report, two pin down the synthetic boards and pictures, and three run
 * the timed experiments on small libraries. Times vary by machine, so the experiments are judged
 * by what they leave behind: previews in the library, an imported item, an empty temporary folder.
 * Separate scenarios build their own StartupBoard, because a preview left by an earlier run would
 * look like a load of this one.
 */
#include "perf/perf.h"
#include "perf/report_fixtures.h"
#include "test_support/temp_dir.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace {

using import::PERF_REPORT_VIEW;

// Points the system's temporary folder at a folder of the test's own.
class ScopedTempFolder {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive a change to the same variable.
    explicit ScopedTempFolder(std::filesystem::path const& folder) {
        if (char const* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // A variable that was not set before is removed again instead of being set to an empty text,
    // so later tests find the environment as it was.
    ~ScopedTempFolder() {
        if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    // Holds nothing when TMPDIR was unset, which is a different state from being set to an empty
    // string.
    std::optional<std::string> previous_;
};

// Fixed inputs make the whole text comparable. A delta is the later column minus the earlier one,
// so a negative number means faster: 25.5 - 100.0 prints as -74.50.
TEST(PerfReportLines, SevenLinesWithTwoDecimalsFourForPaintAndSignedDeltas) {
    import::PerfReport report;
    report.startup_legacy_ms = 100.0;
    report.startup_cold_ms = 25.5;
    // Chosen to need rounding: 30.126 prints as 30.13, and warm minus cold, 4.626, as 4.63.
    report.startup_warm_ms = 30.126;
    report.import_legacy_ms = 10.0;
    report.import_current_ms = 12.5;
    report.worker_legacy_ms = 8.0;
    report.worker_current_ms = 2.004;
    // The expected line shows the second count as interactive_workers and the third as
    // background_workers; the leading 0 is not printed.
    report.worker_current_counts = { 0, 4, 1 };
    // Two decimals would print this as 0.00. With four it reads 0.0001, and the delta 0.01 -
    // 0.00012 = 0.00988 reads 0.0099.
    report.paint_legacy_ms = 0.00012;
    report.paint_current_ms = 0.01;
    report.paint_legacy_considered = 400;
    report.paint_legacy_drawn = 400;
    report.paint_current_considered = 400;
    report.paint_current_drawn = 24;
    report.paint_current_texture_groups = 24;
    std::vector<std::string> const expected {
        "startup_first_visible_ms legacy=100.00 current=25.50 delta=-74.50",
        "startup_first_visible_cached_ms cold=25.50 warm=30.13 delta=4.63",
        "interactive_import_under_backlog_ms legacy=10.00 current=12.50 delta=2.50",
        "worker_interactive_import_under_backlog_ms legacy=8.00 current=2.00 delta=-6.00 interactive_workers=4 "
        "background_workers=1",
        "paint_visibility_pass_ms proxy legacy=0.0001 current=0.0100 delta=0.0099",
        "paint_counts legacy_considered=400 legacy_drawn=400 current_considered=400 current_drawn=24",
        "image_pass_groups current_texture_groups=24",
    };
    EXPECT_EQ(import::perf_report_lines(report), expected);
}

// The first 24 items form a grid of six columns and four rows with a step of 140: index 23 is
// column 5, row 3, so x = -320 + 700 = 380 and y = -220 + 420 = 200. From index 24 on, the
// expected places fit x = 4000 + 48 * index and y = 2600 + 24 * index, which gives 5152 and 3176
// for index 24.
TEST(PaintBenchmark, ItemsOnTheGridAndFarAwayWithTheirCounts) {
    std::vector<BoardItemWithAsset> items;
    canvas::perf_board_items(0, 400, items);
    ASSERT_EQ(items.size(), 400u);
    struct Case {
        size_t index;
        float x, y;
    } const cases[] = { { 0, -320, -220 }, { 5, 380, -220 }, { 6, -320, -80 }, { 23, 380, 200 }, { 24, 5152, 3176 },
                        { 399, 23152, 12176 } };
    for (auto const& c : cases) {
        auto const& item = items[c.index];
        // Exact comparison works because these coordinates are whole numbers small enough for a
        // float to hold exactly.
        EXPECT_EQ(item.item.x, c.x) << c.index;
        EXPECT_EQ(item.item.y, c.y) << c.index;
        EXPECT_EQ(item.item.id, int64_t(c.index + 1));
        EXPECT_EQ(item.item.asset_id, int64_t(c.index + 1));
        EXPECT_EQ(item.asset.id, int64_t(c.index + 1));
        EXPECT_EQ(item.item.z_index, int32_t(c.index));
        EXPECT_EQ(item.asset.filename, fmt::format("perf-{}.png", c.index));
        EXPECT_EQ(item.asset.width, 512u);
        EXPECT_EQ(item.asset.height, 512u);
        EXPECT_EQ(item.item.scale, 1.0f);
        EXPECT_TRUE(item.asset.original_path.empty());
    }
    // A later range is appended behind what the list holds.
    canvas::perf_board_items(24, 26, items);
    // The end of the range is exclusive, so 24 to 26 adds two items. Ids follow the index in the
    // range and not the position in the list: items[400] was made from index 24 and has id 25.
    ASSERT_EQ(items.size(), 402u);
    EXPECT_EQ(items[400].item.id, 25);
    EXPECT_EQ(items[401].item.x, 5200);

    // The counts are fixed by the board: the legacy pass draws all 400 items, the current one only
    // as many as the grid holds. Each item has an asset of its own, so 24 drawn items need 24
    // texture groups.
    auto const pass = canvas::measure_paint_visibility_pass();
    EXPECT_EQ(pass.legacy_considered, 400u);
    EXPECT_EQ(pass.legacy_drawn, 400u);
    EXPECT_EQ(pass.current_considered, 400u);
    EXPECT_EQ(pass.current_drawn, 24u);
    EXPECT_EQ(pass.current_texture_groups, 24u);
    // A pass can be shorter than the clock's resolution, so zero is accepted.
    EXPECT_GE(pass.legacy_ms, 0.0);
    EXPECT_GE(pass.current_ms, 0.0);
}

TEST(SyntheticBoards, StartupAndBacklogPicturesWithTheirPlacesAndSizes) {
    test_support::TempDir dir;
    auto startup = import::write_startup_fixtures(dir.path() / "startup");
    ASSERT_TRUE(startup) << startup.error();
    struct Expected {
        char const* file;
        float x, y;
    } const expected[] = { { "offscreen-a.png", -2200, -2200 }, { "offscreen-b.png", 2200, 2200 },
                           { "visible-a.png", 0, 0 }, { "visible-b.png", 120, 60 } };
    // The list must have its full length before the loop indexes it; ASSERT leaves the test here
    // if it has not.
    ASSERT_EQ(startup->size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        auto const& item = (*startup)[i];
        EXPECT_EQ(item.asset.filename, expected[i].file);
        EXPECT_EQ(item.item.id, int64_t(i + 1));
        EXPECT_EQ(item.item.x, expected[i].x) << expected[i].file;
        EXPECT_EQ(item.item.y, expected[i].y) << expected[i].file;
        EXPECT_EQ(item.asset.width, 1536u);
        EXPECT_GT(item.asset.file_size, 0);
        EXPECT_EQ(item.asset.original_path, dir.path() / "startup" / expected[i].file);
    }
    // Decoding the written file and comparing it with the generated pixels shows that the picture
    // survives encoding unchanged.
    auto decoded = decode_image_file(startup->front().asset.original_path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rgba, import::perf_fixture_pixels(1536, 1536));
    // Load priority puts the picture at the origin first.
    auto ordered = *startup;
    // The list itself starts with an off-screen picture, so visible-a.png can only come first
    // through the sort.
    canvas::sort_items_by_load_priority(ordered, PERF_REPORT_VIEW);
    EXPECT_EQ(ordered.front().asset.filename, "visible-a.png");

    for (int i = 0; i < 6; ++i) {
        auto backlog = import::write_backlog_fixture(dir.path() / "backlog", fmt::format("backlog-{}.png", i), i);
        ASSERT_TRUE(backlog) << backlog.error();
        EXPECT_EQ(backlog->item.id, i + 1);
        // The backlog lies in a row to the right: index 0 is at x = 2500 and index 5 at 2700.
        EXPECT_EQ(backlog->item.x, 2500.0f + 40.0f * float(i));
        EXPECT_EQ(backlog->item.y, 2500.0f);
        EXPECT_EQ(backlog->asset.width, 1024u);
        EXPECT_EQ(backlog->asset.height, 1024u);
    }
    // Six entries after six calls mean that no call overwrote another's file or left an extra one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "backlog"), {}), 6);
}

// Small stand-ins for the report's start-up pictures: the same places, so
// the same ones are in view. Their ids start at 11, clear of the assets an
// import adds to the library.
struct StartupBoard {
    test_support::TempLibrary library;
    std::vector<BoardItemWithAsset> items;

    StartupBoard() {
        struct Fixture {
            char const* file;
            float x, y;
        } const fixtures[] = { { "offscreen-a.png", -2200, -2200 }, { "offscreen-b.png", 2200, 2200 },
                               { "visible-a.png", 0, 0 }, { "visible-b.png", 120, 60 } };
        // The four pictures get the ids 11 to 14 in the order above, which the tests use to name
        // them.
        int64_t id = 11;
        for (auto const& f : fixtures) {
            auto path = import::write_perf_fixture_image(library.root() / "fixtures", f.file, 96, 96);
            // A constructor cannot use the ASSERT macros, which return from the function, so a
            // failed write is thrown and fails the test that builds the board.
            if (!path) throw std::runtime_error(path.error());
            items.push_back(import::perf_fixture_item(id++, *path, f.x, f.y, 96, 96));
        }
    }

    // Which items the measurement loaded, told by the previews it left.
    std::vector<int64_t> loaded_ids() const {
        // The ids come back in the order of items, not in the order of loading. The lookup must
        // use the side length and tier the measurement stores under, or a loaded item would be
        // missed.
        std::vector<int64_t> ids;
        for (auto const& item : items)
            if (library.storage.find_existing_preview(item.asset.id, 2000, PreviewTier::Working))
                ids.push_back(item.asset.id);
        return ids;
    }
};

// The last argument picks the order: false walks the list as it stands, true sorts by load
// priority first. Picture 14 is in view too, but is not loaded in either case because 13 ends the
// measurement.
TEST(StartupFirstVisible, StopsAtTheFirstImageInViewInListOrPriorityOrder) {
    {
        StartupBoard board;
        auto legacy =
            import::measure_startup_first_visible(board.library.storage, board.items, PERF_REPORT_VIEW, false);
        ASSERT_TRUE(legacy) << legacy.error();
        EXPECT_EQ(board.loaded_ids(), (std::vector<int64_t> { 11, 12, 13 })) << "both off-screen images come first";
    }
    {
        StartupBoard board;
        auto cold = import::measure_startup_first_visible(board.library.storage, board.items, PERF_REPORT_VIEW, true);
        ASSERT_TRUE(cold) << cold.error();
        EXPECT_EQ(board.loaded_ids(), (std::vector<int64_t> { 13 })) << "the nearest, lowest image alone";
        // The same board is used again on purpose, so this run finds the preview the cold run
        // left. The set of loaded ids must not grow.
        auto warm = import::measure_startup_first_visible(board.library.storage, board.items, PERF_REPORT_VIEW, true);
        ASSERT_TRUE(warm) << warm.error();
        EXPECT_EQ(board.loaded_ids(), (std::vector<int64_t> { 13 }));
    }
    {
        // Nothing in view: every item is loaded and the time runs to the end.
        StartupBoard board;
        // Keeps only the pictures 11 and 12, which are both out of view.
        board.items.erase(board.items.begin() + 2, board.items.end());
        auto all = import::measure_startup_first_visible(board.library.storage, board.items, PERF_REPORT_VIEW, true);
        ASSERT_TRUE(all) << all.error();
        EXPECT_EQ(board.loaded_ids(), (std::vector<int64_t> { 11, 12 }));
    }
    {
        // A failed load ends the measurement with its error, without its label.
        StartupBoard board;
        // In list order the missing file is the first one tried, so no preview can exist when the
        // error comes back.
        std::filesystem::remove(board.items[0].asset.original_path);
        auto failed =
            import::measure_startup_first_visible(board.library.storage, board.items, PERF_REPORT_VIEW, false);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().find("offscreen-a.png: "), std::string::npos) << failed.error();
        EXPECT_TRUE(board.loaded_ids().empty());
    }
}

// With interactive_first false the four backlog pictures are loaded and the import follows; with
// true the import runs without them, which leaves zero previews.
TEST(InteractiveImportUnderBacklog, BacklogFirstOrTheImportAlone) {
    for (bool interactive_first : { false, true }) {
        StartupBoard board;
        auto measured = import::measure_interactive_import_under_backlog(
            board.library.storage, board.items, PERF_REPORT_VIEW, import::perf_fixture_pixels(1200, 900),
            interactive_first);
        ASSERT_TRUE(measured) << measured.error();
        EXPECT_EQ(board.loaded_ids().size(), interactive_first ? 0u : 4u) << interactive_first;
        // The board's own pictures exist only in the items vector and were never stored, so the
        // imported one is the single row here.
        auto const active = board.library.storage.load_board_items(1);
        ASSERT_TRUE(active) << active.error();
        ASSERT_EQ(active->size(), 1u) << "the picture is imported either way";
        EXPECT_EQ(active->front().asset.width, 1200u);
    }
    StartupBoard board;
    // One missing file is enough to make the backlog fail, and the import that would follow it
    // must then not take place.
    std::filesystem::remove(board.items[3].asset.original_path);
    auto failed = import::measure_interactive_import_under_backlog(
        board.library.storage, board.items, PERF_REPORT_VIEW, import::perf_fixture_pixels(1200, 900), false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(board.library.storage.load_board_items(1)->empty()) << "no import after a failed backlog";
}

TEST(WorkerInteractiveImport, ArrivesOrTimesOutAndLeavesNoFolder) {
    test_support::TempDir temp;
    // Declared after temp and therefore destroyed before it, so TMPDIR no longer names the folder
    // when temp goes away.
    ScopedTempFolder scoped(temp.path());
    auto const one_worker = import::measure_worker_interactive_import({ 1, 0, 0 });
    ASSERT_TRUE(one_worker) << one_worker.error();
    EXPECT_GT(*one_worker, 0.0);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

    // A pool without workers never answers.
    auto const none = import::measure_worker_interactive_import({ 0, 0, 0 }, std::chrono::milliseconds(50));
    // The short limit of 50 ms keeps this case quick, since it has to wait until the time is up.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "timed out waiting for worker-backed interactive import");
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the failed experiment's folder is removed";
}

}  // namespace
