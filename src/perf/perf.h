// Headless measuring modes: each runs once on the calling thread without a
// window, writes its report lines to standard output after all of its
// measurements are done, and returns success or an error text. This is the
// header other folders include.
#pragma once

#include "jobs/jobs.h"
#include "storage/storage.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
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

// "{temp dir}/quorvel-{label}-{nanoseconds since the epoch}"; creates nothing.
std::filesystem::path create_temp_perf_root(std::string_view label);
// Red (x XOR y) mod 256, green (x XOR y + 47) mod 256, blue and alpha 255.
std::vector<uint8_t> perf_fixture_pixels(uint32_t width, uint32_t height);
// Creates `root` and writes the fixture pixels there as an RGBA PNG.
Result<std::filesystem::path> write_perf_fixture_image(std::filesystem::path const& root, std::string_view file_name,
                                                       uint32_t width, uint32_t height);
// An in-memory placement with its asset; no row stands behind it.
BoardItemWithAsset perf_fixture_item(int64_t id, std::filesystem::path const& path, float x, float y, uint32_t width,
                                     uint32_t height);

}  // namespace import

// The clipboard-style import of a 1200 × 900 picture onto the active board,
// without a texture and without a size limit.
Result<ImportResult::Loaded> import_rgba_image(Storage const& storage, std::vector<uint8_t> rgba,
                                               BoardRect viewport);
