// The timed runs of the performance report: the first visible image of a
// newly opened board, and an interactive import behind a backlog of
// preview loads, on this thread and through a worker pool.
#include "perf/perf.h"
#include "perf/report_fixtures.h"
#include "perf/report_output.h"

#include "canvas_view/render/board_paint.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace import {

namespace {

// Caps how many results are taken before the deadline is looked at again, so a steady stream of
// backlog results cannot put off the timeout.
constexpr size_t RESULTS_PER_POLL = 8;

// Both on-thread experiments load through here, so they share one tier and one side limit. The
// fixtures' sides of 1536 and 1024 are below that limit of 2000.
ImportResult load_working_preview(Storage const& storage, BoardItemWithAsset item) {
    return load_asset_preview(storage, 1, std::nullopt, std::move(item), UINT64_MAX, REPORT_CACHED_SIDE,
                              PreviewTier::Working, std::nullopt, nullptr);
}

// The loaded item's rectangle on the board meets the view; touching counts.
bool meets_view(BoardItemWithAsset const& loaded, BoardRect view) {
    // The floor keeps a zero or negative scale from collapsing or inverting the rectangle. At
    // scale 1 a picture 1536 wide centred at x = 2200 spans 1432 to 2968 and misses a view that
    // ends at 240.
    float const scale = std::max(loaded.item.scale, 0.01f);
    float const half_width = float(loaded.asset.width) * scale / 2.0f;
    float const half_height = float(loaded.asset.height) * scale / 2.0f;
    BoardRect const rect { loaded.item.x - half_width, loaded.item.y - half_height, loaded.item.x + half_width,
                           loaded.item.y + half_height };
    return render::rects_meet(rect, view);
}

}  // namespace

Result<double> measure_startup_first_visible(Storage const& storage, std::vector<BoardItemWithAsset> items,
                                             BoardRect view, bool prioritise) {
    // Sorting happens before the clock starts and is not part of the result.
    if (prioritise && items.size() >= 2) canvas::sort_items_by_load_priority(items, view);
    auto const start = ImportClock::now();
    for (auto& item : items) {
        // The item is moved into the load and comes back inside the Loaded result, which is why
        // the visibility test below reads `loaded->item` and not `item`.
        auto result = load_working_preview(storage, std::move(item));
        if (auto* failed = std::get_if<ImportResult::Failed>(&result.kind)) return fail(std::move(failed->error));
        // On the start-up fixtures, list order ends at the third load, id 3, after ids 1 and 2
        // have missed the view. Nearest first, id 3 lies at the origin and ends the run at the
        // first load. A result that is neither failed nor loaded is passed over.
        if (auto* loaded = std::get_if<ImportResult::Loaded>(&result.kind))
            if (meets_view(loaded->item, view)) return ms_since(start);
    }
    return ms_since(start);
}

Result<double> measure_interactive_import_under_backlog(Storage const& storage,
                                                        std::span<BoardItemWithAsset const> backlog, BoardRect view,
                                                        support::PixelBytes rgba, bool interactive_first) {
    auto const start = ImportClock::now();
    if (!interactive_first) {
        for (auto const& item : backlog) {
            // The item is copied because the span is read-only and the caller uses the same
            // backlog for its second run.
            auto result = load_working_preview(storage, item);
            if (auto* failed = std::get_if<ImportResult::Failed>(&result.kind)) return fail(std::move(failed->error));
        }
    }
    // The loaded picture is dropped; just the time matters. Reading the session inside the import
    // is part of that time.
    TRY(import_rgba_image(storage, std::move(rgba), view));
    return ms_since(start);
}

Result<double> measure_worker_interactive_import(WorkerCounts counts, std::chrono::milliseconds time_limit) {
    auto root = TRY(create_temp_perf_root("worker-interactive-import-perf"));
    auto const storage = TRY(Storage::open(root.path()));
    // Nothing is shown, so a repaint request has nothing to wake. The pool
    // is declared after the folder: it is joined before the folder goes.
    auto pool = ImportWorkers::spawn(storage, [] {}, {}, counts);

    // The pool is already running, so a worker may begin on the first load while later pictures
    // are still being written. Some of the backlog can therefore be done before the clock starts.
    for (int j = 0; j < 6; ++j) {
        ImportRequest::LoadPreview load;
        load.item = TRY(write_backlog_fixture(root.path(), fmt::format("worker-backlog-{}.png", j), j));
        load.board_id = 1;
        load.max_texture_side = UINT64_MAX;
        load.max_side = REPORT_CACHED_SIDE;
        load.background = true;
        load.tier = PreviewTier::Working;
        TRY(pool.submit(ImportRequest { std::move(load) }));
    }

    // The clock starts before the pixels are made, so their creation counts here, unlike in the
    // on-thread experiment, which receives them ready.
    auto const start = ImportClock::now();
    ImportRequest::ClipboardImage picture;
    picture.rgba = perf_fixture_pixels(PICTURE_WIDTH, PICTURE_HEIGHT);
    picture.width = PICTURE_WIDTH;
    picture.height = PICTURE_HEIGHT;
    picture.target.trace = ImportTrace { .queued_at = start };
    picture.target.board_id = 1;
    picture.target.placeholder_id = 1;
    picture.target.origin = { 0, 0 };
    picture.target.visible_rect = PERF_REPORT_VIEW;
    picture.target.max_texture_side = UINT64_MAX;
    picture.target.canvas_image_max_side = REPORT_CACHED_SIDE;
    picture.target.import_target_canvas_area = 90000.0f;
    picture.target.import_gap = 24.0f;
    picture.target.auto_scale = true;
    TRY(pool.submit(ImportRequest { std::move(picture) }));

    // The limit runs from after the submit and bounds the waiting; the reported time still counts
    // from `start`.
    auto const deadline = ImportClock::now() + time_limit;
    // Empty means still waiting. A success and a failure of the import both fill it and end the
    // loop.
    std::optional<Result<double>> outcome;
    while (!outcome) {
        for (size_t taken = 0; taken < RESULTS_PER_POLL && !outcome; ++taken) {
            auto result = pool.try_take_result();
            if (!result) break;
            if (auto* loaded = std::get_if<ImportResult::Loaded>(&result->kind)) {
                // Previews from the backlog arrive through the same queue. They are taken and
                // dropped, and just the clipboard picture ends the wait.
                if (loaded->source == ImportSourceKind::Clipboard) outcome = ms_since(start);
            } else if (auto* failed = std::get_if<ImportResult::Failed>(&result->kind)) {
                // A backlog load that fails is ignored, so it does not fail the measurement.
                if (failed->label == "clipboard") outcome = fail(std::move(failed->error));
            }
        }
        if (outcome) break;
        // Checked after the queue has been read, so a result that is ready just as the time runs
        // out can still be taken.
        if (ImportClock::now() >= deadline) {
            outcome = fail(std::string("timed out waiting for worker-backed interactive import"));
            break;
        }
        // The pause keeps the wait from spinning, at the price of about a millisecond of
        // uncertainty in the result.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The time was fixed when the result was taken, so stopping the pool does not lengthen it. The
    // loop is left with `outcome` filled on each path, which makes the dereference below valid.
    pool.shutdown();
    return *outcome;
}

}  // namespace import
