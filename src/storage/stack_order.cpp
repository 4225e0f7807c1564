// A board's draw order: one canvas_stack_items row per item. Appends give
// the next index after the highest, a save renumbers 0 to n - 1, and loads
// leave out rows whose item is no longer live on the board.
#include "storage/stack_order.h"

#include "storage/board_edits.h"
#include "storage/board_queries.h"
#include "storage/storage.h"

namespace db {

// The highest index is read and the new row written in two statements, so only a transaction held
// by the caller keeps another writer from taking the same index in between.
Result<void> append_stack_item(Connection& connection, int64_t board_id, StackItemKind kind, int64_t item_id) {
    auto next_index = [&]() -> Result<int64_t> {
        // MAX over no rows is NULL, which COALESCE turns into 0. Gaps are not filled: stored
        // indexes 0, 1 and 4 give 5. An item being moved to the top still counts here with its old
        // row.
        auto stmt = TRY(connection.prepare(
            "SELECT COALESCE(MAX(stack_index) + 1, 0) FROM canvas_stack_items WHERE board_id = ?1"));
        TRY(stmt.bind(1, board_id));
        if (!TRY(stmt.step())) return fail(std::string("Query returned no rows"));
        return stmt.int64(0);
    };
    int64_t index = TRY(context(next_index(), "failed to inspect canvas stack index"));
    auto append = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "INSERT OR REPLACE INTO canvas_stack_items ( board_id, item_kind, item_id, stack_index ) "
            "VALUES (?1, ?2, ?3, ?4)"));
        TRY(stmt.bind_all(board_id, to_text(kind), item_id, index));
        return stmt.run();
    };
    return context(append(), "failed to append canvas stack item");
}

}  // namespace db

Result<std::vector<StackEntry>> Storage::load_board_stack(int64_t board_id) const {
    auto connection = TRY(connect());
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    // A placement needs both its own row and its asset unarchived, an annotation just its own row.
    // Filtered rows stay in the table, so an item that becomes live again returns at its old
    // position unless a save has rewritten the stack meanwhile. Kind and id break ties between
    // equal indexes, which keeps the order stable from load to load.
    auto stmt = TRY(db::context(
        connection.prepare(
            "SELECT item_kind, item_id FROM canvas_stack_items WHERE board_id = ?1 AND ( "
            "( item_kind = 'placement' AND EXISTS ( SELECT 1 FROM board_items JOIN assets "
            "ON assets.id = board_items.asset_id WHERE board_items.id = canvas_stack_items.item_id "
            "AND board_items.board_id = canvas_stack_items.board_id AND board_items.archived = 0 "
            "AND assets.archived = 0 ) ) OR ( item_kind = 'annotation' AND EXISTS ( SELECT 1 FROM "
            "canvas_annotations WHERE canvas_annotations.id = canvas_stack_items.item_id "
            "AND canvas_annotations.board_id = canvas_stack_items.board_id AND canvas_annotations.archived = 0 ) ) ) "
            "ORDER BY stack_index ASC, item_kind ASC, item_id ASC"),
        "failed to prepare canvas-stack query"));
    TRY(db::context(stmt.bind(1, board_id), "failed to read canvas-stack query"));
    return db::context(db::read_all_rows(stmt, db::read_stack_row), "failed to collect canvas-stack items");
}

Result<void> Storage::save_board_stack(int64_t board_id, std::span<StackEntry const> entries) const {
    auto connection = TRY(connect());
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start canvas-stack transaction"));
    // Checked inside the write transaction, so the board cannot stop being live between this check
    // and the writes below.
    TRY(db::require_live_board(connection, board_id, db::WRITE_BOARD));
    TRY(db::save_board_stack(connection, board_id, entries));
    return transaction.commit("failed to commit canvas stack order");
}

// Replaces the whole order: an item missing from `entries` loses its row, and an empty span leaves
// the board with none. The caller must hold a transaction, or a failed insert would leave the old
// order deleted and the new one incomplete.
Result<void> db::save_board_stack(Connection& connection, int64_t board_id, std::span<StackEntry const> entries) {
    auto clear = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare("DELETE FROM canvas_stack_items WHERE board_id = ?1"));
        TRY(stmt.bind(1, board_id));
        return stmt.run();
    };
    TRY(context(clear(), "failed to clear canvas stack order"));
    auto insert_all = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "INSERT INTO canvas_stack_items ( board_id, item_kind, item_id, stack_index ) VALUES (?1, ?2, ?3, ?4)"));
        for (size_t i = 0; i < entries.size(); ++i) {
            // One prepared statement serves every entry, and SQLite refuses new bindings on a
            // statement that has been stepped but not reset.
            TRY(stmt.reset());
            // The position in the span becomes the index, lowest first: three entries get 0, 1 and
            // 2, and the next append gets 3.
            TRY(stmt.bind_all(board_id, to_text(entries[i].kind), entries[i].item_id, int64_t(i)));
            TRY(stmt.run());
        }
        return {};
    };
    return context(insert_all(), "failed to save canvas stack order");
}
