/*
 * Checks how an app fills its canvas from a stored board, first by calling load_active_board and
 * reload_active_viewport directly, then through create_app, which opens the library and does the
 * whole start. The stacking order and the annotations are in canvas_document when the load
 * returns, while previews come later from import_workers, so the tests collect those with
 * wait_for_results. A BoardLibrary supplies the stored side and the values to compare with. What
 * went wrong in a step is read from the app's status, and the steps that do not depend on it are
 * still expected to have loaded.
 */
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <imgui.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using app::App;
using app_test::BoardLibrary;
using app_test::app_with_one_worker;
using app_test::wait_for_results;

// Keeps the order of the annotations, so comparing two id lists also compares how they are
// ordered.
std::vector<int64_t> annotation_ids(std::vector<Annotation> const& annotations) {
    std::vector<int64_t> ids;
    for (auto const& annotation : annotations) ids.push_back(annotation.id);
    return ids;
}

// One worker handles one request at a time, so the order in which results come back shows the
// order in which the load asked for them.
TEST(LoadActiveBoard, LoadsDrawOrderAndAnnotationsAndAsksForPreviewsNearestTheViewFirst) {
    BoardLibrary library;
    library.fill();
    auto const& items = library.items;
    struct Case {
        char const* name;
        // The pan shifts the board under the view, so -2000 at zoom 1 brings the items far to the
        // right into sight and items[0] is expected first.
        Point pan;
        float zoom;
        // Ids in the order their previews should arrive. At the origin items[1] and items[3] tie
        // by overlapping the view, so stacking decides between them, and items[2] comes before
        // items[0] by distance.
        std::vector<int64_t> expected_order;
    } const cases[] = {
        // Both centre items overlap the view: lower in the stacking first.
        { "view at the origin", { 0, 0 }, 1.0f, { items[1].item.id, items[3].item.id, items[2].item.id, items[0].item.id } },
        { "view panned onto the far right", { -2000, 0 }, 1.0f,
          { items[0].item.id, items[3].item.id, items[1].item.id, items[2].item.id } },
        // At zoom 0.2 the view spans 4800 units and holds every item.
        { "zoomed out over everything", { 0, 0 }, 0.2f,
          { items[0].item.id, items[1].item.id, items[2].item.id, items[3].item.id } },
    };
    for (auto const& c : cases) {
        // A new app for each camera keeps results and canvas state of the previous case out of
        // this one.
        auto app = app_with_one_worker(library.storage);
        // The camera has to be in place before the load, because the load ranks the previews by
        // it.
        app->canvas_document.pan = c.pan;
        app->canvas_document.zoom = c.zoom;
        // Set to true beforehand so that the check below sees the load clear it, and cannot pass
        // on a flag nobody had raised.
        app->canvas_document.stack_dirty = true;
        app->load_active_board();

        EXPECT_EQ(app->status, "Library ready") << c.name;
        EXPECT_EQ(app->canvas_document.stack_order, library.stack) << c.name;
        EXPECT_FALSE(app->canvas_document.stack_dirty) << c.name << ": the loaded order counts as saved";
        EXPECT_EQ(app->canvas_document.annotations, library.annotations) << c.name;
        EXPECT_TRUE(app->canvas_document.placements.empty()) << c.name << ": placements wait for their previews";

        // Results are taken straight from the workers, not through the app, so this sees what the
        // load requested before anything is placed on the canvas.
        auto results = wait_for_results(*app->import_workers, items.size());
        ASSERT_EQ(results.size(), items.size()) << c.name;
        std::vector<int64_t> order;
        for (auto const& result : results) {
            // get_if gives null for another kind of result, so a failed load ends the test at the
            // assertion below and is never dereferenced.
            auto const* loaded = std::get_if<ImportResult::Loaded>(&result.kind);
            ASSERT_TRUE(loaded) << c.name;
            order.push_back(loaded->item.item.id);
            EXPECT_EQ(loaded->tier, PreviewTier::Overview) << c.name;
            EXPECT_EQ(loaded->board_id, 1) << c.name;
            EXPECT_FALSE(loaded->placeholder_id) << c.name;
            EXPECT_FALSE(loaded->trace) << c.name << ": no timing without --perf-log";
            EXPECT_EQ(loaded->preview_width, 40u) << c.name;
        }
        EXPECT_EQ(order, c.expected_order) << c.name;
        // The loaded records are the stored ones.
        for (auto const& result : results) {
            auto const& loaded = std::get<ImportResult::Loaded>(result.kind);
            // Looked up by id because results follow the view and items do not: with the view on
            // the far right the second result is items[3], not items[1].
            auto stored = std::find_if(items.begin(), items.end(),
                                       [&](auto const& item) { return item.item.id == loaded.item.item.id; });
            // Fatal, since the next check dereferences the iterator.
            ASSERT_NE(stored, items.end());
            EXPECT_EQ(loaded.item, *stored) << c.name;
        }
    }
}

