// `--perf-decode` times one decode exactly as imports decode files;
// `--perf-import` imports one file into a fresh temporary library the way
// dropped files are imported, without a window or a texture.
#include "perf/perf.h"
#include "perf/report_output.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>

namespace import {

namespace {

// The view of a 960 × 640 window at pan (0, 0) and zoom 1.
constexpr BoardRect PERF_VIEW { -480.0f, -320.0f, 480.0f, 320.0f };
// Serves both as the import's side limit and as the size looked up afterwards; the two must agree
// for the lookup to find the preview this import made.
constexpr uint32_t PERF_CACHED_SIDE = 2000;

}  // namespace

// The clock stops straight after decode_image_file, so filling in the measurement is not timed.
// The dimensions are those of the source, while rgba_bytes is the size of the buffer the decoder
// returned.
Result<DecodeMeasurement> measure_decode(std::filesystem::path const& path) {
    auto const start = std::chrono::steady_clock::now();
    auto decoded = TRY(decode_image_file(path));
    double const decode_ms = ms_since(start);
    DecodeMeasurement measurement;
    measurement.source = path;
    measurement.format = decoded.format_name;
    measurement.width = decoded.source_width;
    measurement.height = decoded.source_height;
    measurement.source_bytes = decoded.source_bytes;
    measurement.rgba_bytes = decoded.rgba.size();
    // Each side becomes a double before the product, which keeps it clear of integer overflow. For
    // 4000 × 3000 this is 12 megapixels, and a 60 ms decode then costs 5 ms each; an empty image
    // reports 0 instead of dividing by zero.
    measurement.megapixels = double(measurement.width) * double(measurement.height) / 1'000'000.0;
    measurement.decode_ms = decode_ms;
    measurement.ms_per_mp = measurement.megapixels > 0 ? decode_ms / measurement.megapixels : 0.0;
    if (decoded.frames) measurement.frames = decoded.frames->size();
    return measurement;
}

std::string decode_line(DecodeMeasurement const& m) {
    return fmt::format("decode source={} format={} source_mb={:.2f} dims={}x{} megapixels={:.2f} rgba_mb={:.2f} "
                       "decode_ms={:.2f} ms_per_mp={:.2f}{}",
                       m.source.string(), m.format, mebibytes(m.source_bytes), m.width, m.height, m.megapixels,
                       mebibytes(m.rgba_bytes), m.decode_ms, m.ms_per_mp,
                       m.frames ? fmt::format(" animated_frames={}", *m.frames) : std::string());
}

Result<void> run_perf_decode(std::filesystem::path const& path) {
    auto const measurement = TRY(measure_decode(path));
    print_line(decode_line(measurement));
    return {};
}

// Expects a root that holds nothing of value, because a failed import deletes it whole. After a
// success the root stays for the caller to remove, as the preview is still looked up and measured
// inside it.
Result<ImportMeasurement> measure_file_import(std::filesystem::path const& root, std::filesystem::path const& path) {
    auto const storage = TRY(Storage::open(root));
    ImportTarget target;
    target.board_id = 1;
    target.origin = { 0, 0 };
    target.visible_rect = PERF_VIEW;
    // The largest value means no texture limit, as there is no window to set one; the preview side
    // is bounded by the next field.
    target.max_texture_side = UINT64_MAX;
    target.canvas_image_max_side = PERF_CACHED_SIDE;
    target.auto_scale = true;
    target.import_target_canvas_area = 90000.0f;
    target.import_gap = 24.0f;
    // Taken right before the start, so the trace shows next to no queueing time.
    auto const queued_at = std::chrono::steady_clock::now();
    auto const start = std::chrono::steady_clock::now();
    // The trace is requested before the import runs, since the step times in the report come from
    // the one in the result.
    target.trace = ImportTrace { .queued_at = queued_at };
    auto result = import_image_file(storage, target, path, nullptr);
    double const total_ms = ms_since(start);
    if (!result) {
        // The error_code overload does not throw on a failed removal, so the import's own error is
        // the one returned.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        return fail(std::move(result).error());
    }
    if (!result->trace) return fail("missing import trace");

    ImportMeasurement measurement;
    measurement.source = path;
    measurement.total_ms = total_ms;
    // Looked up after total_ms was taken, so the search does not count as import time.
    measurement.cached_preview = storage.find_existing_preview(result->item.asset.id, PERF_CACHED_SIDE,
                                                               PreviewTier::Working);
    if (measurement.cached_preview) {
        std::error_code error;
        auto const size = std::filesystem::file_size(*measurement.cached_preview, error);
        if (!error) measurement.cached_preview_bytes = size;
    }
    std::error_code error;
    auto const source_size = std::filesystem::file_size(path, error);
    // When the file's size cannot be read, the size recorded with the asset stands in. It is
    // signed, so negatives are raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615.
    measurement.source_bytes = error ? uint64_t(std::max<int64_t>(result->item.asset.file_size, 0)) : source_size;
    // Moved last, because the lookups above still read the asset from the result.
    measurement.result = std::move(*result);
    return measurement;
}

// The cache field has three forms: "none" without a preview, the path alone when its size could
// not be read, and otherwise the path with the size. A missing trace prints the times of a default
// ImportTrace.
std::string file_import_line(ImportMeasurement const& m) {
    std::string cache = "none";
    if (m.cached_preview) {
        cache = m.cached_preview_bytes
                  ? fmt::format("{} ({:.2f} MB)", m.cached_preview->string(), mebibytes(*m.cached_preview_bytes))
                  : m.cached_preview->string();
    }
    ImportTrace const trace = m.result.trace.value_or(ImportTrace {});
    return fmt::format("file_import source={} source_mb={:.2f} source_dims={}x{} preview_dims={}x{} cache={} "
                       "total_ms={:.2f} decode_ms={:.2f} store_ms={:.2f} preview_ms={:.2f} worker_ms={:.2f}",
                       m.source.string(), mebibytes(m.source_bytes), m.result.item.asset.width,
                       m.result.item.asset.height, m.result.preview_width, m.result.preview_height, cache, m.total_ms,
                       duration_ms(trace.decode), duration_ms(trace.store), duration_ms(trace.preview),
                       duration_ms(trace.worker));
}

Result<void> run_perf_import(std::filesystem::path const& path) {
    auto root = TRY(create_temp_perf_root("file-import-perf"));
    auto const measurement = TRY(measure_file_import(root.path(), path));
    // The library can go before the line is printed: the measurement holds the sizes and the
    // preview's path as values, so the printed path names a file that no longer exists.
    root.remove();
    print_line(file_import_line(measurement));
    return {};
}

}  // namespace import
