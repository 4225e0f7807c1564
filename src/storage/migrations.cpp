// The ordered steps that bring a library written by an earlier layout to the
// current one, in place. There is no schema version: every step inspects the
// database and acts only on what is missing, so a run that stopped halfway is
// completed by the next open.
#include "storage/board_queries.h"
#include "storage/schema.h"
#include "storage/session_queries.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace db {
namespace {

struct AddedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view statement;
    std::string_view failure;
};

// Columns that earlier layouts lack, added before the default board exists.
constexpr AddedColumn EARLY_COLUMNS[] = {
    { "board_items", "archived", "ALTER TABLE board_items ADD COLUMN archived INTEGER NOT NULL DEFAULT 0",
        "failed to add archived column to board_items" },
    { "assets", "archived", "ALTER TABLE assets ADD COLUMN archived INTEGER NOT NULL DEFAULT 0",
        "failed to add archived column to assets" },
};

// Columns that earlier layouts lack, in the order they are added after the
// default board exists. The session payload backfill follows `session_payload`.
constexpr AddedColumn LATER_COLUMNS[] = {
    { "board_items", "board_id", "ALTER TABLE board_items ADD COLUMN board_id INTEGER NOT NULL DEFAULT 1",
        "failed to add board_id column to board_items" },
    { "user_session", "auto_image_scaling",
        "ALTER TABLE user_session ADD COLUMN auto_image_scaling INTEGER NOT NULL DEFAULT 1",
        "failed to add auto_image_scaling column to user_session" },
    { "user_session", "import_gap", "ALTER TABLE user_session ADD COLUMN import_gap REAL NOT NULL DEFAULT 24.0",
        "failed to add import_gap column to user_session" },
    { "user_session", "import_target_canvas_area",
        "ALTER TABLE user_session ADD COLUMN import_target_canvas_area REAL NOT NULL DEFAULT 90000.0",
        "failed to add import_target_canvas_area column to user_session" },
    { "user_session", "canvas_background",
        "ALTER TABLE user_session ADD COLUMN canvas_background TEXT NOT NULL DEFAULT 'none'",
        "failed to add canvas_background column to user_session" },
    { "user_session", "semantic_search_enabled",
        "ALTER TABLE user_session ADD COLUMN semantic_search_enabled INTEGER NOT NULL DEFAULT 1",
        "failed to add semantic_search_enabled column to user_session" },
    { "user_session", "canvas_image_mode",
        "ALTER TABLE user_session ADD COLUMN canvas_image_mode TEXT NOT NULL DEFAULT 'downscale'",
        "failed to add canvas_image_mode column" },
    { "user_session", "canvas_image_max_side",
        "ALTER TABLE user_session ADD COLUMN canvas_image_max_side INTEGER NOT NULL DEFAULT 2000",
        "failed to add canvas_image_max_side column" },
    { "user_session", "rotation_snap_degrees",
        "ALTER TABLE user_session ADD COLUMN rotation_snap_degrees REAL NOT NULL DEFAULT 15.0",
        "failed to add rotation_snap_degrees column to user_session" },
    { "user_session", "default_textbox_background",
        "ALTER TABLE user_session ADD COLUMN default_textbox_background INTEGER NOT NULL DEFAULT 0",
        "failed to add default_textbox_background column to user_session" },
    { "user_session", "sidebar_open", "ALTER TABLE user_session ADD COLUMN sidebar_open INTEGER NOT NULL DEFAULT 0",
        "failed to add sidebar_open column to user_session" },
    { "user_session", "sidebar_tab",
        "ALTER TABLE user_session ADD COLUMN sidebar_tab TEXT NOT NULL DEFAULT 'settings'",
        "failed to add sidebar_tab column to user_session" },
    { "user_session", "active_board_id",
        "ALTER TABLE user_session ADD COLUMN active_board_id INTEGER NOT NULL DEFAULT 1",
        "failed to add active_board_id column to user_session" },
    { "user_session", "session_payload", "ALTER TABLE user_session ADD COLUMN session_payload TEXT",
        "failed to add session_payload column to user_session" },
    { "canvas_annotations", "text_size",
        "ALTER TABLE canvas_annotations ADD COLUMN text_size TEXT NOT NULL DEFAULT 'm'",
        "failed to add text_size column to canvas_annotations" },
    { "canvas_annotations", "stroke_width",
        "ALTER TABLE canvas_annotations ADD COLUMN stroke_width TEXT NOT NULL DEFAULT 'm'",
        "failed to add stroke_width column to canvas_annotations" },
    { "canvas_annotations", "color", "ALTER TABLE canvas_annotations ADD COLUMN color TEXT NOT NULL DEFAULT 'default'",
        "failed to add color column to canvas_annotations" },
    { "canvas_annotations", "background_enabled",
        "ALTER TABLE canvas_annotations ADD COLUMN background_enabled INTEGER NOT NULL DEFAULT 0",
        "failed to add background_enabled column to canvas_annotations" },
    { "canvas_annotations", "board_id", "ALTER TABLE canvas_annotations ADD COLUMN board_id INTEGER NOT NULL DEFAULT 1",
        "failed to add board_id column to canvas_annotations" },
};

