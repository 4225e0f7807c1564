/*
 * Builds SQLite library files in earlier layouts or with awkward rows, lets the storage layer open
 * them, and checks what its migrations did to schema and data. Most cases follow one path: write
 * or alter library.db with raw SQL, call the open, then read the same file through a separate
 * connection, so results are judged on stored rows rather than on the storage object's own view.
 * Several tests open the same folder twice, because a migration step must finish what an earlier
 * open left undone and must leave finished work alone. Each test works in its own temporary
 * folder, so no state passes between tests or between the cases of a table.
 */
#include "board_test_fixture.h"

#include "storage/schema.h"
#include "test_support/full_disk.h"

#include <optional>
#include <set>

namespace {

using test_support::connect;
using test_support::exec;
using test_support::query_text;

// A library folder whose database was written by an earlier layout.
void write_library(std::filesystem::path const& root, std::string_view sql) {
    // The file must be named library.db directly under the root, since that is the database a
    // later open of the same folder migrates. The SQL may hold several statements and runs before
    // any storage code has touched the file.
    std::filesystem::create_directories(root);
    auto connection = connect(root / "library.db");
    exec(connection, sql);
}

// Returns names in the table's own column order. A failed prepare, a failed step or a table that
// does not exist gives an empty or shortened list, not an error. The table name is pasted into the
// SQL text, so pass only plain literals.
std::vector<std::string> columns_of(db::Connection& connection, std::string_view table) {
    auto statement = connection.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
    std::vector<std::string> names;
    while (statement && statement->step().value_or(false)) names.push_back(statement->text(0).value_or("?"));
    return names;
}

// The draw order of a board, bottom to top, as "kind id@index" entries.
std::string stack_of(db::Connection& connection, int64_t board_id) {
    // The inner query sorts before the outer one joins, so the text lists entries from the lowest
    // stack_index up. A board without draw-order rows makes group_concat yield SQL NULL, which
    // query_text hands back as the text "NULL"; the archived board in the backfill test relies on
    // that.
    return query_text(connection,
        fmt::format("SELECT group_concat(item_kind || ' ' || item_id || '@' || stack_index, ', ') FROM (SELECT * "
                    "FROM canvas_stack_items WHERE board_id = {} ORDER BY stack_index)",
            board_id));
}

// This layout has no boards table, no board_id, no archived column on assets or placements, and no
// draw-order table. Placements 11 and 12 share z_index 1 while 10, the lowest id, has z_index 2,
// so neither id order nor insertion order alone can produce the expected stack. The camera numbers
// are exact in binary floating point, which lets the test compare them with ==.
constexpr char const* BEFORE_BOARDS = R"sql(
CREATE TABLE assets (id INTEGER PRIMARY KEY, original_path TEXT NOT NULL UNIQUE, filename TEXT NOT NULL,
    mime_type TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, file_size INTEGER NOT NULL,
    imported_at INTEGER NOT NULL);
CREATE TABLE board_items (id INTEGER PRIMARY KEY, asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    x REAL NOT NULL, y REAL NOT NULL, scale REAL NOT NULL, rotation REAL NOT NULL, z_index INTEGER NOT NULL);
CREATE TABLE user_session (id INTEGER PRIMARY KEY CHECK (id = 1), camera_pan_x REAL NOT NULL,
    camera_pan_y REAL NOT NULL, camera_zoom REAL NOT NULL, canvas_background TEXT NOT NULL DEFAULT 'none');
CREATE TABLE canvas_annotations (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, start_x REAL NOT NULL,
    start_y REAL NOT NULL, end_x REAL NOT NULL, end_y REAL NOT NULL, text TEXT NOT NULL DEFAULT '',
    archived INTEGER NOT NULL DEFAULT 0);
INSERT INTO assets VALUES (1, '/lib/originals/a.png', 'a.png', 'image/png', 100, 50, 999, 1700000000);
INSERT INTO assets VALUES (2, '/lib/originals/b.jpg', 'b.jpg', 'image/jpeg', 30, 40, 555, 1700000001);
INSERT INTO board_items VALUES (10, 1, 0, 0, 1, 0, 2), (11, 2, 5, 5, 0.5, 0, 1), (12, 1, -5, 9, 2, 0.3, 1);
INSERT INTO canvas_annotations (id, kind, start_x, start_y, end_x, end_y, text) VALUES (3, 'textbox', 0, 0, 9, 9, 'hi');
INSERT INTO user_session VALUES (1, 12.5, -4, 2.5, 'grid');
)sql";

