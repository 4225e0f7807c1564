// Reading a running program's library from the outside: one text column of
// a query, read-only, waiting briefly while the program writes.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Rows of one text column; empty while the database cannot be read.
inline std::vector<std::string> query(std::filesystem::path const& database, char const* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW) {
                auto const* text = sqlite3_column_text(statement, 0);
                rows.emplace_back(text ? reinterpret_cast<char const*>(text) : "<null>");
            }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// Runs a shell command; its exit status.
inline int shell(std::string const& command) { return std::system(command.c_str()); }

}  // namespace test_support