Result<void> add_column(Connection& connection, AddedColumn const& added) {
    if (TRY(has_column(connection, added.table, added.column))) return {};
    return context(connection.execute_batch(added.statement), added.failure);
}

Result<int64_t> single_count(Connection& connection, std::string_view sql) {
    auto statement = TRY(connection.prepare(sql));
    if (!TRY(statement.step())) return fail("query returned no rows");
    return statement.int64(0);
}

constexpr char const* DEFAULT_BOARD_WITH_ID_1
    = "INSERT INTO boards ( id, name, archived, camera_pan_x, camera_pan_y, camera_zoom, canvas_background ) VALUES "
      "(1, 'My Board', 0, 0.0, 0.0, 1.0, 'none')";
constexpr char const* DEFAULT_BOARD_WITH_NEW_ID
    = "INSERT INTO boards ( name, archived, camera_pan_x, camera_pan_y, camera_zoom, canvas_background ) VALUES "
      "('My Board', 0, 0.0, 0.0, 1.0, 'none')";

// A library without a live board gets "My Board". It takes id 1, where older
// layouts expect their only board; when an archived row already holds id 1
// the board gets the next free id, so the library still opens.
Result<void> ensure_live_board(Connection& connection) {
    int64_t live = TRY(context(single_count(connection, "SELECT COUNT(*) FROM boards WHERE archived = 0"),
        "failed to count boards"));
    if (live > 0) return {};
    int64_t taken = TRY(context(single_count(connection, "SELECT COUNT(*) FROM boards WHERE id = 1"),
        "failed to count boards"));
    return context(connection.execute_batch(taken > 0 ? DEFAULT_BOARD_WITH_NEW_ID : DEFAULT_BOARD_WITH_ID_1),
        "failed to create default board");
}

Result<void> insert_stack_item(Connection& connection, int64_t board_id, StackItemKind kind, int64_t item_id,
    int64_t index) {
    auto insert = [&]() -> Result<void> {
        auto statement = TRY(connection.prepare(
            "INSERT INTO canvas_stack_items ( board_id, item_kind, item_id, stack_index ) VALUES (?1, ?2, ?3, ?4)"));
        TRY(statement.bind_all(board_id, to_text(kind), item_id, index));
        return statement.run();
    };
    return context(insert(), "failed to migrate canvas stack item");
}

// The ids a one-column query answers, its three phases worded with `query`
// ("failed to prepare|read {query} query") and `collected` ("failed to collect {collected}").
Result<std::vector<int64_t>> query_ids(Connection& connection, std::string_view sql, std::optional<int64_t> board_id,
    std::string_view query, std::string_view collected) {
    auto statement = TRY(context(connection.prepare(sql), fmt::format("failed to prepare {} query", query)));
    if (board_id) TRY(context(statement.bind(1, *board_id), fmt::format("failed to read {} query", query)));
    return collect_rows(statement, fmt::format("failed to read {} query", query),
        fmt::format("failed to collect {}", collected), [](Statement const& row) { return row.int64(0); });
}