// Covers the longest upgrade path: one open has to create the first board, attach the old rows to
// it, add the absent columns and tables, and fill both the draw order and the session payload.
TEST(Migrations, ALibraryFromBeforeBoardsKeepsEverythingOnItsFirstBoard) {
    test_support::TempDir temp;
    write_library(temp.path(), BEFORE_BOARDS);
    Storage storage = test_support::open_library(temp.path());
    auto sql = connect(storage.database_path);

    EXPECT_EQ(query_text(sql, "SELECT group_concat(id || ' ' || name || ' ' || archived) FROM boards"), "1 My Board 0");
    EXPECT_EQ(query_text(sql, "SELECT group_concat(id || ':' || board_id || ':' || archived) FROM board_items"),
        "10:1:0,11:1:0,12:1:0");
    EXPECT_EQ(query_text(sql, "SELECT group_concat(archived) FROM assets"), "0,0");
    // The columns are joined without separators, so "1mmdefault0" reads as board 1, text size m,
    // stroke width m, color default, background off. The old row had none of these columns, so
    // each value is a default given by the migration.
    EXPECT_EQ(query_text(sql, "SELECT board_id || text_size || stroke_width || color || background_enabled FROM "
                              "canvas_annotations"),
        "1mmdefault0");
    // Placements sort by z_index and then by id: 11 and 12 tie at 1 and go by id, 10 follows with
    // 2. The annotation comes after the last placement, at index 3.
    EXPECT_EQ(stack_of(sql, 1), "placement 11@0, placement 12@1, placement 10@2, annotation 3@3");

    // The camera lived in the session row of the old layout and is now read from the board. The
    // pair holds the board id first and its viewport second, so this checks both the choice of
    // active board and the copied 12.5, -4, 2.5 and grid.
    auto viewport = storage.load_active_board_viewport();
    ASSERT_TRUE(viewport) << viewport.error();
    EXPECT_EQ(viewport->first, 1);
    EXPECT_EQ(viewport->second, (BoardViewport { 12.5f, -4.0f, 2.5f, CanvasBackground::Grid }));

    // The session row gets the current columns at their defaults and a payload.
    auto payload = session_payload(SessionSnapshot {}).serialize();
    ASSERT_TRUE(payload);
    // The old session row differs from a default snapshot only in its camera and background, and
    // the payload carries neither, so the stored text must equal the serialized defaults exactly.
    EXPECT_EQ(query_text(sql, "SELECT session_payload FROM user_session"), *payload);
    EXPECT_EQ(query_text(sql, "SELECT active_board_id || sidebar_tab || canvas_image_mode FROM user_session"),
        "1settingsdownscale");

    // Every column of the current layout is there.
    test_support::TempDir fresh_root;
    Storage fresh = test_support::open_library(fresh_root.path());
    auto fresh_sql = connect(fresh.database_path);
    for (char const* table : { "assets", "boards", "board_items", "user_session", "canvas_annotations",
             "canvas_stack_items", "asset_embeddings" }) {
        auto expected = columns_of(fresh_sql, table);
        auto migrated = columns_of(sql, table);
        // Compared as sets because ALTER TABLE appends new columns at the end, so a migrated table
        // can hold the same columns in another order than a fresh one. Code that reads these
        // tables must therefore name its columns instead of relying on position.
        EXPECT_EQ(std::set(migrated.begin(), migrated.end()), std::set(expected.begin(), expected.end())) << table;
    }
}

// The first open only supplies the current schema and board 1. The rows are then inserted
// directly, which leaves canvas_stack_items empty, and that emptiness is what makes the second
// open run the backfill.
TEST(Migrations, DrawOrderBackfillPutsImagesBelowAnnotationsPerBoard) {
    test_support::TempDir temp;
    Storage storage = test_support::open_library(temp.path());
    {
        auto sql = connect(storage.database_path);
        // Board 1 gets its placements in the order 7, 9, 8 with z_index 3, 1, 1, and its
        // annotations as 4 before 2, so insertion order gives a wrong answer. Placement 10 and
        // annotation 5 are archived and must be left out, and board 3 is itself archived although
        // its own items are live.
        exec(sql, R"sql(
            INSERT INTO boards (id, name, archived) VALUES (2, 'second', 0), (3, 'gone', 1);
            INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at)
                VALUES (1, '/a', 'a', 'image/png', 1, 1, 1, 0), (2, '/b', 'b', 'image/png', 1, 1, 1, 0);
            INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index, archived) VALUES
                (7, 1, 1, 0, 0, 1, 0, 3, 0), (9, 1, 1, 0, 0, 1, 0, 1, 0), (8, 1, 2, 0, 0, 1, 0, 1, 0),
                (10, 1, 1, 0, 0, 1, 0, 0, 1), (20, 2, 1, 0, 0, 1, 0, 0, 0), (30, 3, 1, 0, 0, 1, 0, 0, 0);
            INSERT INTO canvas_annotations (id, board_id, kind, start_x, start_y, end_x, end_y, archived) VALUES
                (4, 1, 'line', 0, 0, 1, 1, 0), (2, 1, 'arrow', 0, 0, 1, 1, 0), (5, 1, 'line', 0, 0, 1, 1, 1),
                (21, 2, 'textbox', 0, 0, 1, 1, 0), (31, 3, 'line', 0, 0, 1, 1, 0);
        )sql");
        // Any archived placement's asset being archived does not matter here.
        exec(sql, "UPDATE assets SET archived = 1 WHERE id = 2");
    }
    test_support::open_library(temp.path());
    auto sql = connect(storage.database_path);
    // Indexes run on across the two kinds: placements 8 and 9 tie on z_index 1 and go by id, 7
    // follows with 3, then annotations 2 and 4 by id take 3 and 4. Placement 8 stays in although
    // its asset 2 is archived. Each board starts again at 0, as board 2 shows.
    EXPECT_EQ(stack_of(sql, 1), "placement 8@0, placement 9@1, placement 7@2, annotation 2@3, annotation 4@4");
    EXPECT_EQ(stack_of(sql, 2), "placement 20@0, annotation 21@1");
    EXPECT_EQ(stack_of(sql, 3), "NULL");

    // A table that already has rows is left alone, even when items are missing from it.
    exec(sql, "INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) VALUES "
              "(40, 2, 1, 0, 0, 1, 0, 0)");
    // Board 2 now has the live placement 40 without a draw-order row. The backfill looks at
    // whether the table has rows at all, not at whether each item is covered, so 40 stays out of
    // the stack.
    test_support::open_library(temp.path());
    EXPECT_EQ(stack_of(sql, 2), "placement 20@0, annotation 21@1");
}

