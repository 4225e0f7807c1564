// Opening a board: its placements with their assets and its draw order, for a
// board of 10,000 placements.
#include "test_support/temp_library.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

namespace {

constexpr int PLACEMENTS = 10'000;

// One library shared by every benchmark of the run.
struct BoardLibrary : test_support::TempLibrary {
    BoardLibrary() {
        auto connection = connect();
        auto filled = connection.execute_batch("BEGIN");
        for (int i = 1; filled && i <= PLACEMENTS; ++i) {
            filled = connection.execute_batch(fmt::format(
                "INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at) "
                "VALUES ({0}, '{1}/1700000000000-{0}-image.png', '1700000000000-{0}-image.png', 'image/png', 1920, "
                "1080, 123456, 1700000000);"
                "INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) "
                "VALUES ({0}, 1, {0}, {2}, {3}, 0.25, 0, {4});"
                "INSERT INTO canvas_stack_items VALUES (1, 'placement', {0}, {5});",
                i, storage.originals_dir.string(), (i % 100) * 500, (i / 100) * 300, i % 7, PLACEMENTS - i));
        }
        if (filled) filled = connection.execute_batch("COMMIT");
        if (!filled) {
            std::cerr << filled.error() << "\n";
            std::abort();
        }
    }
};

Storage const& library() {
    static BoardLibrary board;
    return board.storage;
}

void BM_LoadBoardWithDrawOrder(benchmark::State& state) {
    Storage const& storage = library();
    for (auto _ : state) {
        auto items = storage.load_active_board_items();
        auto stack = storage.load_active_board_stack();
        if (!items || !stack || items->size() != PLACEMENTS || stack->size() != PLACEMENTS) {
            state.SkipWithError("board did not load");
            break;
        }
        benchmark::DoNotOptimize(items->data());
        benchmark::DoNotOptimize(stack->data());
    }
}
BENCHMARK(BM_LoadBoardWithDrawOrder)->Unit(benchmark::kMillisecond);

void BM_LoadBoardItems(benchmark::State& state) {
    Storage const& storage = library();
    for (auto _ : state) benchmark::DoNotOptimize(storage.load_active_board_items());
}
BENCHMARK(BM_LoadBoardItems)->Unit(benchmark::kMillisecond);

void BM_LoadBoardStack(benchmark::State& state) {
    Storage const& storage = library();
    for (auto _ : state) benchmark::DoNotOptimize(storage.load_active_board_stack());
}
BENCHMARK(BM_LoadBoardStack)->Unit(benchmark::kMillisecond);

}  // namespace
