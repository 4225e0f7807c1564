/*
 * Turns import traces, load diagnostics and frame times into one-line texts, and writes finished
 * lines to standard error. The formatters only return strings, without a line feed; the three that
 * take an optional trace share one timing part. Lines go out singly or gathered in a batch, and
 * both ways add the line feed and end in the same write loop.
 */
#include "perf/timing_lines.h"

#include "perf/report_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <string_view>

namespace perf {

// Only the total is measured here, up to `now`; the other figures are durations already stored in
// the trace. The text starts with a space so that it can follow a name or number directly.
std::string timing_part(ImportTrace const& trace, ImportClock::time_point now) {
    return fmt::format(" total_ms={:.2f} queue_ms={:.2f} decode_ms={:.2f} store_ms={:.2f} preview_ms={:.2f} "
                       "worker_ms={:.2f} ui_ms={:.2f}",
                       duration_ms(now - trace.queued_at), duration_ms(trace.queue), duration_ms(trace.decode),
                       duration_ms(trace.store), duration_ms(trace.preview), duration_ms(trace.worker),
                       duration_ms(trace.ui));
}

std::optional<std::string> import_line(ImportSourceKind source, std::optional<ImportTrace> const& trace,
                                       ImportClock::time_point now) {
    if (!trace) return std::nullopt;
    std::string_view name;
    switch (source) {
    case ImportSourceKind::File: name = "dropped_file_import"; break;
    case ImportSourceKind::Clipboard: name = "clipboard_import"; break;
    case ImportSourceKind::Url: name = "url_import"; break;
    // An existing item gives no line even when it carries a trace.
    case ImportSourceKind::Existing: return std::nullopt;
    }
    return fmt::format("[perf] {}{}", name, timing_part(*trace, now));
}

std::string first_image_line(double startup_ms, std::optional<ImportTrace> const& trace,
                             ImportClock::time_point now) {
    return fmt::format("[perf] startup_first_image_ms={:.2f}{}", startup_ms,
                       trace ? timing_part(*trace, now) : std::string());
}

std::string view_complete_line(double startup_ms, double first_frame_ms, std::size_t placements) {
    return fmt::format("[perf] startup_view_complete startup_ms={:.2f} first_frame_ms={:.2f} placements={}",
                       startup_ms, first_frame_ms, placements);
}

std::string image_visible_line(double startup_ms, BoardItemWithAsset const& item,
                               std::optional<LoadDiagnostics> const& diagnostics,
                               std::optional<ImportTrace> const& trace, ImportClock::time_point now) {
    std::string line = fmt::format("[perf] startup_image_visible startup_ms={:.2f} item_id={} asset_id={} file={}",
                                   startup_ms, item.item.id, item.asset.id, item.asset.filename);
    if (diagnostics) {
        line += fmt::format(" source_kind={} source_mb={:.2f} backfilled_cache={} source={} source_dims={}x{}",
                            to_text(diagnostics->source_kind), import::mebibytes(diagnostics->source_bytes),
                            diagnostics->backfilled_cache, diagnostics->source_path.string(),
                            diagnostics->source_width, diagnostics->source_height);
    }
    // The timing part brings its own leading space, so two spaces stand before total_ms in this
    // line.
    if (trace) line += " " + timing_part(*trace, now);
    return line;
}

std::string crop_line(int64_t item_id, int64_t asset_id, std::string_view file_name, double ui_ms) {
    return fmt::format("[perf] crop_integrated item_id={} asset_id={} file={} ui_ms={:.2f}", item_id, asset_id,
                       file_name, ui_ms);
}

std::string drain_line(uint64_t count, double drain_ms, DrawnCounts const& drawn) {
    return fmt::format("[perf] import_result_drain count={} drain_ms={:.2f} last_visible={} last_draw_calls={} "
                       "last_groups={} last_fallback={}",
                       count, drain_ms, drawn.visible, drawn.draw_calls, drawn.groups, drawn.fallback);
}

// The start time is converted to fractional milliseconds since its clock's epoch: 1.5 s prints as
// 1500.00.
std::string frame_line(hobrel::FrameTimes const& times) {
    return fmt::format("[perf] frame monotonic_ms={:.2f} total_ms={:.2f} update_ms={:.2f} render_ms={:.2f} "
                       "draw_ms={:.2f} swap_ms={:.2f} cpu_ms={:.2f}",
                       std::chrono::duration<double, std::milli>(times.started.time_since_epoch()).count(),
                       times.total_ms, times.update_ms, times.render_ms, times.draw_ms, times.swap_ms, times.cpu_ms);
}

namespace {

// One write for the whole text: standard error is unbuffered, and a line
// written in pieces costs a system call each.
void write_whole(std::string_view text) {
    // The write below bypasses stdio, so anything stdio still holds for stderr must go out first
    // to keep the order.
    std::fflush(stderr);
    while (!text.empty()) {
        ssize_t const written = ::write(STDERR_FILENO, text.data(), text.size());
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        // Other errors drop the rest of the text; stopping on zero as well keeps the loop from
        // spinning without progress.
        if (written <= 0) return;
        // A write may take only part: if 60 of 100 bytes went out, the next round sends the last
        // 40.
        text.remove_prefix(size_t(written));
    }
}

}  // namespace

// The line feed is joined on first, so that line and ending normally go out in one call.
void write_line(std::string const& line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    write_whole(whole);
}

void LineBatch::add(std::string const& line) { lines_.append(line).push_back('\n'); }

void LineBatch::flush() {
    if (lines_.empty()) return;
    write_whole(lines_);
    // Without this, a later flush, including the destructor's, would write the same lines again.
    lines_.clear();
}

}  // namespace perf
