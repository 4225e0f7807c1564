// Listing, creating, renaming, deleting and activating boards. Board rows are
// archived, never deleted, and at least one live board always remains.
#include "storage/board_queries.h"
#include "storage/storage.h"
#include "support/utf8.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

// The insert half serves a database that has no session row yet and starts it with an unpanned
// camera at zoom 1. Once row 1 exists, the conflict half changes active_board_id alone, so a
// stored camera position survives.
constexpr char const* PERSIST_ACTIVE_BOARD
    = "INSERT INTO user_session ( id, camera_pan_x, camera_pan_y, camera_zoom, active_board_id ) VALUES (1, 0.0, "
      "0.0, 1.0, ?1) ON CONFLICT(id) DO UPDATE SET active_board_id = excluded.active_board_id";

// Sets the remembered board whatever it was before, unlike move_remembered_board. It opens no
// transaction of its own: both callers hold the write lock already and commit afterwards.
Result<void> persist_active_board(db::Connection& connection, int64_t board_id) {
    // The lambda gives TRY a place to return to, so a failed prepare, bind or run passes through
    // the one db::context call and gets the same prefix.
    auto write = [&]() -> Result<void> {
        auto statement = TRY(connection.prepare(PERSIST_ACTIVE_BOARD));
        TRY(statement.bind(1, board_id));
        return statement.run();
    };
    return db::context(write(), "failed to persist active board");
}

// Runs one write statement with the board id as ?1, worded with `step` on failure.
Result<void> run_for_board(db::Connection& connection, char const* sql, int64_t board_id, std::string const& step) {
    auto write = [&]() -> Result<void> {
        auto statement = TRY(connection.prepare(sql));
        TRY(statement.bind(1, board_id));
        return statement.run();
    };
    return db::context(write(), step);
}

// The remembered board becomes `to` only when it is `from`.
Result<void> move_remembered_board(db::Connection& connection, int64_t from, int64_t to) {
    auto write = [&]() -> Result<void> {
        auto statement = TRY(
            connection.prepare("UPDATE user_session SET active_board_id = ?1 WHERE id = 1 AND active_board_id = ?2"));
        // The values follow the parameter numbers, not the argument order of the function: `to` is
        // ?1, `from` is ?2. When another board is remembered, or no session row exists, the update
        // matches nothing and still succeeds.
        TRY(statement.bind_all(to, from));
        return statement.run();
    };
    return db::context(write(), "failed to persist active board");
}

// The ascending id order matters beyond display: board_open_after_delete takes the previous entry
// of this list as the neighbour of a deleted board.
Result<std::vector<int64_t>> live_board_ids(db::Connection& connection) {
    auto query = TRY(db::context(connection.prepare("SELECT id FROM boards WHERE archived = 0 ORDER BY id ASC"),
        "failed to prepare board id query"));
    return db::collect_rows(query, "failed to read board id query", "failed to collect board ids",
        [](db::Statement const& row) { return row.int64(0); });
}

// The board open once the one at `position` among the live ids is gone.
int64_t board_open_after_delete(std::vector<int64_t> const& live_ids, size_t position, int64_t open) {
    // With live ids 2, 5, 9: deleting 5 while it is open gives 2, deleting 2 while it is open
    // gives 5, and deleting 9 while 5 is open leaves 5. The first position reads live_ids[1], so
    // the list must hold at least two ids.
    if (live_ids[position] != open) return open;
    return position == 0 ? live_ids[1] : live_ids[position - 1];
}

// Returns the board the caller should show afterwards. The write lock is taken before the live ids
// are read, so no other connection can archive a board between the checks and the updates that
// rely on them.
Result<int64_t> delete_board_in(db::Connection& connection, int64_t board_id, int64_t open_board_id) {
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start board delete transaction"));
    auto live_ids = TRY(live_board_ids(connection));
    auto found = std::find(live_ids.begin(), live_ids.end(), board_id);
    if (found == live_ids.end()) return fail(fmt::format("cannot delete missing or archived board {}", board_id));
    // Must come before board_open_after_delete, which reads a second entry when the first board
    // goes. It also keeps one board live.
    if (live_ids.size() == 1) return fail("cannot delete the last board");

    int64_t chosen = board_open_after_delete(live_ids, size_t(found - live_ids.begin()), open_board_id);
    // Matters when the caller's open board is not the deleted one, since that id comes back
    // unchecked. With live ids 2 and 5, deleting 5 while 7 is said to be open yields 7, which is
    // not in the list, so the delete is refused before anything is written.
    if (chosen == board_id || std::find(live_ids.begin(), live_ids.end(), chosen) == live_ids.end())
        return fail(fmt::format("cannot keep open board {} after deleting board {}", chosen, board_id));

    // Items stay as archived rows, while the annotations below are removed outright. The three
    // writes share the transaction, so a failure in one undoes the others.
    TRY(run_for_board(connection, "UPDATE board_items SET archived = 1 WHERE board_id = ?1", board_id,
        fmt::format("failed to archive board {} items", board_id)));
    TRY(run_for_board(connection, "DELETE FROM canvas_annotations WHERE board_id = ?1", board_id,
        fmt::format("failed to delete board {} annotations", board_id)));
    TRY(run_for_board(connection, "UPDATE boards SET archived = 1 WHERE id = ?1", board_id,
        fmt::format("failed to archive board {}", board_id)));
    // The caller moves to the neighbour, as a switch there would. A board
    // deleted beside the open one changes the remembered board, which another
    // window may have chosen, only when it was the deleted one.
    if (open_board_id == board_id) TRY(persist_active_board(connection, chosen));
    else TRY(move_remembered_board(connection, board_id, chosen));
    // The chosen id is returned only after the commit succeeds, so a caller never moves on the
    // strength of a delete that was rolled back.
    TRY(transaction.commit("failed to commit board delete transaction"));
    return chosen;
}

}  // namespace

