// The step that puts a new item on top of its board's draw order, run on a
// connection (or open transaction) the caller holds. Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cstdint>

namespace db {

// Gives the item the index one above the board's highest (0 on an empty
// board); an item that already has a row moves to the top.
// Errors: "failed to inspect canvas stack index: {cause}",
// "failed to append canvas stack item: {cause}".
Result<void> append_stack_item(Connection& connection, int64_t board_id, StackItemKind kind, int64_t item_id);

}  // namespace db