// The texts a one-column query answers for one table name.
Result<std::vector<std::string>> schema_texts(Connection& connection, std::string_view sql, std::string_view table) {
    auto statement = TRY(connection.prepare(sql));
    TRY(statement.bind(1, table));
    return collect_rows(statement, "failed to read table schema", "failed to collect table schema",
        [](Statement const& row) { return row.text(0); });
}

constexpr std::string_view ANNOTATIONS = "canvas_annotations";
// The name the sequenced table is built under, beside the table it replaces.
constexpr std::string_view SEQUENCED_ANNOTATIONS = "canvas_annotations_sequenced";

// The definition of the current layout's annotation table under the name it
// is built under, and the columns it copies.
struct SequencedTable {
    std::string definition;
    std::vector<std::string> columns;
};

Result<SequencedTable> sequenced_table() {
    auto schema = TRY(open_connection(":memory:"));
    TRY(schema.execute_batch(SCHEMA_BATCH));
    TRY(schema.execute_batch(fmt::format("ALTER TABLE {} RENAME TO {}", ANNOTATIONS, SEQUENCED_ANNOTATIONS)));
    auto definitions = TRY(schema_texts(schema, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1",
        SEQUENCED_ANNOTATIONS));
    if (definitions.size() != 1) return fail(fmt::format("no table {} in the layout", ANNOTATIONS));
    auto columns = TRY(schema_texts(schema, "SELECT name FROM pragma_table_info(?1)", SEQUENCED_ANNOTATIONS));
    return SequencedTable { std::move(definitions.front()), std::move(columns) };
}

bool mentions_autoincrement(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text.find("AUTOINCREMENT") != std::string::npos;
}

// Whether there is an annotation table whose ids are plain row ids.
Result<bool> needs_sequence(Connection& connection) {
    auto stored = TRY(schema_texts(connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1",
        ANNOTATIONS));
    return !stored.empty() && !std::ranges::any_of(stored, mentions_autoincrement);
}

// A column the library does not know would not survive the copy: such a
// table, extended by someone else, is left as it is.
Result<void> refuse_unknown_columns(Connection& connection, SequencedTable const& sequenced) {
    auto stored = TRY(schema_texts(connection, "SELECT name FROM pragma_table_info(?1)", ANNOTATIONS));
    for (auto const& column : stored)
        if (std::ranges::find(sequenced.columns, column) == sequenced.columns.end())
            return fail(fmt::format("its column {} is not one of the library's", column));
    return {};
}

// Every broken reference that another table holds, one text each. The
// annotation rows themselves are copied as they are: one whose board is
// missing stays, though the new table's reference to boards now notes it.
Result<std::vector<std::string>> broken_references(Connection& connection) {
    auto statement = TRY(connection.prepare(
        "SELECT \"table\", rowid, parent FROM pragma_foreign_key_check WHERE \"table\" != 'canvas_annotations'"));
    auto found = TRY(collect_rows(statement, "failed to check references", "failed to check references",
        [](Statement const& row) -> Result<std::string> {
            return fmt::format("{} row {} names a missing {} row", TRY(row.text(0)),
                row.is_null(1) ? std::string("?") : std::to_string(TRY(row.int64(1))), TRY(row.text(2)));
        }));
    std::ranges::sort(found);
    return found;
}

