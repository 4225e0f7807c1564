// A freshly opened library in a temporary folder, with raw SQL access for
// arranging rows and checking what the operations wrote.
#pragma once

#include "test_support/temp_library.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace test_support {

// Runs SQL that must succeed.
inline void exec(db::Connection& connection, std::string_view sql) {
    auto done = connection.execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
}

// The first column of the first row as text ("NULL" for NULL, reals in
// their shortest form), or "no row". Lists come from group_concat.
inline std::string query_text(db::Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return "prepare failed: " + statement.error();
    auto row = statement->step();
    if (!row) return "step failed: " + row.error();
    if (!*row) return "no row";
    if (statement->is_null(0)) return "NULL";
    if (auto integer = statement->int64(0)) return std::to_string(*integer);
    if (auto real = statement->real64(0)) return fmt::format("{}", *real);
    return statement->text(0).value_or("unreadable");
}

class LibraryTest : public ::testing::Test {
protected:
    TempLibrary library;
    Storage& storage = library.storage;
    db::Connection sql = library.connect();

    void exec(std::string_view text) { test_support::exec(sql, text); }
    std::string value(std::string_view query) { return query_text(sql, query); }
};

}  // namespace test_support
