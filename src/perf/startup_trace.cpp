/*
 * Replays the image loads of a program start on an existing library and prints one header line and
 * one line per loaded image. The library's database is first copied into a temporary folder and
 * opened there, while originals and previews are still read from the library's own folders. The
 * saved session gives the board, the camera and the side limit; the board's items are sorted by
 * load priority for that view and loaded one after another on the calling thread. Printing comes
 * last, so a failed load leaves no lines behind.
 */
#include "perf/startup_trace.h"

#include "canvas/document.h"
#include "perf/perf.h"
#include "perf/report_output.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <memory>

namespace import {

namespace {

// Half of a 960 × 640 window, because startup_view measures from the window's centre.
constexpr float START_VIEW_HALF_WIDTH = 480.0f;
constexpr float START_VIEW_HALF_HEIGHT = 320.0f;
// The lower bound also keeps the divisor in startup_view above zero.
constexpr float MIN_ZOOM = 0.01f;
constexpr float MAX_ZOOM = 64.0f;

std::string database_failure(std::string_view cause) {
    return fmt::format("failed to open library database: {}", cause);
}

// A file name as an SQLite URI path: the characters a URI gives a meaning
// of its own are percent-encoded.
std::string uri_path(std::filesystem::path const& path) {
    std::string out;
    // The bytes are read as unsigned; as signed char, those of a non-ASCII name could be negative
    // and would format wrongly. "my lib#1.db" becomes "my%20lib%231.db", and slashes stay as they
    // are.
    for (unsigned char c : path.string()) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7f) out += fmt::format("%{:02X}", c);
        else out += char(c);
    }
    return out;
}

// sqlite3_close_v2 does nothing for a null handle and puts off the close while a statement or
// backup still uses the connection.
struct SqliteClose {
    void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

Result<SqliteHandle> open_sqlite(std::string const& name, int flags) {
    sqlite3* raw = nullptr;
    int const rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails, and it must be closed too, so it
    // gets its owner before the result is checked. The error text is copied into the message while
    // the handle is still open.
    SqliteHandle handle(raw);
    if (rc != SQLITE_OK) return fail(database_failure(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    return handle;
}

Result<bool> holds_table(sqlite3* handle, char const* table) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &raw,
                           nullptr) != SQLITE_OK)
        return fail(database_failure(sqlite3_errmsg(handle)));
    // Frees the statement on each return below. After a failed prepare there is none to free.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so `table` must stay valid
    // until the statement is gone.
    sqlite3_bind_text(raw, 1, table, -1, SQLITE_STATIC);
    // COUNT(*) gives one row even when nothing matches, so anything but a row is an error and not
    // a "no".
    if (sqlite3_step(raw) != SQLITE_ROW) return fail(database_failure(sqlite3_errmsg(handle)));
    return sqlite3_column_int64(raw, 0) > 0;
}

// An SVG load reads the document itself, so it carries no decode
// diagnostics: its row describes the original it read.
LoadDiagnostics original_as_source(Storage const& storage, BoardItemWithAsset const& item) {
    auto const original = storage.original_to_read(item.asset.original_path);
    std::error_code error;
    auto const size = std::filesystem::file_size(original, error);
    // If the file cannot be measured, the stored size is used, raised to 0 when negative: −1
    // converted to unsigned would read as about 1.8 × 10^19 bytes.
    return LoadDiagnostics { original,
                             error ? uint64_t(std::max<int64_t>(item.asset.file_size, 0)) : uint64_t(size),
                             item.asset.width, item.asset.height, PreviewSourceKind::Original, false };
}

}  // namespace

// Turns window edges into board units by taking off the pan and dividing by the zoom. Pan (100, 0)
// at zoom 2 gives x from (−480 − 100) / 2 = −290 to (480 − 100) / 2 = 190, and y from −160 to 160.
BoardRect startup_view(float pan_x, float pan_y, float zoom) {
    zoom = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
    return { (-START_VIEW_HALF_WIDTH - pan_x) / zoom, (-START_VIEW_HALF_HEIGHT - pan_y) / zoom,
             (START_VIEW_HALF_WIDTH - pan_x) / zoom, (START_VIEW_HALF_HEIGHT - pan_y) / zoom };
}