TEST(Migrations, SessionPayloadIsBuiltFromTheColumnsOnlyWhenBlank) {
    // The expected text shows out-of-range columns being pulled to their limits: a target area of
    // 0 becomes 1.0, a maximum side of 0 becomes 1 and a snap of -5 becomes 0.0, while the gap of
    // 31.5 passes unchanged. Key order and number format matter, because the comparison is on the
    // whole string. Recent searches have no column to come from, so the list is empty.
    constexpr char const* built
        = R"({"version":1,"workspace_settings":{"auto_image_scaling":false,"import_gap":31.5,)"
          R"("import_target_canvas_area":1.0,"canvas_image_max_side":1,"semantic_search_enabled":false,)"
          R"("rotation_snap_degrees":0.0,"default_textbox_background":true},"sidebar":{"open":true,"tab":"boards"},)"
          R"("recent_searches":[]})";
    // The stored member is an SQL literal pasted into the INSERT, quotes included, so NULL and the
    // empty string are distinct cases. Spaces and a newline count as blank too. Any other text is
    // kept as it stands, even when it is not JSON, so existing data is not overwritten.
    struct Case {
        char const* stored;
        std::string expected;
    } const cases[] = {
        { "NULL", built },
        { "''", built },
        { "'  \n '", built },
        { "'not json at all'", "not json at all" },
        { "'{}'", "{}" },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        Storage storage = test_support::open_library(temp.path());
        auto sql = connect(storage.database_path);
        exec(sql, fmt::format("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, "
                              "auto_image_scaling, import_gap, import_target_canvas_area, semantic_search_enabled, "
                              "canvas_image_max_side, rotation_snap_degrees, default_textbox_background, "
                              "sidebar_open, sidebar_tab, session_payload) VALUES (1, 0, 0, 1, 0, 31.5, 0, 0, 0, -5, "
                              "1, 1, 'boards', {})",
                      c.stored));
        // The first open had already migrated an empty session table; this one is the first to see
        // the row and decide whether its payload is blank.
        test_support::open_library(temp.path());
        EXPECT_EQ(query_text(sql, "SELECT session_payload FROM user_session"), c.expected) << c.stored;
    }
}

