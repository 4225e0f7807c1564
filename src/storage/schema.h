// The schema batch and the steps that bring older library layouts up to date.
// Internal to storage.
#pragma once

#include "storage/db.h"

#include <string_view>

namespace db {

// Creates each missing table and the embedding index; existing tables are left alone.
extern std::string_view const SCHEMA_BATCH;

// The start of the note an open gives when the annotation ids could not be
// sequenced; the cause follows.
inline constexpr std::string_view ANNOTATION_IDS_NOT_SEQUENCED
    = "annotation ids are not sequenced yet (tried again at the next open)";

// Runs the migration steps after the schema batch, in their fixed order,
// stopping at the first failure. `boards_existed` tells whether the database
// had a boards table before the batch ran. Each step looks first and changes
// only what is missing; only the annotation-id sequencing runs inside a
// transaction. That last step is not needed to open the library: its failure
// is answered as a note ("{ANNOTATION_IDS_NOT_SEQUENCED}: {cause}"), not an
// error, and the library is then as it was before the step.
Result<std::vector<std::string>> migrate(Connection& connection, bool boards_existed);

// Whether a migration step adds `column` to `table` when an earlier layout
// lacks it.
bool added_by_migration(std::string_view table, std::string_view column);

// Refuses a database that holds a table of the library's with a column
// missing that no migration adds: a table of that name written by another
// program. Reads only, so nothing is written to a database that is not ours.
// Error: "failed to open library database: not a Quorvel library (table {}
// has no column {})".
Result<void> refuse_foreign_tables(Connection& connection);

// Whether `table` (one of the library's fixed table names) has a column named
// exactly `column`. Errors: "failed to inspect|read|collect {table} schema: {}".
Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column);

// Gives a session row without a usable payload one built from its columns.
Result<void> migrate_session_payload(Connection& connection);

// Fills an empty draw-order table: each live board's live placements by
// z_index then id, then its live annotations by id.
Result<void> backfill_canvas_stack(Connection& connection);

// Rebuilds a canvas_annotations table whose ids are plain row ids so that
// an id once given is never given again; rows, ids, the table's indexes and
// triggers are kept, and every other trigger, view or reference that names
// the table names the new one. All or nothing, in one transaction. Error:
// "failed to rebuild canvas_annotations table: {cause}".
Result<void> sequence_annotation_ids(Connection& connection);

// Copies the camera and background of the session row onto the default board
// of a library written before boards existed.
Result<void> migrate_default_board_viewport(Connection& connection);

}  // namespace db
