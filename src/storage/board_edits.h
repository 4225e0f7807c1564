// The writes of the board's edits, run on a connection (or open transaction)
// the caller holds, so that one change set can share a transaction. Each
// answers with the text of the single storage operation it serves.
// Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cstdint>
#include <span>

namespace db {

// Error: "failed to update board item: {cause}".
Result<void> update_board_item_row(Connection& connection, BoardItemRecord const& item);
// Error: "failed to update canvas annotation {id}: {cause}".
Result<void> update_annotation_row(Connection& connection, Annotation const& annotation);
// Archives each annotation and removes its draw-order row.
// Errors: "failed to archive canvas annotation {id}: {cause}", "failed to
// remove canvas annotation {id} from stack: {cause}".
Result<void> archive_annotation_rows(Connection& connection, std::span<int64_t const> annotation_ids);
// Replaces the board's draw order with `entries`, indices 0 to n − 1.
// Errors: "failed to clear canvas stack order: {cause}", "failed to save
// canvas stack order: {cause}".
Result<void> save_board_stack(Connection& connection, int64_t board_id, std::span<StackEntry const> entries);

}  // namespace db