Result<std::vector<BoardRecord>> Storage::list_boards() const {
    auto connection = TRY(connect());
    auto query = TRY(db::context(connection.prepare("SELECT id, name, archived FROM boards WHERE archived = 0 ORDER BY id ASC"),
        "failed to prepare boards query"));
    return db::collect_rows(query, "failed to read boards query", "failed to collect boards",
        [](db::Statement const& row) -> Result<BoardRecord> {
            BoardRecord board;
            board.id = TRY(row.int64(0));
            board.name = TRY(row.text(1));
            board.archived = TRY(row.int64(2)) != 0;
            return board;
        });
}

Result<BoardRecord> Storage::create_board(std::string_view name) const {
    auto connection = TRY(connect());
    auto insert = [&]() -> Result<void> {
        auto statement = TRY(connection.prepare(
            "INSERT INTO boards ( name, archived, camera_pan_x, camera_pan_y, camera_zoom, canvas_background ) "
            "VALUES (?1, 0, 0.0, 0.0, 1.0, 'none')"));
        TRY(statement.bind(1, name));
        return statement.run();
    };
    TRY(db::context(insert(), "failed to create board"));
    // The row id is kept per connection, and this connection belongs to this call alone, so an
    // insert by another window cannot change the answer.
    return BoardRecord { .id = connection.last_insert_rowid(), .name = std::string(name), .archived = false };
}

Result<void> Storage::rename_board(int64_t board_id, std::string_view name) const {
    std::string_view trimmed = support::utf8::trim_white_space(name);
    // A name of nothing but white space counts as success and keeps the old name; no connection is
    // opened for it.
    if (trimmed.empty()) return {};
    auto connection = TRY(connect());
    // One statement, so the board is found live in the same transaction
    // that renames it; another window's delete is either before or after.
    auto update = [&]() -> Result<bool> {
        auto statement = TRY(connection.prepare("UPDATE boards SET name = ?1 WHERE id = ?2 AND archived = 0"));
        TRY(statement.bind_all(trimmed, board_id));
        TRY(statement.run());
        // Counts the rows matched by the update just run, even if the new name equals the old one.
        // Zero therefore means the id is missing or archived.
        return connection.changes() > 0;
    };
    // TRY passes on a database failure; a false result is the separate case of no live board with
    // that id.
    if (!TRY(db::context(update(), fmt::format("failed to rename board {}", board_id))))
        return fail(fmt::format("cannot rename missing or archived board {}", board_id));
    return {};
}

Result<int64_t> Storage::delete_board(int64_t board_id, int64_t open_board_id) const {
    auto connection = TRY(connect());
    // Every refusal or failure leaves the transaction, which rolls it back.
    return delete_board_in(connection, board_id, open_board_id);
}

Result<void> Storage::set_active_board(int64_t board_id) const {
    // Declared before the transaction so that it is destroyed after it: WriteTransaction keeps a
    // pointer to this connection and may roll back through it in its destructor.
    auto connection = TRY(connect());
    // Asked under the write lock, so a board another window is deleting
    // is never remembered as the one a fresh start opens.
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to persist active board"));
    TRY(db::require_live_board(connection, board_id, "activate"));
    TRY(persist_active_board(connection, board_id));
    return transaction.commit("failed to persist active board");
}

Result<std::vector<BoardSummary>> Storage::load_board_summaries() const {
    auto connection = TRY(connect());
    // The item filter sits in the join condition, not in WHERE, so a board without live items
    // keeps its row. COUNT skips the NULL id of such a row: a board with three archived items and
    // no others is listed with 0.
    auto query = TRY(db::context(
        connection.prepare("SELECT boards.id, boards.name, boards.archived, COUNT(board_items.id) FROM boards LEFT "
                           "JOIN board_items ON board_items.board_id = boards.id AND board_items.archived = 0 WHERE "
                           "boards.archived = 0 GROUP BY boards.id, boards.name, boards.archived ORDER BY boards.id "
                           "ASC"),
        "failed to prepare board summaries query"));
    return db::collect_rows(query, "failed to read board summaries query", "failed to collect board summaries",
        [](db::Statement const& row) -> Result<BoardSummary> {
            BoardSummary summary;
            summary.id = TRY(row.int64(0));
            summary.name = TRY(row.text(1));
            summary.archived = TRY(row.int64(2)) != 0;
            summary.item_count = TRY(row.int64(3));
            return summary;
        });
}

Result<std::pair<int64_t, BoardViewport>> Storage::load_active_board_viewport() const {
    auto connection = TRY(connect());
    auto start = TRY(db::read_start_board(connection));
    // `whole` turns a viewport with an unreadable part into an error, so the defaults filled in
    // for that part are not passed off as stored values.
    return std::pair { start.id, TRY(db::whole(std::move(start.viewport))) };
}

Result<BoardViewport> Storage::load_board_viewport(int64_t board_id) const {
    auto connection = TRY(connect());
    // Makes a missing or archived board an error worded for loading, before its viewport is read.
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    return db::context(db::load_board_viewport(connection, board_id), "failed to load board viewport");
}

// The answer holds only for the moment of the query, as no lock is kept. Code that acts on it has
// to check again inside its own write transaction, as set_active_board does.
Result<bool> Storage::board_is_live(int64_t board_id) const {
    auto connection = TRY(connect());
    return db::board_is_live(connection, board_id);
}