// Makes the sequenced table and puts it in the old one's place in one
// transaction, in the order that keeps other objects as they are: the new
// table under another name, the rows copied, the old table dropped, the new
// one renamed. The rename runs in the legacy mode, which leaves the text of
// every other trigger, view and reference alone, so whatever named the table
// names it still. Every row keeps its id, the table's own indexes and
// triggers are made again, and the sequence starts above every id known to
// have been given, draw-order rows of deleted annotations included.
Result<void> replace_annotations_table(Connection& connection, SequencedTable const& sequenced) {
    std::string columns;
    for (auto const& column : sequenced.columns) columns += (columns.empty() ? "" : ", ") + column;
    auto transaction = TRY(WriteTransaction::begin(connection, "failed to start annotation table rebuild"));
    // Another window's open may have rebuilt it while this one waited.
    if (!TRY(needs_sequence(connection))) return {};
    TRY(refuse_unknown_columns(connection, sequenced));
    // The table's own indexes and triggers go with it when it is dropped.
    auto companions = TRY(schema_texts(connection,
        "SELECT sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND tbl_name = ?1 AND sql IS NOT NULL",
        ANNOTATIONS));
    auto const broken_before = TRY(broken_references(connection));
    TRY(connection.execute_batch(sequenced.definition));
    TRY(connection.execute_batch(fmt::format(
        "INSERT INTO {0} ( {1} ) SELECT {1} FROM {2}", SEQUENCED_ANNOTATIONS, columns, ANNOTATIONS)));
    TRY(connection.execute_batch(fmt::format("DROP TABLE {}", ANNOTATIONS)));
    TRY(connection.execute_batch("PRAGMA legacy_alter_table = ON"));
    auto renamed
        = connection.execute_batch(fmt::format("ALTER TABLE {} RENAME TO {}", SEQUENCED_ANNOTATIONS, ANNOTATIONS));
    TRY(connection.execute_batch("PRAGMA legacy_alter_table = OFF"));
    TRY(renamed);
    for (auto const& companion : companions) TRY(connection.execute_batch(companion));
    TRY(connection.execute_batch(
        "DELETE FROM sqlite_sequence WHERE name = 'canvas_annotations'; "
        "INSERT INTO sqlite_sequence ( name, seq ) SELECT 'canvas_annotations', MAX(id) FROM ( SELECT id FROM "
        "canvas_annotations UNION ALL SELECT item_id FROM canvas_stack_items WHERE item_kind = 'annotation' "
        "UNION ALL SELECT 0 )"));
    // References that dangled before are kept as they were; the rebuild adds none.
    for (auto const& broken : TRY(broken_references(connection)))
        if (!std::ranges::binary_search(broken_before, broken))
            return fail(fmt::format("the rebuild would leave {}", broken));
    return transaction.commit("failed to commit annotation table rebuild");
}

}  // namespace

Result<void> sequence_annotation_ids(Connection& connection) {
    constexpr std::string_view ERROR = "failed to rebuild canvas_annotations table";
    if (!TRY(context(needs_sequence(connection), ERROR))) return {};
    auto sequenced = TRY(context(sequenced_table(), ERROR));
    // Dropping the old table would otherwise delete its rows one by one
    // against every reference to them. The check cannot change inside a
    // transaction, so it is off around it, and the references are compared
    // before the commit instead.
    TRY(context(connection.execute_batch("PRAGMA foreign_keys = OFF"), ERROR));
    auto replaced = replace_annotations_table(connection, sequenced);
    auto checked = connection.execute_batch("PRAGMA foreign_keys = ON");
    TRY(context(replaced, ERROR));
    return context(checked, ERROR);
}

Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column) {
    auto statement = TRY(
        context(connection.prepare(fmt::format("PRAGMA table_info({})", table)), fmt::format("failed to inspect {} schema", table)));
    auto names = TRY(collect_rows(statement, fmt::format("failed to read {} schema", table),
        fmt::format("failed to collect {} schema", table), [](Statement const& row) { return row.text(1); }));
    return std::find(names.begin(), names.end(), column) != names.end();
}

Result<void> migrate_session_payload(Connection& connection) {
    auto query = TRY(context(connection.prepare(USER_SESSION_QUERY), "failed to prepare user-session payload backfill"));
    if (!TRY(context(query.step(), "failed to backfill user session payload"))) return {};
    if (payload_text(query, 9)) return {};
    // Only the settings and sidebar state are read; the board does not matter here.
    SessionSnapshot snapshot
        = TRY(context(session_from_legacy_row(query, 1, BoardViewport {}), "failed to backfill user session payload"));
    std::string payload
        = TRY(context(session_payload(snapshot).serialize(), "failed to encode user session payload backfill"));
    auto save = [&]() -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE user_session SET session_payload = ?1 WHERE id = 1"));
        TRY(update.bind(1, std::string_view(payload)));
        return update.run();
    };
    return context(save(), "failed to save user session payload backfill");
}

