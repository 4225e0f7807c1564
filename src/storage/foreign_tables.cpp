// The check that a database with the library's name is the library's: every
// table of ours it already holds must have the columns of the earliest layout.
// The expected columns come from the schema batch itself, run on an empty
// database in memory, less the columns the migration steps add.
#include "storage/board_queries.h"
#include "storage/schema.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace db {
namespace {

struct TableColumns {
    std::string table;
    std::vector<std::string> columns;
};

Result<std::vector<std::string>> column_names(Connection& connection, std::string_view table) {
    auto statement = TRY(connection.prepare("SELECT name FROM pragma_table_info(?1)"));
    TRY(statement.bind(1, table));
    return collect_rows(statement, "failed to read table columns", "failed to collect table columns",
        [](Statement const& row) { return row.text(0); });
}

Result<std::vector<std::string>> table_names(Connection& connection) {
    auto statement = TRY(connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    return collect_rows(statement, "failed to read table names", "failed to collect table names",
        [](Statement const& row) { return row.text(0); });
}

// The library's tables with the columns every layout of them has.
Result<std::vector<TableColumns>> required_columns() {
    auto schema = TRY(open_connection(":memory:"));
    TRY(schema.execute_batch(SCHEMA_BATCH));
    std::vector<TableColumns> required;
    for (auto& table : TRY(table_names(schema))) {
        auto columns = TRY(column_names(schema, table));
        std::erase_if(columns, [&](std::string const& column) { return added_by_migration(table, column); });
        required.push_back({ std::move(table), std::move(columns) });
    }
    return required;
}

bool same_name(std::string_view a, std::string_view b) {
    // SQLite compares names without regard to ASCII case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

Result<void> refuse_foreign_tables(Connection& connection) {
    auto required = TRY(context(required_columns(), "failed to read the library layout"));
    auto existing = TRY(context(table_names(connection), "failed to inspect library tables"));
    for (auto const& [table, columns] : required) {
        if (std::ranges::none_of(existing, [&](std::string const& name) { return same_name(name, table); })) continue;
        auto present = TRY(context(column_names(connection, table), fmt::format("failed to inspect {} schema", table)));
        for (auto const& column : columns) {
            if (std::ranges::none_of(present, [&](std::string const& name) { return same_name(name, column); }))
                return fail(fmt::format("failed to open library database: not a Quorvel library (table {} has no column {})",
                                        table, column));
        }
    }
    return {};
}

}  // namespace db
