// The "[perf] " lines the running window writes to standard error with
// `--perf-log`: one per applied import or board-load result, one per crop,
// one per frame that took import results, and one per rendered frame with
// where its time went. Formatting is kept apart from
// writing so that the texts can be checked without a window.
#pragma once

#include "jobs/jobs.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace perf {

// " total_ms={} queue_ms={} decode_ms={} store_ms={} preview_ms={} worker_ms={} ui_ms={}";
// total runs from the trace's `queued_at` to `now`.
std::string timing_part(ImportTrace const& trace, ImportClock::time_point now);

// "[perf] dropped_file_import…", "[perf] clipboard_import…" or
// "[perf] url_import…" for a traced new import; none for an untraced one
// or a board-load result.
std::optional<std::string> import_line(ImportSourceKind source, std::optional<ImportTrace> const& trace,
                                       ImportClock::time_point now);

// "[perf] startup_first_image_ms={:.2}" with the timing part right behind
// it when the result was traced.
std::string first_image_line(double startup_ms, std::optional<ImportTrace> const& trace,
                             ImportClock::time_point now);

// "[perf] startup_image_visible startup_ms={:.2}" with the item part, the
// source part (only with diagnostics), one space and the timing part (only
// with a trace).
std::string image_visible_line(double startup_ms, BoardItemWithAsset const& item,
                               std::optional<LoadDiagnostics> const& diagnostics,
                               std::optional<ImportTrace> const& trace, ImportClock::time_point now);

// "[perf] startup_view_complete startup_ms={:.2} first_frame_ms={:.2}
// placements={}": the first frame that showed every image in view, and when
// the first frame began, both since start-up.
std::string view_complete_line(double startup_ms, double first_frame_ms, std::size_t placements);

std::string crop_line(int64_t item_id, int64_t asset_id, std::string_view file_name, double ui_ms);

// What the canvas drew in the frame before, as the drain line reports it.
struct DrawnCounts {
    uint64_t visible { 0 };
    uint64_t draw_calls { 0 };
    uint64_t groups { 0 };
    uint64_t fallback { 0 };
};

// "[perf] import_result_drain count={} drain_ms={:.2} last_visible={} …".
std::string drain_line(uint64_t count, double drain_ms, DrawnCounts const& drawn);

// "[perf] frame monotonic_ms={:.2} total_ms={:.2} update_ms={:.2} …" for one
// rendered frame; `monotonic_ms` reads the system's monotonic clock, so
// another process can place the frame beside its own events.
std::string frame_line(hobrel::FrameTimes const& times);

// Writes the line and a line feed to standard error. A process without a
// standard error, or a failed write, loses the line and nothing else.
void write_line(std::string const& line);
// Lines gathered during one pass and written to standard error at once:
// a board load applies thousands of results, each with its line.
class LineBatch {
public:
    LineBatch() = default;
    LineBatch(LineBatch const&) = delete;
    LineBatch& operator=(LineBatch const&) = delete;
    ~LineBatch() { flush(); }
    void add(std::string const& line);
    void flush();

private:
    std::string lines_;
};

}  // namespace perf