TEST(LoadActiveBoard, TimedLoadsCarryATraceWithPerfLogging) {
    BoardLibrary library;
    library.place("one.png", 0, 0);
    auto app = app_with_one_worker(library.storage);
    // A set start time is what turns timing on here. It comes before the load so that the preview
    // requests are made with it; the test above leaves it unset and expects no trace.
    app->perf_started_at = std::chrono::steady_clock::now();
    app->load_active_board();
    auto results = wait_for_results(*app->import_workers, 1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ImportResult::Loaded>(results[0].kind));
    EXPECT_TRUE(std::get<ImportResult::Loaded>(results[0].kind).trace);
}

// The first block has storage but no workers, the second has neither. In both the load must return
// without touching the canvas or the status.
TEST(LoadActiveBoard, LoadsNothingWithoutStorageOrWorkers) {
    BoardLibrary library;
    library.fill();
    {
        App app;
        app.storage = library.storage;
        // A marker text: if it survives, the load reported neither success nor failure.
        app.status = "before";
        app.load_active_board();
        EXPECT_TRUE(app.canvas_document.annotations.empty()) << "not even annotations without workers";
        EXPECT_TRUE(app.canvas_document.stack_order.empty());
        EXPECT_EQ(app.status, "before");
    }
    {
        App app;
        app.status = "before";
        app.load_active_board();
        app.reload_active_viewport();
        EXPECT_TRUE(app.canvas_document.annotations.empty());
        EXPECT_EQ(app.status, "before");
        // No camera was read, so nothing may count as already saved.
        EXPECT_FALSE(app.last_saved_session);
    }
}

// The error each broken step leaves is the storage's own text for it, and
// the steps after a failed one still run.
TEST(LoadActiveBoard, EachFailedStepLeavesItsErrorAndTheRestStillLoads) {
    // The two flags say which step survives the damage. The preview count stays at 4 in both
    // cases, because previews need neither the draw order nor the annotations.
    struct Case {
        char const* name;
        char const* sql;
        bool stack_loads;
        bool annotations_load;
        std::size_t previews;
    } const cases[] = {
        { "draw order unreadable", "DROP TABLE canvas_stack_items", false, true, 4 },
        { "annotations unreadable", "UPDATE canvas_annotations SET kind = 'circle'", true, false, 4 },
    };
    for (auto const& c : cases) {
        BoardLibrary library;
        library.fill();
        library.exec(c.sql);
        // The same loads are made directly on the storage first, which yields the exact error text
        // the app should show.
        auto stack_error = library.storage.load_board_stack(1);
        auto annotations_error = library.storage.load_board_annotations(1);
        // Confirms that the SQL broke one step and left the other whole. Otherwise error() below
        // could be asked of a result that holds a value.
        ASSERT_EQ(bool(stack_error), c.stack_loads) << c.name;
        ASSERT_EQ(bool(annotations_error), c.annotations_load) << c.name;

        auto app = app_with_one_worker(library.storage);
        app->load_active_board();
        EXPECT_EQ(app->status, c.stack_loads ? annotations_error.error() : stack_error.error()) << c.name;
        // Without a stored order the annotations still get their entries.
        std::vector<StackEntry> annotation_entries;
        for (auto const& annotation : app->canvas_document.annotations)
            annotation_entries.push_back({ StackItemKind::Annotation, annotation.id });
        // With the annotations unreadable the stored order is still taken whole, including entries
        // whose annotations did not load. With the order unreadable it holds just the annotations,
        // in the order they were loaded, as no placement has arrived yet.
        EXPECT_EQ(app->canvas_document.stack_order, c.stack_loads ? library.stack : annotation_entries) << c.name;
        EXPECT_EQ(annotation_ids(app->canvas_document.annotations),
                  c.annotations_load ? annotation_ids(library.annotations) : std::vector<int64_t> {})
            << c.name;
        EXPECT_EQ(wait_for_results(*app->import_workers, c.previews).size(), c.previews) << c.name;
    }
}

