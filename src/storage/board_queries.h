// Board lookups that run on a connection (or open transaction) the caller
// already holds. Every operation on one board's rows is given that board's
// id and checks it here first, on its own connection, so a board another
// window archived is never read or written. Internal to storage.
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

// Nothing unless the board is live. Inside a write transaction the answer
// holds until the commit.
// Errors: that of `board_is_live`, "cannot {action} missing or archived board {id}".
Result<void> require_live_board(Connection& connection, int64_t board_id, std::string_view action);
inline constexpr std::string_view LOAD_BOARD = "load";
inline constexpr std::string_view WRITE_BOARD = "write to";

// The board a fresh start opens: the remembered active board when it is
// live, otherwise the lowest live board id. The remembered id is only read
// here, never corrected; `user_session` is shared by every window on the
// library, so nothing a window does after its start reads it.
// Error: that of `board_is_live`, or "failed to load active board: {cause}".
Result<int64_t> resolve_active_board(Connection& connection);

// Camera and background of a board row, archived or not. A camera value
// that cannot be read gives the default camera, with its cause; an
// unreadable background reads as none. The error, for a row that cannot be
// queried or is missing, is the database cause only; callers word it.
Result<Salvaged<BoardViewport>> read_board_viewport(Connection& connection, int64_t board_id);
// The same, failing with the cause of an unreadable camera.
Result<BoardViewport> load_board_viewport(Connection& connection, int64_t board_id);

// The board a fresh start opens (`resolve_active_board`) with its camera and
// background as far as they can be read; an unreadable camera is named
// "failed to load active board viewport: {cause}".
// Errors: that of `resolve_active_board`, "failed to load active board viewport: {cause}".
struct StartBoard {
    int64_t id;
    Salvaged<BoardViewport> viewport;
};
Result<StartBoard> read_start_board(Connection& connection);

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
