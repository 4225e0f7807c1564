// Annotation rows (lines, arrows, textboxes) of the open board. Each insert
// also puts the new annotation on top of the board's draw order; archiving
// and deleting take it out of the draw order in the same transaction.
#include "storage/board_edits.h"
#include "storage/board_queries.h"
#include "storage/placement_rows.h"
#include "storage/stack_order.h"
#include "storage/storage.h"

#include <fmt/format.h>

namespace {

// Deletes or archives each annotation and removes its draw-order row.
struct AnnotationRemoval {
    // Must take the id as ?1 and nothing else, since `remove_annotation_rows` binds that one
    // value.
    std::string_view row_sql;
    // Read only by `remove_annotations`, as is `commit_error`; with `archive_annotation_rows` the
    // caller owns the transaction and words those failures itself.
    std::string_view begin_error;
    std::string_view row_error;    // {} is the annotation id
    std::string_view stack_error;  // {} is the annotation id
    std::string_view commit_error;
};

// Shared by `Storage::archive_annotations` and `db::archive_annotation_rows`, so both run the same
// statement and report a failing row in the same words. The row stays in the table; reads leave it
// out by testing `archived = 0`.
constexpr AnnotationRemoval ARCHIVE { .row_sql = "UPDATE canvas_annotations SET archived = 1 WHERE id = ?1",
                                      .begin_error = "failed to start annotation archive transaction",
                                      .row_error = "failed to archive canvas annotation {}",
                                      .stack_error = "failed to remove canvas annotation {} from stack",
                                      .commit_error = "failed to commit annotation archive transaction" };

// Stops at the first failing id and leaves the ids before it changed, so the caller must hold a
// transaction or savepoint that can undo them. An id without a row is no error: both statements
// then match nothing. A repeated id is harmless for the same reason.
Result<void> remove_annotation_rows(db::Connection& connection, std::span<int64_t const> ids,
                                    AnnotationRemoval const& removal) {
    auto run = [&](std::string_view sql, int64_t id) -> Result<void> {
        auto stmt = TRY(connection.prepare(sql));
        TRY(stmt.bind(1, id));
        return stmt.run();
    };
    for (int64_t id : ids) {
        // The text is picked at run time, so fmt cannot check it while compiling: a `row_error` or
        // `stack_error` may hold no placeholder beyond the one for the id, or the format call
        // throws. It is formatted for each id, even when the statement succeeds.
        TRY(db::context(run(removal.row_sql, id), fmt::format(fmt::runtime(removal.row_error), id)));
        // Annotations and placements have ids from separate tables, so annotation 7 and placement
        // 7 can both be in the draw order. Without the test on `item_kind` this would take out
        // both.
        TRY(db::context(run("DELETE FROM canvas_stack_items WHERE item_kind = 'annotation' AND item_id = ?1", id),
                        fmt::format(fmt::runtime(removal.stack_error), id)));
    }
    return {};
}

// The same, all in one transaction of its own.
Result<void> remove_annotations(Storage const& storage, std::span<int64_t const> ids,
                                AnnotationRemoval const& removal) {
    // With nothing to remove, no connection is opened and no write transaction begins.
    if (ids.empty()) return {};
    auto connection = TRY(db::open_connection(storage.database_path, storage.options));
    auto transaction = TRY(db::WriteTransaction::begin(connection, removal.begin_error));
    // A failure here returns before the commit, so one bad id keeps the whole list from being
    // removed.
    TRY(remove_annotation_rows(connection, ids, removal));
    return transaction.commit(removal.commit_error);
}

}  // namespace

// A missing or archived board is an error, while a live board without annotations gives an empty
// list. The order is by id, which is the order of creation and not the draw order.
Result<std::vector<Annotation>> Storage::load_board_annotations(int64_t board_id) const {
    auto connection = TRY(connect());
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    auto stmt = TRY(db::context(
        connection.prepare("SELECT id, kind, start_x, start_y, end_x, end_y, text, text_size, stroke_width, color, "
                           "background_enabled FROM canvas_annotations WHERE archived = 0 AND board_id = ?1 "
                           "ORDER BY id ASC"),
        "failed to prepare canvas-annotations query"));
    TRY(db::context(stmt.bind(1, board_id), "failed to read canvas-annotations query"));
    return db::context(db::read_all_rows(stmt, db::read_annotation_row), "failed to collect canvas annotations");
}