// Pins the order and the independence of the steps: boards and new columns come before the session
// payload, and the draw order comes after it. A failure in the middle keeps what was already done,
// so each step has to recognise its own finished work on the next open.
TEST(Migrations, AFailedBackfillLeavesEarlierStepsAndTheNextOpenCompletes) {
    test_support::TempDir temp;
    write_library(temp.path(), BEFORE_BOARDS);
    {
        auto sql = connect(temp.path() / "library.db");
        // The old layout lacks this column, so it is added by hand and the migration finds it
        // present. SQLite keeps 'on' as text in an INTEGER column because it does not convert to a
        // number, and reading it back as a setting is what makes the payload step fail.
        exec(sql, "ALTER TABLE user_session ADD COLUMN auto_image_scaling INTEGER NOT NULL DEFAULT 1");
        exec(sql, "UPDATE user_session SET auto_image_scaling = 'on'");
    }
    auto failed = Storage::open(temp.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to backfill user session payload: ")) << failed.error();

    auto sql = connect(temp.path() / "library.db");
    EXPECT_EQ(query_text(sql, "SELECT name FROM boards WHERE id = 1"), "My Board");
    EXPECT_EQ(query_text(sql, "SELECT COUNT(*) FROM pragma_table_info('user_session') WHERE name = 'session_payload'"),
        "1");
    // Zero rows show that the draw-order table exists by now but its backfill, which comes after
    // the payload step, was not reached.
    EXPECT_EQ(query_text(sql, "SELECT COUNT(*) FROM canvas_stack_items"), "0");

    // Only the unreadable value is mended. The next open must then build the payload from it and
    // go on to the draw order that the first open left empty.
    exec(sql, "UPDATE user_session SET auto_image_scaling = 0");
    auto reopened = Storage::open(temp.path());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(stack_of(sql, 1), "placement 11@0, placement 12@1, placement 10@2, annotation 3@3");
    EXPECT_NE(query_text(sql, "SELECT session_payload FROM user_session").find(R"("auto_image_scaling":false)"),
        std::string::npos);
    // The boards table existed on the second open, so the camera was never copied.
    EXPECT_EQ(query_text(sql, "SELECT camera_zoom FROM boards WHERE id = 1"), "1");
}

// Board 1 used to be required free for the default board, so a library whose
// only board with id 1 was archived could never be opened again.
TEST(Migrations, ALibraryWithoutLiveBoardsGetsMyBoard) {
    // Each case lists board rows as id, name and archived flag, then the one live board expected
    // afterwards. With ids 2 and 3 archived, the new board takes the free id 1; with 1 and 2
    // archived it takes 3. When any live board exists, nothing is added, even if board 1 is
    // archived.
    struct Case {
        char const* boards;
        char const* live_after;
    } const cases[] = {
        { "(2, 'a', 1), (3, 'b', 1)", "1 My Board" },
        { "(1, 'first', 1), (2, 'a', 1)", "3 My Board" },
        { "(1, 'first', 1), (7, 'kept', 0)", "7 kept" },
        { "(5, 'only', 0)", "5 only" },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        write_library(temp.path(), fmt::format("CREATE TABLE boards (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                                               "archived INTEGER NOT NULL DEFAULT 0, camera_pan_x REAL NOT NULL "
                                               "DEFAULT 0.0, camera_pan_y REAL NOT NULL DEFAULT 0.0, camera_zoom REAL "
                                               "NOT NULL DEFAULT 1.0, canvas_background TEXT NOT NULL DEFAULT "
                                               "'none'); INSERT INTO boards (id, name, archived) VALUES {};",
                                       c.boards));
        auto storage = Storage::open(temp.path());
        ASSERT_TRUE(storage) << c.boards << ": " << storage.error();
        auto boards = storage->list_boards();
        ASSERT_TRUE(boards) << boards.error();
        ASSERT_EQ(boards->size(), 1u) << c.boards;
        EXPECT_EQ(fmt::format("{} {}", boards->front().id, boards->front().name), c.live_after);
        auto active = storage->load_active_board_viewport();
        ASSERT_TRUE(active) << active.error();
        // These libraries start with no session table, so no active board was recorded. The active
        // board must still come out as the single live one, whatever its id.
        EXPECT_EQ(active->first, boards->front().id);
    }
}

TEST(Migrations, LegacyCameraIsCopiedOnlyWhenReadableAndFinite) {
    // The camera is copied as a whole or not at all: one bad field leaves all four board columns
    // at their defaults. SQLite reads 9e999 as infinity, keeps 'left' as text in a REAL column and
    // keeps x'00' as a blob in a TEXT column. In the last case the three numbers are fine, yet
    // they are dropped with the background. The background name itself is not checked, so 'Dots'
    // is copied with its capital.
    struct Case {
        char const* session;
        char const* board_after;
    } const cases[] = {
        { "(1, 12.5, -4, 2.5, 'grid')", "12.5,-4.0,2.5,grid" },
        { "(1, 1, 2, 3, 'Dots')", "1.0,2.0,3.0,Dots" },
        { "(1, 9e999, 0, 1, 'grid')", "0.0,0.0,1.0,none" },
        { "(1, 0, 0, -9e999, 'grid')", "0.0,0.0,1.0,none" },
        { "(1, 'left', 0, 1, 'grid')", "0.0,0.0,1.0,none" },
        { "(1, 1, 2, 3, x'00')", "0.0,0.0,1.0,none" },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        write_library(temp.path(),
            fmt::format("CREATE TABLE user_session (id INTEGER PRIMARY KEY CHECK (id = 1), camera_pan_x REAL NOT "
                        "NULL, camera_pan_y REAL NOT NULL, camera_zoom REAL NOT NULL, canvas_background TEXT NOT NULL "
                        "DEFAULT 'none'); INSERT INTO user_session VALUES {};",
                c.session));
        auto storage = Storage::open(temp.path());
        ASSERT_TRUE(storage) << c.session << ": " << storage.error();
        auto sql = connect(storage->database_path);
        // Joining with || turns each REAL into text with a decimal point, which is why whole
        // numbers are expected as 1.0 or -4.0.
        EXPECT_EQ(query_text(sql, "SELECT camera_pan_x || ',' || camera_pan_y || ',' || camera_zoom || ',' || "
                                  "canvas_background FROM boards WHERE id = 1"),
            c.board_after)
            << c.session;
    }
}

// SQLite compares column names without regard to case, while has_column compares them exactly. The
// migration therefore finds no "archived" column, tries to add it, and SQLite refuses it as a
// duplicate of "Archived". The open has to report that error with its step named.
TEST(Migrations, AColumnSpelledInAnotherCaseFailsTheOpen) {
    test_support::TempDir temp;
    write_library(temp.path(), "CREATE TABLE board_items (id INTEGER PRIMARY KEY, asset_id INTEGER NOT NULL, x REAL NOT "
                               "NULL, y REAL NOT NULL, scale REAL NOT NULL, rotation REAL NOT NULL, z_index INTEGER "
                               "NOT NULL, Archived INTEGER NOT NULL DEFAULT 0)");
    auto storage = Storage::open(temp.path());
    ASSERT_FALSE(storage);
    EXPECT_TRUE(storage.error().starts_with("failed to add archived column to board_items: ")) << storage.error();

    auto sql = connect(temp.path() / "library.db");
    // Each value_or fallback is the opposite of the expected answer, so a failed lookup fails the
    // check instead of passing as a result. A table that does not exist counts as a plain "no",
    // not as an error.
    EXPECT_EQ(db::has_column(sql, "board_items", "Archived").value_or(false), true);
    EXPECT_EQ(db::has_column(sql, "board_items", "archived").value_or(true), false);
    EXPECT_EQ(db::has_column(sql, "no_such_table", "id").value_or(true), false);
}

// Annotation ids of the layout before they were sequenced: a plain row id,
// so the id of a deleted newest annotation was given again. Annotation 11
// was deleted with its board and left its draw-order row; annotation 8 names
// a board that is not there.
constexpr char const* PLAIN_ANNOTATION_IDS = R"sql(
PRAGMA foreign_keys = OFF;
CREATE TABLE boards (id INTEGER PRIMARY KEY, name TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0,
    camera_pan_x REAL NOT NULL DEFAULT 0.0, camera_pan_y REAL NOT NULL DEFAULT 0.0,
    camera_zoom REAL NOT NULL DEFAULT 1.0, canvas_background TEXT NOT NULL DEFAULT 'none');
INSERT INTO boards (id, name, archived) VALUES (1, 'My Board', 0), (2, 'Other', 0), (3, 'Gone', 1);
CREATE TABLE canvas_annotations (id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL DEFAULT 1 REFERENCES boards(id),
    kind TEXT NOT NULL, start_x REAL NOT NULL, start_y REAL NOT NULL, end_x REAL NOT NULL, end_y REAL NOT NULL,
    text TEXT NOT NULL DEFAULT '', text_size TEXT NOT NULL DEFAULT 'm', stroke_width TEXT NOT NULL DEFAULT 'm',
    color TEXT NOT NULL DEFAULT 'default', background_enabled INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0);
CREATE INDEX annotations_by_board ON canvas_annotations(board_id);
CREATE TABLE canvas_stack_items (board_id INTEGER NOT NULL DEFAULT 1 REFERENCES boards(id), item_kind TEXT NOT NULL,
    item_id INTEGER NOT NULL, stack_index INTEGER NOT NULL, PRIMARY KEY (board_id, item_kind, item_id));
INSERT INTO canvas_annotations VALUES (3, 1, 'arrow', 1.5, 2, 30, 40, '', 'm', 'l', 'sky', 0, 0),
    (5, 2, 'textbox', 0, 0, 90, 20, 'kept', 'xl', 'm', 'gold', 1, 0), (7, 1, 'line', 0, 0, 5, 5, '', 's', 's',
    'default', 0, 1), (8, 42, 'line', 1, 1, 2, 2, '', 'm', 'm', 'mint', 0, 0);
INSERT INTO canvas_stack_items VALUES (1, 'annotation', 3, 0), (2, 'annotation', 5, 0), (3, 'annotation', 11, 0);
)sql";

