// `--startup-trace`: the preview loads the window makes when it opens the
// library, replayed one after the other on this thread, one line per item.
// The library is only read: its database is copied into a private temporary
// folder, and previews missing from its cache are made in memory.
#pragma once

#include "jobs/jobs.h"
#include "storage/storage.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace import {

struct StartupTraceRow {
    BoardItemWithAsset item;
    LoadDiagnostics diagnostics;
    double startup_ms { 0 };   // from the start of the first load to the end of this one
    ImportTrace trace;
    uint32_t preview_width { 0 };
    uint32_t preview_height { 0 };
};

struct StartupTrace {
    uint32_t max_side { 2000 };
    std::vector<StartupTraceRow> rows;   // in load order
};

// The window's start view for a stored camera: a 960 × 640 window around
// the screen origin, zoom clamped to 0.01–64.
BoardRect startup_view(float pan_x, float pan_y, float zoom);

// Loads every item of the active board at the overview tier, nearest the
// start view first. `writes` None leaves the library's preview cache alone.
Result<StartupTrace> trace_startup_loads(Storage const& storage, PreviewCacheWrites writes);

std::string startup_trace_header(StartupTrace const& trace);
std::string startup_item_line(StartupTraceRow const& row);

// Copies `database` (with what its write-ahead log holds) to `copy` without
// writing anything beside the source. "failed to open library database: {}"
// when the file is missing, not a database, or holds no library.
Result<void> copy_library_database(std::filesystem::path const& database, std::filesystem::path const& copy);

Result<void> run_startup_trace(std::filesystem::path const& library_root);

}  // namespace import
