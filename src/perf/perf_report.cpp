// `--perf-report`: start-up, interactive-import and paint experiments on
// synthetic temporary libraries, each run without the loading priorities
// (legacy) and with them (current). The user's library is never opened.
#include "perf/perf.h"
#include "perf/report_fixtures.h"
#include "perf/report_output.h"

#include <fmt/format.h>

#include <thread>

namespace import {

// The order of the list is what the experiment relies on: without sorting, two pictures that miss
// the view are loaded before one that meets it. Putting a visible one first would make the legacy
// and the prioritised run do the same work.
Result<std::vector<BoardItemWithAsset>> write_startup_fixtures(std::filesystem::path const& root) {
    // Two far off the view listed first, then two inside it.
    struct Fixture {
        char const* file;
        int64_t id;
        float x;
        float y;
    };
    // Positions are centres. With a side of 1536 a picture reaches 768 units each way, so
    // offscreen-a ends at −2200 + 768 = −1432, well short of the view's left edge at −240, while
    // visible-b spans −648 to 888 and covers the view's width.
    constexpr Fixture fixtures[] = {
        { "offscreen-a.png", 1, -2200.0f, -2200.0f },
        { "offscreen-b.png", 2, 2200.0f, 2200.0f },
        { "visible-a.png", 3, 0.0f, 0.0f },
        { "visible-b.png", 4, 120.0f, 60.0f },
    };
    std::vector<BoardItemWithAsset> items;
    for (auto const& fixture : fixtures) {
        auto const path = TRY(write_perf_fixture_image(root, fixture.file, STARTUP_SIDE, STARTUP_SIDE));
        items.push_back(perf_fixture_item(fixture.id, path, fixture.x, fixture.y, STARTUP_SIDE, STARTUP_SIDE));
    }
    return items;
}

namespace {

// Legacy and cold each start from a new library of their own. Warm is a second run over the
// library the cold run used.
struct StartupTimes {
    double legacy_ms;
    double cold_ms;
    double warm_ms;
};

Result<StartupTimes> run_startup_experiment() {
    // Two folders keep the runs apart: previews stored by the legacy run in a shared library could
    // be found by the cold run and shorten it.
    auto legacy_root = TRY(create_temp_perf_root("startup-perf-legacy"));
    auto current_root = TRY(create_temp_perf_root("startup-perf-current"));
    auto const legacy_storage = TRY(Storage::open(legacy_root.path()));
    auto const current_storage = TRY(Storage::open(current_root.path()));
    // The pictures are written before any clock starts, so encoding them is in none of the three
    // times. The items exist in memory and are not added to the board in storage.
    auto legacy_items = TRY(write_startup_fixtures(legacy_root.path()));
    auto current_items = TRY(write_startup_fixtures(current_root.path()));

    StartupTimes times {};
    times.legacy_ms =
        TRY(measure_startup_first_visible(legacy_storage, std::move(legacy_items), PERF_REPORT_VIEW, false));
    // The cold run leaves the previews that the warm run finds.
    times.cold_ms = TRY(measure_startup_first_visible(current_storage, current_items, PERF_REPORT_VIEW, true));
    // This is the last use of the list, so it is moved. The cold run was given a copy, because the
    // measurement sorts its list and moves the items out of it.
    times.warm_ms =
        TRY(measure_startup_first_visible(current_storage, std::move(current_items), PERF_REPORT_VIEW, true));
    // When a TRY above returns early, the destructors of the two roots remove the folders instead.
    legacy_root.remove();
    current_root.remove();
    return times;
}

struct ImportTimes {
    double legacy_ms;
    double current_ms;
};

// Both runs import an identical picture. The legacy one first loads the previews of the six
// backlog items, while the current one goes straight to the import, so the difference is roughly
// the wait behind the backlog.
Result<ImportTimes> run_backlog_import_experiment() {
    auto root = TRY(create_temp_perf_root("interactive-import-perf"));
    auto const storage = TRY(Storage::open(root.path()));
    std::vector<BoardItemWithAsset> backlog;
    // The items get ids 1 to 6 and centres from x = 2500 to 2700. With a side of 1024 the nearest
    // one begins at x = 1988, far right of the view's edge at 240.
    for (int i = 0; i < 6; ++i)
        backlog.push_back(TRY(write_backlog_fixture(root.path(), fmt::format("backlog-{}.png", i), i)));
    ImportTimes times {};
    // The pixels are made while the arguments are evaluated, before the function starts its clock.
    // Each run needs a new buffer, since the import consumes it.
    times.legacy_ms = TRY(measure_interactive_import_under_backlog(
        storage, backlog, PERF_REPORT_VIEW, perf_fixture_pixels(PICTURE_WIDTH, PICTURE_HEIGHT), false));
    // Into the same library, which now holds the legacy run's picture.
    times.current_ms = TRY(measure_interactive_import_under_backlog(
        storage, backlog, PERF_REPORT_VIEW, perf_fixture_pixels(PICTURE_WIDTH, PICTURE_HEIGHT), true));
    root.remove();
    return times;
}

}  // namespace

// Each delta is the second value minus the first, so a negative one means the second was faster:
// legacy 120 and current 80 print −40.00. The cold start-up time appears twice, as `current` in
// the first line and as the baseline for warm in the second. Deltas come from unrounded values and
// may differ in the last digit from the printed pair: 1.004 and 2.006 print as 1.00 and 2.01 with
// a delta of 1.00.
std::vector<std::string> perf_report_lines(PerfReport const& r) {
    return {
        fmt::format("startup_first_visible_ms legacy={:.2f} current={:.2f} delta={:.2f}", r.startup_legacy_ms,
                    r.startup_cold_ms, r.startup_cold_ms - r.startup_legacy_ms),
        fmt::format("startup_first_visible_cached_ms cold={:.2f} warm={:.2f} delta={:.2f}", r.startup_cold_ms,
                    r.startup_warm_ms, r.startup_warm_ms - r.startup_cold_ms),
        fmt::format("interactive_import_under_backlog_ms legacy={:.2f} current={:.2f} delta={:.2f}",
                    r.import_legacy_ms, r.import_current_ms, r.import_current_ms - r.import_legacy_ms),
        fmt::format("worker_interactive_import_under_backlog_ms legacy={:.2f} current={:.2f} delta={:.2f} "
                    "interactive_workers={} background_workers={}",
                    r.worker_legacy_ms, r.worker_current_ms, r.worker_current_ms - r.worker_legacy_ms,
                    r.worker_current_counts.interactive, r.worker_current_counts.background),
        fmt::format("paint_visibility_pass_ms proxy legacy={:.4f} current={:.4f} delta={:.4f}", r.paint_legacy_ms,
                    r.paint_current_ms, r.paint_current_ms - r.paint_legacy_ms),
        fmt::format("paint_counts legacy_considered={} legacy_drawn={} current_considered={} current_drawn={}",
                    r.paint_legacy_considered, r.paint_legacy_drawn, r.paint_current_considered,
                    r.paint_current_drawn),
        fmt::format("image_pass_groups current_texture_groups={}", r.paint_current_texture_groups),
    };
}

Result<void> run_perf_report() {
    PerfReport report;
    // A failure in this or a later experiment returns before the print loop, so no partial report
    // is written.
    auto const startup = TRY(run_startup_experiment());
    report.startup_legacy_ms = startup.legacy_ms;
    report.startup_cold_ms = startup.cold_ms;
    report.startup_warm_ms = startup.warm_ms;

    auto const import = TRY(run_backlog_import_experiment());
    report.import_legacy_ms = import.legacy_ms;
    report.import_current_ms = import.current_ms;

    // Sized as the window sizes its pool; 0 (unknown) counts as one processor.
    report.worker_current_counts = worker_counts_for(std::thread::hardware_concurrency());
    // The legacy counts add up to one worker. Both runs use the same function and the default time
    // limit, so the counts alone tell them apart.
    report.worker_legacy_ms = TRY(measure_worker_interactive_import(WorkerCounts { 1, 0, 0 }));
    report.worker_current_ms = TRY(measure_worker_interactive_import(report.worker_current_counts));

    // This pass returns a plain value and has no error to hand on, hence no TRY.
    auto const paint = canvas::measure_paint_visibility_pass();
    report.paint_legacy_ms = paint.legacy_ms;
    report.paint_current_ms = paint.current_ms;
    report.paint_legacy_considered = paint.legacy_considered;
    report.paint_legacy_drawn = paint.legacy_drawn;
    report.paint_current_considered = paint.current_considered;
    report.paint_current_drawn = paint.current_drawn;
    report.paint_current_texture_groups = paint.current_texture_groups;

    for (auto const& line : perf_report_lines(report)) print_line(line);
    return {};
}

}  // namespace import
