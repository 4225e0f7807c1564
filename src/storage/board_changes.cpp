// A change set of one board written in one transaction, so that a
// gesture's rows reach the library together or not at all, and a large set
// costs one commit instead of one per row.
#include "storage/board_edits.h"
#include "storage/board_queries.h"
#include "storage/storage.h"
#include "support/guarded_work.h"

namespace {

// Everything of the set, unsaved for one reason.
UnsavedChanges nothing_saved(BoardChanges const& changes, std::string failure) {
    UnsavedChanges unsaved;
    unsaved.archived_annotations = !changes.archived_annotations.empty();
    for (auto const& item : changes.placements) unsaved.placements.push_back(item.id);
    for (auto const& annotation : changes.annotations) unsaved.annotations.push_back(annotation.id);
    unsaved.stack = changes.stack.has_value();
    unsaved.failure = std::move(failure);
    return unsaved;
}

// A part of several statements runs under a savepoint: when one of them
// fails, the part leaves nothing behind and the transaction goes on.
template <class Write>
Result<void> write_part(db::Connection& connection, Write&& write) {
    TRY(connection.execute_batch("SAVEPOINT board_change_part"));
    auto written = write();
    if (!written && connection.in_transaction())
        (void)connection.execute_batch("ROLLBACK TO board_change_part");
    if (connection.in_transaction()) (void)connection.execute_batch("RELEASE board_change_part");
    return written;
}

}  // namespace

UnsavedChanges Storage::save_board_changes(BoardChanges const& changes) const {
    // It runs on a saving thread of its own: an exception (a failed
    // allocation) leaves the set unsaved and queued, and the transaction is
    // rolled back as its connection closes.
    return support::guarded(
        [&]() -> UnsavedChanges {
            auto connection = connect();
            if (!connection) return nothing_saved(changes, connection.error());
            auto transaction = db::WriteTransaction::begin(*connection, "failed to start board-changes transaction");
            if (!transaction) return nothing_saved(changes, transaction.error());
            // Another window may have deleted the board: its rows are archived
            // and take no edit, and the write lock keeps it so until the commit.
            if (auto live = db::require_live_board(*connection, changes.board_id, db::WRITE_BOARD); !live)
                return nothing_saved(changes, live.error());

            UnsavedChanges unsaved;
            // False once a write failed: the text is kept for the answer.
            auto stored = [&](Result<void> const& written) {
                if (!written) unsaved.failure = written.error();
                return written.has_value();
            };
            // Some failures (a full disk, an I/O error) make the engine roll the
            // whole transaction back; a write after that would commit on its own.
            auto rolled_back = [&] { return !connection->in_transaction(); };

            if (!changes.archived_annotations.empty()) {
                unsaved.archived_annotations = !stored(write_part(*connection, [&] {
                    return db::archive_annotation_rows(*connection, changes.archived_annotations);
                }));
                if (rolled_back()) return nothing_saved(changes, *unsaved.failure);
            }
            for (auto const& item : changes.placements) {
                if (stored(db::update_board_item_row(*connection, item))) continue;
                if (rolled_back()) return nothing_saved(changes, *unsaved.failure);
                unsaved.placements.push_back(item.id);
            }
            for (auto const& annotation : changes.annotations) {
                if (stored(db::update_annotation_row(*connection, annotation))) continue;
                if (rolled_back()) return nothing_saved(changes, *unsaved.failure);
                unsaved.annotations.push_back(annotation.id);
            }
            if (changes.stack) {
                unsaved.stack = !stored(write_part(*connection, [&] {
                    return db::save_board_stack(*connection, changes.board_id, *changes.stack);
                }));
                if (rolled_back()) return nothing_saved(changes, *unsaved.failure);
            }
            if (auto committed = transaction->commit("failed to commit board-changes transaction"); !committed)
                return nothing_saved(changes, committed.error());
            return unsaved;
        },
        [&](std::string text) { return nothing_saved(changes, std::move(text)); });
}