// The returned annotation is put together from the arguments and the new row id; it is not read
// back from the database.
Result<Annotation> Storage::create_annotation(int64_t board_id, AnnotationKind kind, float start_x, float start_y,
                                              float end_x, float end_y, std::string_view text, TextSize text_size,
                                              StrokeWidth stroke_width, AnnotationColor color,
                                              bool background_enabled) const {
    constexpr std::string_view ERROR = "failed to create canvas annotation";
    // Checked before a connection is opened. SQLite would store a NaN as NULL, leaving a row
    // without a usable coordinate.
    if (!db::all_finite({ start_x, start_y, end_x, end_y }))
        return fail(fmt::format("{}: {}", ERROR, db::NON_FINITE_CAUSE));
    auto connection = TRY(connect());
    // The row and its draw-order entry go in together, on a board that stays
    // live until they are committed.
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start annotation transaction"));
    // Comes after the transaction has begun: checked earlier, the board could be archived by
    // another window before the insert.
    TRY(db::require_live_board(connection, board_id, db::WRITE_BOARD));
    // Gathers the failures of prepare, bind and run into one result, so that a single `context`
    // call words them all.
    auto insert = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "INSERT INTO canvas_annotations ( board_id, kind, start_x, start_y, end_x, end_y, text, text_size, "
            "stroke_width, color, background_enabled, archived ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "?11, ?12)"));
        // The values must stay in the order of ?1 to ?12. The enums go in as text, the flag as 0
        // or 1, and the last 0 marks the new row as live.
        TRY(stmt.bind_all(board_id, to_text(kind), start_x, start_y, end_x, end_y, text, to_text(text_size),
                          to_text(stroke_width), to_text(color), int64_t(background_enabled), int64_t(0)));
        return stmt.run();
    };
    TRY(db::context(insert(), ERROR));
    Annotation annotation;
    // Must be read before `append_stack_item` runs: a further insert on this connection would
    // replace the value.
    annotation.id = connection.last_insert_rowid();
    annotation.kind = kind;
    annotation.start_x = start_x;
    annotation.start_y = start_y;
    annotation.end_x = end_x;
    annotation.end_y = end_y;
    // `text` is only a view of the caller's characters, so the returned annotation takes its own
    // copy.
    annotation.text = std::string(text);
    annotation.text_size = text_size;
    annotation.stroke_width = stroke_width;
    annotation.color = color;
    annotation.background_enabled = background_enabled;
    annotation.archived = false;
    // A failure here returns without a commit, so no annotation row is kept that lacks its place
    // in the draw order.
    TRY(db::append_stack_item(connection, board_id, StackItemKind::Annotation, annotation.id));
    TRY(transaction.commit("failed to commit annotation transaction"));
    return annotation;
}

// Runs as a single statement with no transaction around it, so SQLite commits it by itself.
Result<void> Storage::update_annotation(Annotation const& annotation) const {
    auto connection = TRY(connect());
    return db::update_annotation_row(connection, annotation);
}

// Removes the rows for good, unlike `archive_annotations`, but takes the same path through
// `remove_annotations`: all ids go or none do.
Result<void> Storage::delete_annotations(std::span<int64_t const> annotation_ids) const {
    return remove_annotations(*this, annotation_ids,
                              { .row_sql = "DELETE FROM canvas_annotations WHERE id = ?1",
                                .begin_error = "failed to start annotation delete transaction",
                                .row_error = "failed to delete canvas annotation {}",
                                .stack_error = "failed to remove deleted canvas annotation {} from stack",
                                .commit_error = "failed to commit annotation delete transaction" });
}

Result<void> Storage::archive_annotations(std::span<int64_t const> annotation_ids) const {
    return remove_annotations(*this, annotation_ids, ARCHIVE);
}

namespace db {

// Neither the kind nor the board is among the columns set, so a different `annotation.kind` is not
// saved.
Result<void> update_annotation_row(Connection& connection, Annotation const& annotation) {
    std::string error = fmt::format("failed to update canvas annotation {}", annotation.id);
    if (!all_finite({ annotation.start_x, annotation.start_y, annotation.end_x, annotation.end_y }))
        return fail(fmt::format("{}: {}", error, NON_FINITE_CAUSE));
    // Only a live row: another window may have archived or deleted the
    // annotation since this one loaded it, and an edit of that stale copy
    // neither revives it nor, ids never being given twice, lands on another.
    auto update = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "UPDATE canvas_annotations SET start_x = ?1, start_y = ?2, end_x = ?3, end_y = ?4, text = ?5, "
            "text_size = ?6, stroke_width = ?7, color = ?8, background_enabled = ?9, archived = ?10 "
            "WHERE id = ?11 AND archived = 0"));
        TRY(stmt.bind_all(annotation.start_x, annotation.start_y, annotation.end_x, annotation.end_y,
                          std::string_view(annotation.text), to_text(annotation.text_size),
                          to_text(annotation.stroke_width), to_text(annotation.color),
                          int64_t(annotation.background_enabled), int64_t(annotation.archived), annotation.id));
        // An update that matches no row still succeeds, so the caller is not told that its
        // annotation was already archived or deleted.
        return stmt.run();
    };
    return context(update(), error);
}

// `save_board_changes` calls this under a savepoint, which undoes the ids already archived when a
// later one fails.
Result<void> archive_annotation_rows(Connection& connection, std::span<int64_t const> annotation_ids) {
    return remove_annotation_rows(connection, annotation_ids, ARCHIVE);
}

}  // namespace db