Result<StartupTrace> trace_startup_loads(Storage const& storage, PreviewCacheWrites writes) {
    // The session as a start applies it: a value that cannot be read is no
    // failure, it keeps its default.
    auto const session = TRY(storage.restore_user_session()).snapshot;
    BoardRect const view = startup_view(session.camera_pan_x, session.camera_pan_y, session.camera_zoom);
    StartupTrace trace;
    trace.max_side = session.workspace_settings.canvas_image_max_side;

    int64_t const board_id = session.active_board_id;
    auto items = TRY(storage.load_board_items(board_id));
    if (items.size() >= 2) canvas::sort_items_by_load_priority(items, view);

    // Reading the session, listing the items and sorting them are done by now, so startup_ms
    // covers the loads alone.
    auto const t0 = ImportClock::now();
    for (auto& item : items) {
        // Read before the item is moved into the load on the next line.
        bool const svg = is_svg_mime(item.asset.mime_type);
        auto result = load_asset_preview(storage, 1, std::nullopt, std::move(item), UINT64_MAX, trace.max_side,
                                         PreviewTier::Overview, ImportTrace::starting_now(), nullptr, writes);
        if (auto* failed = std::get_if<ImportResult::Failed>(&result.kind)) return fail(std::move(failed->error));
        auto* loaded = std::get_if<ImportResult::Loaded>(&result.kind);
        // A result of another kind gives no row, so there can be fewer rows than items on the
        // board.
        if (!loaded) continue;
        if (!loaded->diagnostics && !svg) return fail("missing existing-load diagnostics");
        if (!loaded->trace) return fail("missing existing-load trace");
        StartupTraceRow row;
        // Has to come before the item is moved into the row, because original_as_source still
        // reads it.
        row.diagnostics = loaded->diagnostics ? std::move(*loaded->diagnostics) : original_as_source(storage, loaded->item);
        row.item = std::move(loaded->item);
        row.trace = *loaded->trace;
        row.preview_width = loaded->preview_width;
        row.preview_height = loaded->preview_height;
        // Counted from the start of the whole run, not of this load: loads of 30 ms and then 20 ms
        // give about 30 and 50.
        row.startup_ms = ms_since(t0);
        trace.rows.push_back(std::move(row));
    }
    return trace;
}

// `items` is the number of rows that follow, not the number of items on the board.
std::string startup_trace_header(StartupTrace const& trace) {
    return fmt::format("startup_trace items={} max_side={} tier=overview", trace.rows.size(), trace.max_side);
}

// source_mb is in units of 1024 × 1024 bytes, so 3,145,728 bytes print as 3.00. The path comes
// last, where spaces in it cannot be confused with a following field.
std::string startup_item_line(StartupTraceRow const& row) {
    auto const& d = row.diagnostics;
    return fmt::format("startup_item startup_ms={:.2f} item_id={} asset_id={} file={} source_kind={} "
                       "source_mb={:.2f} backfilled_cache={} source_dims={}x{} preview_dims={}x{} decode_ms={:.2f} "
                       "preview_ms={:.2f} worker_ms={:.2f} source={}",
                       row.startup_ms, row.item.item.id, row.item.asset.id, row.item.asset.filename,
                       to_text(d.source_kind), mebibytes(d.source_bytes), d.backfilled_cache, d.source_width,
                       d.source_height, row.preview_width, row.preview_height, duration_ms(row.trace.decode),
                       duration_ms(row.trace.preview), duration_ms(row.trace.worker), d.source_path.string());
}

Result<void> copy_library_database(std::filesystem::path const& database, std::filesystem::path const& copy) {
    std::error_code error;
    // Checked first so that a missing library is reported by its path. A failed lookup also gives
    // false and ends here.
    if (!std::filesystem::is_regular_file(database, error))
        return fail(database_failure(fmt::format("{}: no such file", database.string())));
    // Without a write-ahead log beside it the file holds the whole database;
    // opened as immutable, SQLite creates no journal files beside it (a plain
    // read-only connection would leave "-wal" and "-shm" files behind). With
    // a log, the files already there are used as they are.
    auto const beside = [&](char const* suffix) {
        return std::filesystem::exists(std::filesystem::path(database.string() + suffix), error);
    };
    bool const has_log = beside("-wal") || beside("-shm");
    std::string const source_uri =
        fmt::format("file:{}?mode=ro{}", uri_path(database), has_log ? "" : "&immutable=1");
    auto source = TRY(open_sqlite(source_uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI));
    // Both connections close when this function returns, so the caller can open the copy with no
    // handle left on it.
    auto target = TRY(open_sqlite(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!backup) return fail(database_failure(sqlite3_errmsg(target.get())));
    // −1 copies all pages in one step, so a complete copy reports SQLITE_DONE and any other code
    // is a failure.
    int const stepped = sqlite3_backup_step(backup, -1);
    // Called before the result is judged, so the backup object is released on failure as well.
    sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        char const* cause = sqlite3_errmsg(source.get());
        // When the source connection reports no error of its own, its message would say nothing
        // useful, so the text for the step's code is used.
        if (sqlite3_errcode(source.get()) == SQLITE_OK) cause = sqlite3_errstr(stepped);
        return fail(database_failure(fmt::format("{}: {}", database.string(), cause)));
    }
    // An empty file counts as a valid SQLite database without tables and copies without error; the
    // missing table reveals it. The copy is asked, not the library.
    if (!TRY(holds_table(target.get(), "boards")))
        return fail(database_failure(fmt::format("{}: not a Quorvel library", database.string())));
    return {};
}

Result<void> run_startup_trace(std::filesystem::path const& library_root) {
    // Declared before the storage, so the folder is removed after the storage opened in it has
    // been destroyed.
    auto const work = TRY(create_temp_perf_root("startup-trace"));
    TRY(copy_library_database(library_root / "library.db", work.path() / "library.db"));
    // The copy is brought up to date like the window would the library
    // itself; originals and previews are read where they are.
    auto storage = TRY(Storage::open(work.path()));
    storage.originals_dir = library_root / "originals";
    storage.thumbs_dir = library_root / "thumbs";
    // thumbs_dir now points into the library itself, so None asks the loads not to store previews
    // there.
    auto const trace = TRY(trace_startup_loads(storage, PreviewCacheWrites::None));

    print_line(startup_trace_header(trace));
    for (auto const& row : trace.rows) print_line(startup_item_line(row));
    return {};
}

}  // namespace import