// Whether the annotation table gives each id once.
bool sequenced(db::Connection& connection) {
    // SQLite keeps the text of the CREATE statement in sqlite_master, so the keyword found there
    // tells which form of the table is in place.
    return query_text(connection, "SELECT sql FROM sqlite_master WHERE name = 'canvas_annotations'")
               .find("AUTOINCREMENT")
        != std::string::npos;
}

TEST(Migrations, AnnotationIdsKeepTheirRowsAndAreNeverGivenAgain) {
    test_support::TempDir temp;
    write_library(temp.path(), PLAIN_ANNOTATION_IDS);
    auto sql = connect(temp.path() / "library.db");
    // Every column is spelled out by name and the rows are sorted by id, so a value copied into
    // the wrong column changes the text. This includes the archived annotation 7 and annotation 8,
    // whose board does not exist; the rebuild must carry both over.
    auto const rows = [&] { return query_text(sql, "SELECT group_concat(row, ' / ') FROM (SELECT id || ',' || "
        "board_id || ',' || kind || ',' || start_x || ',' || start_y || ',' || end_x || ',' || end_y || ',' || text "
        "|| ',' || text_size || ',' || stroke_width || ',' || color || ',' || background_enabled || ',' || archived "
        "AS row FROM canvas_annotations ORDER BY id)"); };
    std::string const before = rows();
    test_support::open_library(temp.path());

    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(sequenced(sql));
    // Dropping a table drops its indexes with it, so the rebuild has to create this one again on
    // the new table, under the same name.
    EXPECT_EQ(query_text(sql, "SELECT tbl_name FROM sqlite_master WHERE name = 'annotations_by_board'"),
        "canvas_annotations");
    // The pattern also matches names that extend the table's own, such as
    // canvas_annotations_sequenced, so a working table left behind by the rebuild would show up
    // here.
    EXPECT_EQ(query_text(sql, "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'canvas_annotations%'"),
        "canvas_annotations");

    // New ids lie above every id given before, the deleted 11 included, and
    // the newest one's delete does not free it.
    auto const insert = [&] {
        exec(sql, "INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y) VALUES "
                  "(1, 'arrow', 0, 0, 1, 1)");
        return sql.last_insert_rowid();
    };
    // The highest annotation row is 8, but the draw-order row still names the deleted 11, so the
    // sequence has to start from 11 and the next id is 12. After 12 is deleted the next is 13,
    // where a plain row id would give 12 again.
    EXPECT_EQ(insert(), 12);
    exec(sql, "DELETE FROM canvas_annotations WHERE id = 12");
    EXPECT_EQ(insert(), 13);

    // Sequenced once, the table is left alone by later opens.
    std::string const version = query_text(sql, "PRAGMA schema_version");
    test_support::open_library(temp.path());
    // SQLite raises schema_version on each schema change, so an equal number means no second
    // rebuild took place.
    EXPECT_EQ(query_text(sql, "PRAGMA schema_version"), version);
    EXPECT_EQ(insert(), 14);
}

