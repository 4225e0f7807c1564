// Board lookups that run on a connection (or open transaction) the caller
// already holds. Every operation on the active board resolves it here first,
// so a stale or damaged remembered id never reaches a query. Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cstdint>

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

}  // namespace db
