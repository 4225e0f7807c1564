// Headless measuring modes: each runs once on the calling thread without a
// window, writes its report lines to standard output after all of its
// measurements are done, and returns success or an error text. This is the
// header other folders include.
#pragma once

#include "jobs/jobs.h"
#include "storage/storage.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace import {

// One decode of a file, timed.
struct DecodeMeasurement {
    std::filesystem::path source;
    std::string format;
    uint32_t width { 0 };
    uint32_t height { 0 };
    uint64_t source_bytes { 0 };
    uint64_t rgba_bytes { 0 };
    double megapixels { 0 };
    double decode_ms { 0 };
    double ms_per_mp { 0 };
    std::optional<uint64_t> frames;
};

Result<DecodeMeasurement> measure_decode(std::filesystem::path const& path);
std::string decode_line(DecodeMeasurement const& measurement);

// `--perf-decode PATH` and `--perf-import PATH`.
Result<void> run_perf_decode(std::filesystem::path const& path);
Result<void> run_perf_import(std::filesystem::path const& path);

// The import line, from what the import left behind.
struct ImportMeasurement {
    std::filesystem::path source;
    uint64_t source_bytes { 0 };
    ImportResult::Loaded result;
    double total_ms { 0 };
    std::optional<std::filesystem::path> cached_preview;
    std::optional<uint64_t> cached_preview_bytes;
};
std::string file_import_line(ImportMeasurement const& measurement);

// Runs the import mode's import in `root` and describes it; the folder is
// left for the caller.
Result<ImportMeasurement> measure_file_import(std::filesystem::path const& root, std::filesystem::path const& path);

// --- fixtures shared by the modes ---

// A temporary library folder "{temp dir}/quorvel-{label}-{nanoseconds since
// the epoch}-{six random characters}", made with mkdtemp: unique and
// readable by its owner only. The folder and everything in it go when the
// owner lets it go, whether the measurement succeeded or failed, so no
// synthetic library is ever left behind. Move-only.
class TempPerfRoot {
public:
    TempPerfRoot(TempPerfRoot&& other) noexcept;
    TempPerfRoot& operator=(TempPerfRoot&& other) noexcept;
    TempPerfRoot(TempPerfRoot const&) = delete;
    TempPerfRoot& operator=(TempPerfRoot const&) = delete;
    ~TempPerfRoot();

    std::filesystem::path const& path() const { return path_; }
    // Removes the folder tree now; a removal error is ignored.
    void remove();

private:
    friend Result<TempPerfRoot> create_temp_perf_root(std::string_view label);
    explicit TempPerfRoot(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// "failed to create temp perf root: {}" when the folder cannot be made.
Result<TempPerfRoot> create_temp_perf_root(std::string_view label);
// Red (x XOR y) mod 256, green (x XOR y + 47) mod 256, blue and alpha 255.
support::PixelBytes perf_fixture_pixels(uint32_t width, uint32_t height);
// Creates `root` and writes the fixture pixels there as an RGBA PNG.
Result<std::filesystem::path> write_perf_fixture_image(std::filesystem::path const& root, std::string_view file_name,
                                                       uint32_t width, uint32_t height);
// An in-memory placement with its asset; no row stands behind it.
BoardItemWithAsset perf_fixture_item(int64_t id, std::filesystem::path const& path, float x, float y, uint32_t width,
                                     uint32_t height);

// --- the performance report ---

// `--perf-report`: four experiments on synthetic temporary libraries, each
// run the old way (legacy) and the current way; seven lines.
Result<void> run_perf_report();

// What the report prints, in milliseconds and counts.
struct PerfReport {
    double startup_legacy_ms { 0 };
    double startup_cold_ms { 0 };
    double startup_warm_ms { 0 };
    double import_legacy_ms { 0 };
    double import_current_ms { 0 };
    double worker_legacy_ms { 0 };
    double worker_current_ms { 0 };
    WorkerCounts worker_current_counts;
    double paint_legacy_ms { 0 };
    double paint_current_ms { 0 };
    uint64_t paint_legacy_considered { 0 };
    uint64_t paint_legacy_drawn { 0 };
    uint64_t paint_current_considered { 0 };
    uint64_t paint_current_drawn { 0 };
    uint64_t paint_current_texture_groups { 0 };
};
// The seven lines, without line feeds.
std::vector<std::string> perf_report_lines(PerfReport const& report);

// The start-up board, written into `root` as 1536 × 1536 pictures in list
// order: two far off the view first, then "visible-a.png" at the origin and
// "visible-b.png" beside it, ids 1 to 4.
Result<std::vector<BoardItemWithAsset>> write_startup_fixtures(std::filesystem::path const& root);

// The view of the experiments: 480 × 360 board units around the origin.
inline constexpr BoardRect PERF_REPORT_VIEW { -240.0f, -180.0f, 240.0f, 180.0f };

// Loads previews one after the other on this thread (nearest to `view`
// first when `prioritise`) until one that meets the view is loaded; the
// milliseconds until then, or until the last load when none meets it.
Result<double> measure_startup_first_visible(Storage const& storage, std::vector<BoardItemWithAsset> items,
                                             BoardRect view, bool prioritise);
// The clipboard-style import of `rgba`, after the previews of the backlog
// unless `interactive_first`; milliseconds.
Result<double> measure_interactive_import_under_backlog(Storage const& storage,
                                                        std::span<BoardItemWithAsset const> backlog, BoardRect view,
                                                        support::PixelBytes rgba, bool interactive_first);
// A clipboard-style import submitted behind six background preview loads to
// a private pool of `counts` workers; milliseconds until its result arrived,
// or "timed out waiting for worker-backed interactive import" after 10 s.
Result<double> measure_worker_interactive_import(WorkerCounts counts,
                                                 std::chrono::milliseconds time_limit = std::chrono::seconds(10));

}  // namespace import

namespace canvas {

// The paint-benchmark items `start` to `end` − 1, appended to `items`: 24 of
// 512 × 512 on a 6 × 4 grid around the origin, the rest far away; each has
// its own asset.
void perf_board_items(size_t start, size_t end, std::vector<BoardItemWithAsset>& items);

// The visibility pass over the 400 paint-benchmark items on a 960 × 640
// screen, without culling (legacy) and with it (current).
struct PaintVisibilityResult {
    double legacy_ms { 0 };
    double current_ms { 0 };
    uint64_t legacy_considered { 0 };
    uint64_t legacy_drawn { 0 };
    uint64_t current_considered { 0 };
    uint64_t current_drawn { 0 };
    uint64_t current_texture_groups { 0 };
};
PaintVisibilityResult measure_paint_visibility_pass();

}  // namespace canvas

// The clipboard-style import of a 1200 × 900 picture onto the active board,
// without a texture and without a size limit.
Result<ImportResult::Loaded> import_rgba_image(Storage const& storage, support::PixelBytes rgba,
                                               BoardRect viewport);