// What else names the table, as a person or another program may have added
// it, still names it after the rebuild and still works: each object is made
// on the earlier layout, and board 2 is then deleted as the window does it.
TEST(Migrations, AnnotationRebuildKeepsWhatElseNamesTheTable) {
    // Deleting board 2 removes annotation 5, and each probe shows that effect through the added
    // object. The trigger logs 2:0 because the annotations go before the board is marked archived.
    // The view keeps two rows for board 1, archived 7 included, and one for board 42. The cascade
    // removes the note on 5 but not the one on 3. The table's own trigger records only 5, so the
    // rebuild itself must not set it off.
    struct Case {
        char const* name;
        char const* arrange;
        char const* probe;     // read after the delete
        char const* expected;
    } const cases[] = {
        { "a trigger of another table",
          "CREATE TABLE board_log (board_id INTEGER, annotations INTEGER); CREATE TRIGGER log_board_archive AFTER "
          "UPDATE OF archived ON boards WHEN NEW.archived = 1 BEGIN INSERT INTO board_log SELECT NEW.id, COUNT(*) "
          "FROM canvas_annotations WHERE board_id = NEW.id; END",
          "SELECT group_concat(board_id || ':' || annotations) FROM board_log", "2:0" },
        { "a view",
          "CREATE VIEW annotations_per_board AS SELECT board_id, COUNT(*) AS n FROM canvas_annotations GROUP BY "
          "board_id",
          "SELECT group_concat(board_id || ':' || n) FROM (SELECT * FROM annotations_per_board ORDER BY board_id)",
          "1:2,42:1" },
        { "another table's reference",
          "CREATE TABLE annotation_notes (id INTEGER PRIMARY KEY, annotation_id INTEGER NOT NULL REFERENCES "
          "canvas_annotations(id) ON DELETE CASCADE, note TEXT); INSERT INTO annotation_notes VALUES (1, 3, "
          "'first'), (2, 5, 'second')",
          "SELECT group_concat(annotation_id || ':' || note) || ' ' || (SELECT group_concat(\"table\") FROM "
          "pragma_foreign_key_list('annotation_notes')) FROM annotation_notes",
          "3:first canvas_annotations" },
        { "a trigger of the table itself",
          "CREATE TABLE removed (id INTEGER); CREATE TRIGGER annotations_removed AFTER DELETE ON canvas_annotations "
          "BEGIN INSERT INTO removed VALUES (OLD.id); END",
          "SELECT group_concat(id) FROM removed", "5" },
    };
    // Every object that names the table, with its text.
    constexpr char const* NAMING = "SELECT group_concat(type || ' ' || name || ' on ' || tbl_name || ': ' || sql, "
                                   "char(10)) FROM (SELECT * FROM sqlite_master WHERE name != 'canvas_annotations' "
                                   "AND sql LIKE '%canvas\\_annotations%' ESCAPE '\\' ORDER BY name)";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        write_library(temp.path(), PLAIN_ANNOTATION_IDS);
        auto sql = connect(temp.path() / "library.db");
        exec(sql, c.arrange);
        std::string const naming = query_text(sql, NAMING);
        std::string const ids = query_text(sql, "SELECT group_concat(id) FROM (SELECT id FROM canvas_annotations "
                                                "ORDER BY id)");

        Storage storage = test_support::open_library(temp.path());
        // The message is evaluated only when the check fails, which is when a first note exists,
        // so front() is not called on an empty list.
        EXPECT_TRUE(storage.open_notes.empty()) << storage.open_notes.front();
        EXPECT_TRUE(sequenced(sql));
        // Compares the full text of the objects, so a reference that followed a temporary table
        // name during the rebuild would be seen even where the object still works.
        EXPECT_EQ(query_text(sql, NAMING), naming);
        EXPECT_EQ(query_text(sql, "SELECT group_concat(id) FROM (SELECT id FROM canvas_annotations ORDER BY id)"), ids);

        auto deleted = storage.delete_board(2, 1);
        EXPECT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(query_text(sql, c.probe), c.expected);
        // Limited to references into canvas_annotations, because the fixture's annotation 8 names
        // the absent board 42, and an unfiltered check can list that row as well.
        EXPECT_EQ(query_text(sql, "SELECT COUNT(*) FROM pragma_foreign_key_check WHERE parent = "
                                  "'canvas_annotations'"), "0");
    }
}