TEST(LoadActiveBoard, RefusedPreviewLoadIsReportedAndAnnotationsStillLoad) {
    BoardLibrary library;
    library.fill();
    auto app = app_with_one_worker(library.storage);
    // Workers that exist but have stopped differ from missing ones: the load goes ahead, has its
    // preview requests refused and reports that, where without workers it would do nothing.
    app->import_workers->shutdown();
    app->load_active_board();
    EXPECT_EQ(app->status, SHUTTING_DOWN_ERROR);
    EXPECT_EQ(app->canvas_document.annotations, library.annotations);
    EXPECT_EQ(app->canvas_document.stack_order, library.stack);
}

TEST(ReloadActiveViewport, ReadsCameraOfTheActiveBoardAndCountsItAsSaved) {
    struct Case {
        char const* name;
        float zoom;
        // The stored zoom is held within 0.01 to 64: 2.5 passes unchanged, 0 becomes 0.01 and 500
        // becomes 64.
        float expected_zoom;
    } const cases[] = {
        { "zoom in range", 2.5f, 2.5f },
        { "zoom of zero", 0.0f, 0.01f },
        { "zoom above the range", 500.0f, 64.0f },
    };
    for (auto const& c : cases) {
        BoardLibrary library;
        // A second board, so that the id checked below has to come from storage and cannot be that
        // of the library's first board.
        auto second = library.storage.create_board("Second");
        ASSERT_TRUE(second);
        ASSERT_TRUE(library.storage.set_active_board(second->id));
        SessionSnapshot stored;
        stored.active_board_id = second->id;
        stored.camera_pan_x = 30;
        stored.camera_pan_y = -45;
        stored.camera_zoom = c.zoom;
        stored.canvas_background = CanvasBackground::Dots;
        ASSERT_TRUE(library.storage.save_user_session(stored));

        // No workers are started: reading the camera needs storage alone, unlike loading the
        // board's contents.
        App app;
        app.storage = library.storage;
        app.reload_active_viewport();
        EXPECT_EQ(app.active_board_id, second->id) << c.name;
        EXPECT_EQ(app.canvas_document.pan, (Point { 30, -45 })) << c.name;
        EXPECT_FLOAT_EQ(app.canvas_document.zoom, c.expected_zoom) << c.name;
        EXPECT_EQ(app.canvas_document.canvas_background, CanvasBackground::Dots) << c.name;
        ASSERT_TRUE(app.last_saved_session) << c.name;
        // Compared with the app's own snapshot, not with the stored row. For a stored zoom of 500
        // both sides hold the limited camera, so opening the board does not by itself look like an
        // unsaved change.
        EXPECT_EQ(*app.last_saved_session, app.session_snapshot()) << c.name;
    }
}

// create_app needs a toolkit context for its fonts and theme; no window.
struct ToolkitContext {
    ToolkitContext() { ImGui::CreateContext(); }
    ~ToolkitContext() { ImGui::DestroyContext(); }
};

TEST(CreateApp, OpensTheLibraryStartsWorkersAndLoadsTheActiveBoard) {
    BoardLibrary library;
    library.fill();
    SessionSnapshot stored;
    stored.camera_pan_x = -2000;
    stored.camera_zoom = 1.0f;
    stored.canvas_background = CanvasBackground::Grid;
    stored.recent_searches = { "red car", "forest" };
    stored.workspace_settings.semantic_search_enabled = false;  // the app turns it on all the same
    ASSERT_TRUE(library.storage.save_user_session(stored));

    // Declared before the app so that it outlives it: locals are destroyed in reverse order.
    ToolkitContext toolkit;
    hobrel::StartContext context;
    context.max_texture_side = 4096;
    app::StartupOptions options;
    // The app opens the same folder through a storage of its own, so everything checked below was
    // read back from the library on disk.
    options.library_root = library.root();
    auto app = app::create_app(context, options);

    EXPECT_EQ(app->status, "Library ready");
    ASSERT_TRUE(app->storage);
    ASSERT_TRUE(app->import_workers);
    EXPECT_FALSE(app->preview_uploads) << "no window, no shared GL contexts";
    EXPECT_TRUE(app->search_state.service) << "semantic search starts with the library";
    EXPECT_EQ(app->search_state.recent_searches, (std::vector<std::string> { "red car", "forest" }));
    // Fatal because the next line indexes the list. The library made no further boards, so its
    // first one is the sole entry.
    ASSERT_EQ(app->board_summaries.size(), 1u);
    EXPECT_EQ(app->board_summaries[0].name, "My Board");
    EXPECT_EQ(app->canvas_document.pan, (Point { -2000, 0 }));
    EXPECT_EQ(app->canvas_document.canvas_background, CanvasBackground::Grid);
    EXPECT_EQ(app->canvas_document.stack_order, library.stack);
    EXPECT_EQ(app->canvas_document.annotations, library.annotations);
    // Every placement's preview arrives. Several workers finish in any order,
    // so the nearest-first order is checked with one worker above.
    auto results = wait_for_results(*app->import_workers, library.items.size());
    ASSERT_EQ(results.size(), library.items.size());
    std::vector<int64_t> loaded_ids, stored_ids;
    for (auto const& result : results) {
        ASSERT_TRUE(std::holds_alternative<ImportResult::Loaded>(result.kind));
        loaded_ids.push_back(std::get<ImportResult::Loaded>(result.kind).item.item.id);
    }
    for (auto const& item : library.items) stored_ids.push_back(item.item.id);
    // Sorting both lists drops the arrival order but still catches a preview that is missing or
    // was loaded twice.
    std::sort(loaded_ids.begin(), loaded_ids.end());
    std::sort(stored_ids.begin(), stored_ids.end());
    EXPECT_EQ(loaded_ids, stored_ids);
}

