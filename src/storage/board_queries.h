// Board lookups that run on a connection (or open transaction) the caller
// already holds. Every operation on the active board resolves it here first,
// so a stale or damaged remembered id never reaches a query. Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace db {

// Whether the board row exists and is not archived.
// Error: "failed to inspect board {id}: {cause}".
Result<bool> board_is_live(Connection& connection, int64_t board_id);

// The remembered active board when it is live, otherwise the lowest live
// board id. The remembered id is only read here, never corrected.
// Error: that of `board_is_live`, or "failed to load active board: {cause}".
Result<int64_t> resolve_active_board(Connection& connection);

// Camera and background of a board row, archived or not. The error is the
// database cause only; callers word it.
Result<BoardViewport> load_board_viewport(Connection& connection, int64_t board_id);

// Reads every row of a prepared list query. A failure to start the query is
// worded with `read_step`, a failure on a later row or in `read_row` with
// `collect_step`; no partial list is returned.
template <class ReadRow>
auto collect_rows(Statement& statement, std::string_view read_step, std::string_view collect_step, ReadRow read_row)
    -> Result<std::vector<typename decltype(read_row(statement))::value_type>> {
    std::vector<typename decltype(read_row(statement))::value_type> rows;
    auto has_row = statement.step();
    if (!has_row) return fail(fmt::format("{}: {}", read_step, has_row.error()));
    while (*has_row) {
        auto row = read_row(statement);
        if (!row) return fail(fmt::format("{}: {}", collect_step, row.error()));
        rows.push_back(std::move(*row));
        has_row = statement.step();
        if (!has_row) return fail(fmt::format("{}: {}", collect_step, has_row.error()));
    }
    return rows;
}

}  // namespace db