// Sequencing the ids only strengthens the library: when the table cannot be
// rebuilt, the library opens as it was, its rows are read and new edits
// stored, one note says why, and the next open that can rebuild it does.
TEST(Migrations, AnAnnotationRebuildThatCannotFinishLeavesTheLibraryOpenAndIsTriedAgain) {
    // A disk with about 150 KB free under a library of 5,000 annotations.
    constexpr int64_t ROOM = 150 * 1024;
    // Generates ids 100 to 5099, clear of the fixture's own 3 to 8, which makes 5,004 annotations
    // in all. Copying that many rows needs more than the room left, while a single new annotation
    // still fits.
    constexpr char const* MANY_ANNOTATIONS
        = "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 5099) INSERT INTO "
          "canvas_annotations (id, board_id, kind, start_x, start_y, end_x, end_y, text) SELECT i, 1, 'textbox', i, "
          "0, i + 90, 20, 'a note of a few words' FROM n";
    // The cases stop the rebuild at different points: before the new table exists, during the
    // copy, on a column that would be lost, and when space runs out. An empty room means no disk
    // limit. The cause is a fragment the note must contain, and mend removes the obstacle.
    struct Case {
        char const* name;
        char const* arrange;  // on the earlier layout, before the open
        std::optional<int64_t> room;
        char const* cause;
        char const* mend;  // after the first open
    } const cases[] = {
        { "the new table's name is taken", "CREATE TABLE canvas_annotations_sequenced (id INTEGER)", std::nullopt,
          "already exists", "DROP TABLE canvas_annotations_sequenced" },
        // Fails at the copy, after the new table is made.
        { "a row the current layout refuses",
          "CREATE TABLE loose (id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL DEFAULT 1, kind TEXT, start_x REAL "
          "NOT NULL, start_y REAL NOT NULL, end_x REAL NOT NULL, end_y REAL NOT NULL, text TEXT NOT NULL DEFAULT '', "
          "text_size TEXT NOT NULL DEFAULT 'm', stroke_width TEXT NOT NULL DEFAULT 'm', color TEXT NOT NULL DEFAULT "
          "'default', background_enabled INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0); "
          "INSERT INTO loose SELECT * FROM canvas_annotations; UPDATE loose SET kind = NULL WHERE id = 5; "
          "DROP TABLE canvas_annotations; ALTER TABLE loose RENAME TO canvas_annotations",
          std::nullopt, "NOT NULL constraint failed", "UPDATE canvas_annotations SET kind = 'textbox' WHERE id = 5" },
        { "a column the library does not know", "ALTER TABLE canvas_annotations ADD COLUMN author TEXT",
          std::nullopt, "its column author is not one of the library's",
          "ALTER TABLE canvas_annotations DROP COLUMN author" },
        { "a full disk", MANY_ANNOTATIONS, ROOM, "database or disk is full", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        test_support::FullDisk disk;
        write_library(temp.path(), PLAIN_ANNOTATION_IDS);
        auto sql = connect(temp.path() / "library.db");
        exec(sql, c.arrange);
        // Joins the row count, the highest id and all table names starting like the annotation
        // table. Equal text before and after a failed open shows that the rows are still there and
        // that a half-made new table was rolled back.
        auto const state = [&] {
            return query_text(sql, "SELECT (SELECT COUNT(*) || ' up to ' || MAX(id) FROM canvas_annotations) || ' ' "
                                   "|| (SELECT group_concat(name) FROM sqlite_master WHERE name LIKE "
                                   "'canvas_annotations%')");
        };
        std::string const before = state();
        // The limit is set only after the fixture and the 5,000 rows are written, so it affects
        // the open and not the preparation.
        if (c.room) disk.leave_room(*c.room);

        auto opened = Storage::open(temp.path());
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_EQ(opened->open_notes.size(), 1u);
        EXPECT_TRUE(opened->open_notes.front().starts_with(fmt::format(
            "{}: failed to rebuild canvas_annotations table: ", db::ANNOTATION_IDS_NOT_SEQUENCED)))
            << opened->open_notes.front();
        EXPECT_NE(opened->open_notes.front().find(c.cause), std::string::npos) << opened->open_notes.front();
        EXPECT_EQ(state(), before);
        EXPECT_FALSE(sequenced(sql));

        // The count leaves out archived rows, as the loader does: board 1 has only annotation 3 in
        // the first three cases and 5,001 annotations in the last.
        auto const live
            = query_text(sql, "SELECT COUNT(*) FROM canvas_annotations WHERE board_id = 1 AND archived = 0");
        auto loaded = opened->load_board_annotations(1);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(std::to_string(loaded->size()), live);
        auto drawn = opened->create_annotation(1, AnnotationKind::Arrow, 0, 0, 1, 1, "", TextSize::M, StrokeWidth::M,
            AnnotationColor::Default, false);
        ASSERT_TRUE(drawn) << drawn.error();

        disk.make_room();
        exec(sql, c.mend);
        // Taken again after the mend, because the drawn annotation has added a row and the mend
        // may have dropped a table whose name was listed.
        std::string const mended = state();
        auto reopened = Storage::open(temp.path());
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_TRUE(reopened->open_notes.empty()) << reopened->open_notes.front();
        EXPECT_TRUE(sequenced(sql));
        EXPECT_EQ(state(), mended);
        // The annotation drawn between the two opens went into the old table, so the later rebuild
        // has to carry it over under the id the caller was given.
        EXPECT_EQ(query_text(sql, fmt::format("SELECT kind FROM canvas_annotations WHERE id = {}", drawn->id)),
            "arrow");
    }
}

TEST(Migrations, ACurrentLibraryIsLeftAsItIs) {
    test_support::TempDir temp;
    Storage storage = test_support::open_library(temp.path());
    ASSERT_TRUE(storage.create_board("second"));
    SessionSnapshot snapshot;
    // A payload rebuilt from the columns would have an empty search list, so this entry would
    // disappear if the open replaced a payload that is already there.
    snapshot.recent_searches = { "kept" };
    snapshot.camera_zoom = 4.0f;
    ASSERT_TRUE(storage.save_user_session(snapshot));
    auto sql = connect(storage.database_path);
    // The new board has id 2, which the placement uses. The draw-order row is written as well, so
    // the table is not empty and the backfill has no reason to run.
    exec(sql, R"sql(
        INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at)
            VALUES (1, '/a', 'a', 'image/png', 1, 1, 1, 0);
        INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) VALUES (1, 2, 1, 0, 0, 1, 0, 0);
        INSERT INTO canvas_stack_items VALUES (2, 'placement', 1, 0);
    )sql");
    // In SQL a NULL on either side of || makes the whole result NULL, so the dump is meaningful
    // only while boards, session and draw order each hold a row. The setup above provides them.
    auto dump = [&] {
        return query_text(sql, "SELECT (SELECT group_concat(sql, ';') FROM sqlite_master) || '|' || (SELECT "
                               "group_concat(id || name || archived || camera_zoom) FROM boards) || '|' || (SELECT "
                               "session_payload || active_board_id FROM user_session) || '|' || (SELECT "
                               "group_concat(board_id || item_kind || item_id || stack_index) FROM canvas_stack_items)");
    };
    std::string before = dump();
    std::string version_before = query_text(sql, "PRAGMA schema_version");
    test_support::open_library(temp.path());
    EXPECT_EQ(dump(), before);
    // Dropping a table and creating it again with the same text would leave the dump equal but
    // move this number, so both checks are needed.
    EXPECT_EQ(query_text(sql, "PRAGMA schema_version"), version_before);
}

}  // namespace