// The session still names the deleted first board, and a value of it may
// not be readable. The window opens the live board with what of the session
// can be read, names once what it could not read, and watches the board it
// shows: when another window deletes that one too, the window leaves it.
TEST(CreateApp, OpensALiveBoardWithWhatOfTheSessionCanBeRead) {
    struct Case {
        char const* name;
        char const* damage;
        // The full text is compared. A value of the wrong type is named with its column, while a
        // missing session row is no failure and leaves the usual ready text.
        std::string status;
        // An unreadable gap or camera must not cost the searches stored beside it; they are empty
        // only when the row itself is gone.
        std::vector<std::string> recent_searches;
    } const cases[] = {
        { "gap as text", "UPDATE user_session SET import_gap = 'wide'",
          "failed to load user session: wrong column type at column 1", { "red car" } },
        { "camera of the live board as text", "UPDATE boards SET camera_zoom = 'near' WHERE name = 'Trip'",
          "failed to load active board viewport: wrong column type at column 2", { "red car" } },
        { "all else readable", "SELECT 1", "Library ready", { "red car" } },
        { "no session row", "DELETE FROM user_session", "Library ready", {} },
    };
    for (auto const& c : cases) {
        // The damage stays in the database, so each case needs a library of its own.
        BoardLibrary library;
        Storage const& storage = library.storage;
        auto const trip = storage.create_board("Trip");
        auto const spare = storage.create_board("Spare");
        ASSERT_TRUE(trip && spare);
        auto const arrow = storage.create_annotation(trip->id, AnnotationKind::Arrow, 5, 5, 50, 50, "", TextSize::M,
                                                     StrokeWidth::M, AnnotationColor::Default, false);
        // The message after the assertion is evaluated only when it fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(arrow) << arrow.error();
        SessionSnapshot stored;
        stored.recent_searches = { "red car" };
        ASSERT_TRUE(storage.save_user_session(stored));
        ASSERT_TRUE(storage.delete_board(1, trip->id));
        // Written by SQL after the delete, so the session names the deleted board whatever the
        // delete left there.
        library.exec("UPDATE user_session SET active_board_id = 1");
        // Comes last, so that the saves and deletes above work on intact tables and the line
        // before still finds its row.
        library.exec(c.damage);

        ToolkitContext toolkit;
        hobrel::StartContext context;
        app::StartupOptions options;
        options.library_root = library.root();
        auto app = app::create_app(context, options);

        EXPECT_EQ(app->status, c.status) << c.name;
        EXPECT_EQ(app->active_board_id, trip->id) << c.name;
        // The app and its canvas each keep a board id, and both must have moved to the live board.
        EXPECT_EQ(app->canvas_document.board_id, trip->id) << c.name;
        EXPECT_EQ(app->canvas_document.annotations, std::vector { *arrow }) << c.name;
        EXPECT_EQ(app->search_state.recent_searches, c.recent_searches) << c.name;

        // Deletes the shown board while the app is running, through the test's own storage, as
        // another window would.
        ASSERT_TRUE(storage.delete_board(trip->id, spare->id));
        EXPECT_TRUE(test_support::poll_until(
            [&] {
                // Called over and over, as the watch notices the delete in its own time and calls
                // made before that leave the board open.
                app->leave_deleted_board();
                return app->active_board_id == spare->id;
            }))
            << c.name << ": the board shown is watched";
    }
}

