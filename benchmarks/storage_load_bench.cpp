// Opening a board: its placements with their assets and its draw order, for
// boards of 10,000 and 100,000 placements, next to the same two SELECTs
// stepped through the plain sqlite3 C API (every column read, no records
// built): the floor the loads are measured against.
#include "test_support/temp_library.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>

#include <fmt/format.h>

namespace {

// A library whose active board holds `placements` placements, each of its
// own asset, with z_index values that do not follow the ids and a draw
// order that runs against them.
struct BoardLibrary : test_support::TempLibrary {
    explicit BoardLibrary(int placements) {
        auto connection = connect();
        auto filled = [&]() -> Result<void> {
            TRY(connection.execute_batch("BEGIN"));
            auto asset = TRY(connection.prepare(
                "INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at) "
                "VALUES (?1, ?2, ?3, 'image/png', 1920, 1080, 123456, 1700000000)"));
            auto item = TRY(connection.prepare(
                "INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) "
                "VALUES (?1, 1, ?1, ?2, ?3, 0.25, 0, ?4)"));
            auto stack = TRY(connection.prepare("INSERT INTO canvas_stack_items VALUES (1, 'placement', ?1, ?2)"));
            for (int i = 1; i <= placements; ++i) {
                auto filename = fmt::format("1700000000000-{}-image.png", i);
                TRY(asset.reset());
                TRY(asset.bind_all(int64_t(i), (storage.originals_dir / filename).string(), filename));
                TRY(asset.run());
                TRY(item.reset());
                TRY(item.bind_all(int64_t(i), double((i % 100) * 500), double((i / 100) * 300), int64_t(i % 7)));
                TRY(item.run());
                TRY(stack.reset());
                TRY(stack.bind_all(int64_t(i), int64_t(placements - i)));
                TRY(stack.run());
            }
            return connection.execute_batch("COMMIT");
        }();
        if (!filled) {
            std::cerr << filled.error() << "\n";
            std::abort();
        }
    }
};

// The board every placement is seeded on.
constexpr int64_t BOARD_ID = 1;

// One library per size, shared by every benchmark of the run.
Storage const& library(int placements) {
    static std::map<int, std::unique_ptr<BoardLibrary>> libraries;
    auto& board = libraries[placements];
    if (!board) board = std::make_unique<BoardLibrary>(placements);
    return board->storage;
}

void BM_LoadBoardWithDrawOrder(benchmark::State& state) {
    auto const placements = size_t(state.range(0));
    Storage const& storage = library(int(placements));
    for (auto _ : state) {
        auto items = storage.load_board_items(BOARD_ID);
        auto stack = storage.load_board_stack(BOARD_ID);
        if (!items || !stack || items->size() != placements || stack->size() != placements) {
            state.SkipWithError("board did not load");
            break;
        }
        benchmark::DoNotOptimize(items->data());
        benchmark::DoNotOptimize(stack->data());
    }
}

// The two queries of the loads as the engine answers them, on a connection
// of their own: each row stepped and each column read, nothing kept.
void BM_PlainSelectsOfBoard(benchmark::State& state) {
    Storage const& storage = library(int(state.range(0)));
    char const* const queries[] = {
        "SELECT b.id, b.asset_id, b.x, b.y, b.scale, b.rotation, b.z_index, a.id, a.original_path, a.filename, "
        "a.mime_type, a.width, a.height, a.file_size, a.imported_at FROM board_items b JOIN assets a "
        "ON a.id = b.asset_id WHERE b.archived = 0 AND a.archived = 0 AND b.board_id = 1 "
        "ORDER BY b.z_index ASC, b.id ASC",
        "SELECT item_kind, item_id FROM canvas_stack_items WHERE board_id = 1 AND ( ( item_kind = 'placement' AND "
        "EXISTS ( SELECT 1 FROM board_items JOIN assets ON assets.id = board_items.asset_id WHERE board_items.id = "
        "canvas_stack_items.item_id AND board_items.board_id = canvas_stack_items.board_id AND "
        "board_items.archived = 0 AND assets.archived = 0 ) ) OR ( item_kind = 'annotation' AND EXISTS ( SELECT 1 "
        "FROM canvas_annotations WHERE canvas_annotations.id = canvas_stack_items.item_id AND "
        "canvas_annotations.board_id = canvas_stack_items.board_id AND canvas_annotations.archived = 0 ) ) ) "
        "ORDER BY stack_index ASC, item_kind ASC, item_id ASC",
    };
    for (auto _ : state) {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(storage.database_path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            state.SkipWithError("library did not open");
            break;
        }
        int64_t read = 0;
        for (char const* sql : queries) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int column = 0, columns = sqlite3_column_count(stmt); column < columns; ++column) {
                    switch (sqlite3_column_type(stmt, column)) {
                    case SQLITE_INTEGER: read += sqlite3_column_int64(stmt, column); break;
                    case SQLITE_FLOAT: read += int64_t(sqlite3_column_double(stmt, column)); break;
                    default:
                        benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
                        read += sqlite3_column_bytes(stmt, column);
                    }
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(handle);
        benchmark::DoNotOptimize(read);
    }
}

void BM_LoadBoardItems(benchmark::State& state) {
    Storage const& storage = library(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(storage.load_board_items(BOARD_ID));
}

void BM_LoadBoardStack(benchmark::State& state) {
    Storage const& storage = library(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(storage.load_board_stack(BOARD_ID));
}

}  // namespace

BENCHMARK(BM_LoadBoardWithDrawOrder)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelectsOfBoard)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBoardItems)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBoardStack)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
