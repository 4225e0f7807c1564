// The library the board benchmarks open: N distinct assets made from
// 640 × 480 JPEGs, their overview previews already in `thumbs`, on one board
// seen at zoom 0.2, written once into a folder that marks itself complete.
#pragma once

#include "storage/db.h"
#include "storage/storage.h"

#include <turbojpeg.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace seeded_board {

namespace fs = std::filesystem;

inline constexpr int IMAGE_WIDTH = 640;
inline constexpr int IMAGE_HEIGHT = 480;
inline constexpr uint32_t OVERVIEW_SIDE = 256;
inline constexpr int64_t BOARD_ID = 1;   // the board the placements are on
inline constexpr float BOARD_ZOOM = 0.2f;
inline constexpr float PLACEMENT_SCALE = 0.3f;
inline constexpr float GRID_STEP_X = IMAGE_WIDTH * PLACEMENT_SCALE + 24.0f;
inline constexpr float GRID_STEP_Y = IMAGE_HEIGHT * PLACEMENT_SCALE + 24.0f;
// Marks a library folder whose every file and row was written.
inline constexpr char const* COMPLETE_MARK = "board-open-complete";

// Photo-like pixels, different for every seed.
inline std::vector<uint8_t> picture(int width, int height, uint32_t seed) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            uint32_t const v = (uint32_t(x) * 7 + uint32_t(y) * 13 + seed * 31) ^ (uint32_t(x * y) + seed);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 3);
            p[2] = uint8_t(seed * 5 + uint32_t(y));
        }
    return rgb;
}

inline std::string jpeg_of(std::vector<uint8_t> const& rgb, int width, int height) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string bytes;
    if (tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) == 0)
        bytes.assign(reinterpret_cast<char const*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// Runs `work(i)` for i in [0, count) on every core.
template <class Work>
void on_all_cores(int count, Work work) {
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) work(i);
        });
    for (auto& thread : threads) thread.join();
}

// The library of the measurement: the originals, their overview previews and
// the rows, written once.
inline bool make_library(fs::path const& root, int images) {
    if (fs::exists(root / COMPLETE_MARK)) return true;
    fs::remove_all(root);
    auto storage = Storage::open(root);
    if (!storage) {
        std::fprintf(stderr, "cannot open the library: %s\n", storage.error().c_str());
        return false;
    }
    int const columns = int(std::ceil(std::sqrt(double(images))));
    std::atomic<bool> failed { false };
    on_all_cores(images, [&](int i) {
        int64_t const id = i + 1;
        std::string const original = jpeg_of(picture(IMAGE_WIDTH, IMAGE_HEIGHT, uint32_t(id)), IMAGE_WIDTH, IMAGE_HEIGHT);
        std::ofstream(storage->originals_dir / fmt::format("1700000000000-{}-photo.jpg", id), std::ios::binary)
            << original;
        // The overview as an import leaves it: the picture at 256 × 192.
        auto const rgb = picture(IMAGE_WIDTH, IMAGE_HEIGHT, uint32_t(id));
        std::vector<uint8_t> rgba(size_t(OVERVIEW_SIDE) * 192 * 4);
        for (uint32_t y = 0; y < 192; ++y)
            for (uint32_t x = 0; x < OVERVIEW_SIDE; ++x) {
                uint8_t const* s = &rgb[(size_t(y * IMAGE_HEIGHT / 192) * IMAGE_WIDTH + x * IMAGE_WIDTH / OVERVIEW_SIDE) * 3];
                uint8_t* d = &rgba[(size_t(y) * OVERVIEW_SIDE + x) * 4];
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        if (!storage->write_asset_preview(id, OVERVIEW_SIDE, PreviewTier::Overview, rgba, OVERVIEW_SIDE, 192))
            failed = true;
    });
    if (failed) return false;
    auto connection = db::open_connection(storage->database_path);
    if (!connection) return false;
    std::string sql = "BEGIN;";
    for (int i = 0; i < images; ++i) {
        int64_t const id = i + 1;
        float const x = float(i % columns - columns / 2) * GRID_STEP_X;
        float const y = float(i / columns - columns / 2) * GRID_STEP_Y;
        fs::path const original = storage->originals_dir / fmt::format("1700000000000-{}-photo.jpg", id);
        sql += fmt::format(
            "INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at) "
            "VALUES ({0}, '{1}', 'photo-{0}.jpg', 'image/jpeg', {2}, {3}, {4}, 1700000000);"
            "INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) "
            "VALUES ({0}, {8}, {0}, {5}, {6}, {7}, 0, {0});"
            "INSERT INTO canvas_stack_items VALUES ({8}, 'placement', {0}, {0});",
            id, original.string(), IMAGE_WIDTH, IMAGE_HEIGHT, fs::file_size(original), x, y, PLACEMENT_SCALE,
            BOARD_ID);
    }
    sql += fmt::format("UPDATE boards SET camera_pan_x = 0, camera_pan_y = 0, camera_zoom = {0} WHERE id = {1};"
                       "UPDATE user_session SET camera_pan_x = 0, camera_pan_y = 0, camera_zoom = {0};"
                       "COMMIT;",
                       BOARD_ZOOM, BOARD_ID);
    if (auto done = connection->execute_batch(sql); !done) {
        std::fprintf(stderr, "cannot write the rows: %s\n", done.error().c_str());
        return false;
    }
    std::ofstream(root / COMPLETE_MARK) << images << "\n";
    return true;
}

// The library at `given`, or under `scratch` when none is given, written
// unless a complete one is there already; none when it could not be.
inline std::optional<fs::path> ready_library(std::optional<fs::path> const& given, fs::path const& scratch,
                                             int images) {
    fs::path const library = given.value_or(scratch / "library");
    std::fprintf(stderr, "writing the library of %d images…\n", images);
    if (!make_library(library, images)) return std::nullopt;
    return library;
}

// How many previews the program's perf log says it applied.
inline int count_loaded(fs::path const& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.starts_with("[perf] startup_image_visible") || line.starts_with("[perf] startup_first_image_ms");
    return count;
}

}  // namespace seeded_board