// An open that leaves a step for later still gives a working library, and
// says why once, in the window and on standard error.
TEST(CreateApp, AStepLeftForALaterOpenIsSaidAndTheBoardStillLoads) {
    BoardLibrary library;
    // Filled first so that the older table has rows to carry over. INSERT with SELECT * matches
    // columns by position, so the table made below must list them in the same order as the one it
    // replaces.
    library.fill();
    // Annotation ids of the earlier layout, whose rebuild a stray table blocks.
    library.exec("CREATE TABLE plain (id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL DEFAULT 1, kind TEXT NOT "
                 "NULL, start_x REAL NOT NULL, start_y REAL NOT NULL, end_x REAL NOT NULL, end_y REAL NOT NULL, text "
                 "TEXT NOT NULL DEFAULT '', text_size TEXT NOT NULL DEFAULT 'm', stroke_width TEXT NOT NULL DEFAULT "
                 "'m', color TEXT NOT NULL DEFAULT 'default', background_enabled INTEGER NOT NULL DEFAULT 0, archived "
                 "INTEGER NOT NULL DEFAULT 0); INSERT INTO plain SELECT * FROM canvas_annotations; DROP TABLE "
                 "canvas_annotations; ALTER TABLE plain RENAME TO canvas_annotations; CREATE TABLE "
                 "canvas_annotations_sequenced (id)");

    ToolkitContext toolkit;
    hobrel::StartContext context;
    app::StartupOptions options;
    options.library_root = library.root();
    // The capture covers create_app alone and has to be closed by GetCapturedStderr, which also
    // returns the text.
    testing::internal::CaptureStderr();
    auto app = app::create_app(context, options);
    std::string const said = testing::internal::GetCapturedStderr();

    std::string const note = "Library ready, but annotation ids are not sequenced yet (tried again at the next open): "
                             "failed to rebuild canvas_annotations table: table \"canvas_annotations_sequenced\" "
                             "already exists";
    EXPECT_EQ(app->status, note);
    ASSERT_TRUE(app->failure_line);
    EXPECT_EQ(app->failure_line->text, note);
    // Searching with the line break included makes sure that nothing follows the note on its line.
    auto const line = said.find(note + "\n");
    EXPECT_NE(line, std::string::npos) << said;
    // Starts one character past the first match, so only a second copy of the note can be found:
    // with the first at 0 the search begins at 1.
    EXPECT_EQ(said.find(note, line + 1), std::string::npos) << "said once: " << said;
    ASSERT_TRUE(app->storage);
    // The older table is still readable, so a postponed rebuild costs no annotations.
    EXPECT_EQ(app->canvas_document.annotations, library.annotations);
}

TEST(CreateApp, WithoutALibraryStartsNoWorkersAndLoadsNothing) {
    test_support::TempDir dir;
    // A file where the library folder would have to be created.
    std::ofstream(dir.path() / "blocked") << "x";
    struct Case {
        char const* name;
        // A Result, so that a case can pass on the failure to find a root as well as a path that
        // cannot be used.
        Result<std::filesystem::path> root;
        // Only the beginning is compared, since the second case ends in the system's own error
        // text.
        std::string status_prefix;
    } const cases[] = {
        { "no library root", fail("no executable path"), "Storage unavailable: no executable path" },
        { "library cannot be created", dir.path() / "blocked" / "library", "Storage unavailable: failed to create originals dir: " },
    };
    for (auto const& c : cases) {
        ToolkitContext toolkit;
        hobrel::StartContext context;
        app::StartupOptions options;
        options.library_root = c.root;
        auto app = app::create_app(context, options);
        EXPECT_TRUE(app->status.starts_with(c.status_prefix)) << c.name << ": " << app->status;
        EXPECT_FALSE(app->storage) << c.name;
        EXPECT_FALSE(app->import_workers) << c.name;
        // Search and workers both depend on an open library, so neither may start without one,
        // though create_app still returns an app that can show the reason.
        EXPECT_FALSE(app->search_state.service) << c.name;
        EXPECT_FALSE(app->last_saved_session) << c.name;
        EXPECT_TRUE(app->canvas_document.stack_order.empty()) << c.name;
    }
}

}  // namespace
