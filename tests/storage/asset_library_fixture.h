// A fresh library in a temporary folder, with raw SQL helpers to arrange rows
// and to look at what the storage operations wrote.
#pragma once

#include "test_support/temp_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace storage_test {

class AssetLibrary : public test_support::TempLibrary {
public:
    using TempLibrary::TempLibrary;

    // Every row of a query, its columns as text joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(std::string_view sql) const {
        auto connection = connect();
        return rows_on(connection, sql);
    }

    // The same on a connection the test holds, inside its transaction.
    static std::vector<std::string> rows_on(db::Connection& connection, std::string_view sql) {
        sqlite3_stmt* stmt = nullptr;
        std::vector<std::string> out;
        if (sqlite3_prepare_v2(connection.handle(), sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << connection.last_error();
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i) row += "|";
                auto const* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<char const*>(text) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    int64_t count(std::string_view table_and_filter) const {
        auto result = rows(fmt::format("SELECT COUNT(*) FROM {}", table_and_filter));
        return result.size() == 1 ? std::stoll(result[0]) : -1;
    }

    int64_t add_board(std::string_view name = "Second") const {
        auto connection = connect();
        auto stmt = connection.prepare("INSERT INTO boards (name) VALUES (?1)");
        EXPECT_TRUE(stmt && stmt->bind(1, name) && stmt->run());
        return connection.last_insert_rowid();
    }

    void activate(int64_t board_id) const {
        exec(fmt::format("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, active_board_id) "
                         "VALUES (1, 0, 0, 1, {0}) ON CONFLICT(id) DO UPDATE SET active_board_id = {0}",
                         board_id));
    }

    // Imports a stored original named `name` (no file is needed for the rows).
    BoardItemWithAsset place(std::string_view name, int64_t board_id = 1, uint32_t width = 400,
                             uint32_t height = 300, float x = 0, float y = 0, float scale = 1) const {
        auto placed = storage.import_to_board(board_id, storage.originals_dir / name, "image/png", width, height, 10,
                                              x, y, scale);
        if (!placed) {
            ADD_FAILURE() << placed.error();
            std::abort();
        }
        return *placed;
    }

    // Makes every `event` on `table` fail inside the engine with the cause "boom".
    void fail_on(std::string_view event, std::string_view table) const {
        exec(fmt::format("CREATE TRIGGER fail_{0}_{1} BEFORE {0} ON {1} BEGIN SELECT RAISE(ABORT, 'boom'); END",
                         event, table));
    }

    // A copy of the handle whose database cannot be opened: operations that
    // must not touch the database still succeed with it.
    Storage unreachable() const {
        Storage copy = storage;
        copy.database_path = dir.path() / "missing" / "folder" / "library.db";
        return copy;
    }
};

}  // namespace storage_test