Result<void> backfill_canvas_stack(Connection& connection) {
    int64_t existing = TRY(context(single_count(connection, "SELECT COUNT(*) FROM canvas_stack_items"),
        "failed to inspect canvas stack items"));
    if (existing > 0) return {};
    auto boards = TRY(query_ids(connection, "SELECT id FROM boards WHERE archived = 0 ORDER BY id ASC", std::nullopt,
        "board", "boards"));
    for (int64_t board_id : boards) {
        auto placements = TRY(query_ids(connection,
            "SELECT id FROM board_items WHERE board_id = ?1 AND archived = 0 ORDER BY z_index ASC, id ASC", board_id,
            "stack placement", "stack placements"));
        auto annotations = TRY(query_ids(connection,
            "SELECT id FROM canvas_annotations WHERE board_id = ?1 AND archived = 0 ORDER BY id ASC", board_id,
            "stack annotation", "stack annotations"));
        // Images lie below every annotation of their board.
        int64_t index = 0;
        for (int64_t id : placements) TRY(insert_stack_item(connection, board_id, StackItemKind::Placement, id, index++));
        for (int64_t id : annotations) TRY(insert_stack_item(connection, board_id, StackItemKind::Annotation, id, index++));
    }
    return {};
}

Result<void> migrate_default_board_viewport(Connection& connection) {
    struct Legacy {
        double pan_x { 0 }, pan_y { 0 }, zoom { 1 };
        std::string background;
    };
    auto read = [&]() -> Result<Legacy> {
        auto query = TRY(connection.prepare(
            "SELECT camera_pan_x, camera_pan_y, camera_zoom, canvas_background FROM user_session WHERE id = 1"));
        if (!TRY(query.step())) return fail("no session row");
        Legacy legacy;
        legacy.pan_x = TRY(query.real64(0));
        legacy.pan_y = TRY(query.real64(1));
        legacy.zoom = TRY(query.real64(2));
        legacy.background = TRY(query.text(3));
        // A camera that is not finite is as unreadable as a missing one.
        if (!std::isfinite(legacy.pan_x) || !std::isfinite(legacy.pan_y) || !std::isfinite(legacy.zoom))
            return fail("camera is not finite");
        return legacy;
    };
    auto legacy = read();
    if (!legacy) return {};
    auto copy = [&]() -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE boards SET camera_pan_x = ?1, camera_pan_y = ?2, camera_zoom = ?3, "
                                             "canvas_background = ?4 WHERE id = 1 AND name = 'My Board'"));
        TRY(update.bind_all(legacy->pan_x, legacy->pan_y, legacy->zoom, std::string_view(legacy->background)));
        return update.run();
    };
    return context(copy(), "failed to migrate default board viewport");
}

bool added_by_migration(std::string_view table, std::string_view column) {
    auto matches = [&](AddedColumn const& added) { return added.table == table && added.column == column; };
    return std::ranges::any_of(EARLY_COLUMNS, matches) || std::ranges::any_of(LATER_COLUMNS, matches);
}

Result<std::vector<std::string>> migrate(Connection& connection, bool boards_existed) {
    for (auto const& added : EARLY_COLUMNS) TRY(add_column(connection, added));
    TRY(ensure_live_board(connection));
    for (auto const& added : LATER_COLUMNS) {
        TRY(add_column(connection, added));
        if (added.column == "session_payload") TRY(migrate_session_payload(connection));
    }
    TRY(backfill_canvas_stack(connection));
    if (!boards_existed) TRY(migrate_default_board_viewport(connection));
    std::vector<std::string> notes;
    // Sequenced ids only strengthen the library: a table that cannot be
    // rebuilt now (a full disk, a row or column it would not keep) is left
    // as it was and works as before, and the next open tries again.
    if (auto sequenced = sequence_annotation_ids(connection); !sequenced)
        notes.push_back(fmt::format("{}: {}", ANNOTATION_IDS_NOT_SEQUENCED, sequenced.error()));
    return notes;
}

}  // namespace db
