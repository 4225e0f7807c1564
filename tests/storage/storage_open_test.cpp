/*
 * Checks what opening a library does to its folder and database: what it creates in an empty
 * place, what it accepts from an existing database, and which error it gives when it has to
 * refuse. The tests work in temporary folders, put any obstacle or foreign database in place
 * before Storage::open, and then mostly inspect the result through a separate connection with
 * plain SQL, so the checks do not depend on Storage's own reading. The expected layouts are exact
 * text, so a change to the schema has to be made here too.
 */
#include "board_test_fixture.h"
#include "test_support/read_only.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(StorageOpen, CreatesFoldersAndDatabaseUnderAMissingRoot) {
    test_support::TempDir temp;
    // Two levels are missing, so the parent has to be created along with the root.
    auto root = temp.path() / "a" / "b";
    auto storage = Storage::open(root);
    ASSERT_TRUE(storage) << storage.error();
    EXPECT_TRUE(std::filesystem::is_directory(root / "originals"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "thumbs"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "library.db"));
    EXPECT_EQ(storage->database_path, root / "library.db");
}

TEST(StorageOpen, RefusesAFileWhereTheOriginalsFolderBelongs) {
    test_support::TempDir temp;
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // open. Its name is the one the originals folder needs.
    std::ofstream(temp.path() / "originals") << "x";
    auto storage = Storage::open(temp.path());
    ASSERT_FALSE(storage);
    EXPECT_TRUE(storage.error().starts_with("failed to create originals dir: ")) << storage.error();
}

TEST(StorageOpen, ConnectionsEnforceForeignKeys) {
    test_support::TempDir temp;
    auto storage = Storage::open(temp.path());
    ASSERT_TRUE(storage) << storage.error();
    // SQLite keeps foreign key enforcement per connection and has it off by default, so a
    // connection from db::open_connection is what has to be tested, not the database file.
    auto connection = db::open_connection(storage->database_path);
    ASSERT_TRUE(connection) << connection.error();
    // Board 1 exists from the open, which leaves asset 99 as the one missing parent.
    auto insert = connection->execute_batch(
        "INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) VALUES (1, 99, 0, 0, 1, 0, 0)");
    ASSERT_FALSE(insert);
    EXPECT_NE(insert.error().find("FOREIGN KEY"), std::string::npos) << insert.error();
}

namespace {

// Puts a table's layout on one line: for every column its name, type, not-null flag, default and
// place in the primary key, then the foreign keys after a bar. "archived INTEGER 1 0 0" is a
// not-null column with default 0 outside the key; "item_id INTEGER 1 - 3" has no default and is
// the key's third column.
std::string describe_table(db::Connection& connection, std::string_view table) {
    // Joining text with NULL gives NULL, and group_concat skips NULLs, so without ifnull a column
    // that has no default would vanish from the line. The quotes around notnull are needed because
    // it is an SQL keyword.
    auto statement = connection.prepare(fmt::format(
        "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk, "
        "', ') FROM pragma_table_info('{}')",
        table));
    if (!statement || !statement->step().value_or(false)) return "missing";
    std::string columns = statement->text(0).value_or("unreadable");
    auto keys = connection.prepare(fmt::format(
        "SELECT group_concat(\"from\" || '->' || \"table\" || '.' || \"to\" || ' ' || on_delete, ', ') FROM "
        "pragma_foreign_key_list('{}')",
        table));
    // An aggregate over no foreign keys still returns one row, holding NULL. The null check keeps
    // the bar off tables such as assets and boards.
    if (keys && keys->step().value_or(false) && !keys->is_null(0)) columns += " | " + keys->text(0).value_or("?");
    return columns;
}

}  // namespace

TEST(StorageOpen, ANewLibraryHasTheCurrentLayoutAndOnlyTheDefaultBoard) {
    test_support::TempDir temp;
    auto storage = Storage::open(temp.path());
    ASSERT_TRUE(storage) << storage.error();
    auto sql = test_support::connect(storage->database_path);

    struct Table {
        char const* name;
        char const* layout;
    } const tables[] = {
        { "assets", "id INTEGER 0 - 1, original_path TEXT 1 - 0, filename TEXT 1 - 0, mime_type TEXT 1 - 0, "
                    "width INTEGER 1 - 0, height INTEGER 1 - 0, file_size INTEGER 1 - 0, imported_at INTEGER 1 - 0, "
                    "archived INTEGER 1 0 0" },
        { "boards", "id INTEGER 0 - 1, name TEXT 1 - 0, archived INTEGER 1 0 0, camera_pan_x REAL 1 0.0 0, "
                    "camera_pan_y REAL 1 0.0 0, camera_zoom REAL 1 1.0 0, canvas_background TEXT 1 'none' 0" },
        { "board_items", "id INTEGER 0 - 1, board_id INTEGER 1 1 0, asset_id INTEGER 1 - 0, x REAL 1 - 0, "
                         "y REAL 1 - 0, scale REAL 1 - 0, rotation REAL 1 - 0, z_index INTEGER 1 - 0, "
                         "archived INTEGER 1 0 0 | asset_id->assets.id CASCADE, board_id->boards.id NO ACTION" },
        { "user_session",
            "id INTEGER 0 - 1, camera_pan_x REAL 1 - 0, camera_pan_y REAL 1 - 0, camera_zoom REAL 1 - 0, "
            "auto_image_scaling INTEGER 1 1 0, import_gap REAL 1 24.0 0, import_target_canvas_area REAL 1 90000.0 0, "
            "canvas_background TEXT 1 'none' 0, semantic_search_enabled INTEGER 1 1 0, "
            "canvas_image_mode TEXT 1 'downscale' 0, canvas_image_max_side INTEGER 1 2000 0, "
            "rotation_snap_degrees REAL 1 15.0 0, default_textbox_background INTEGER 1 0 0, "
            "sidebar_open INTEGER 1 0 0, sidebar_tab TEXT 1 'settings' 0, session_payload TEXT 0 - 0, "
            "active_board_id INTEGER 1 1 0" },
        { "canvas_annotations",
            "id INTEGER 0 - 1, board_id INTEGER 1 1 0, kind TEXT 1 - 0, start_x REAL 1 - 0, start_y REAL 1 - 0, "
            "end_x REAL 1 - 0, end_y REAL 1 - 0, text TEXT 1 '' 0, text_size TEXT 1 'm' 0, "
            "stroke_width TEXT 1 'm' 0, color TEXT 1 'default' 0, background_enabled INTEGER 1 0 0, "
            "archived INTEGER 1 0 0 | board_id->boards.id NO ACTION" },
        { "canvas_stack_items", "board_id INTEGER 1 1 1, item_kind TEXT 1 - 2, item_id INTEGER 1 - 3, "
                                "stack_index INTEGER 1 - 0 | board_id->boards.id NO ACTION" },
        { "asset_embeddings", "asset_id INTEGER 1 - 1, model_key TEXT 1 - 2, dimension INTEGER 1 - 0, "
                              "status TEXT 1 - 0, last_error TEXT 0 - 0, embedding_blob BLOB 0 - 0, "
                              "updated_at INTEGER 1 - 0 | asset_id->assets.id CASCADE" },
    };
    // The comparison is exact, so the order of columns, their declared types and the spelling of
    // defaults count as well: 0.0 is not 0.
    for (auto const& table : tables) EXPECT_EQ(describe_table(sql, table.name), table.layout) << table.name;

    // Tables are listed in the order they were created. sqlite_sequence is SQLite's own, made
    // along with the first AUTOINCREMENT table, which is why it stands in the middle.
    EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"),
        "assets,boards,board_items,user_session,canvas_annotations,sqlite_sequence,canvas_stack_items,"
        "asset_embeddings");
    // Indexes that SQLite makes itself for UNIQUE and primary keys have no SQL text, so this
    // filter leaves just those created by a statement.
    EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(name || ':' || tbl_name) FROM sqlite_master WHERE "
                                            "type = 'index' AND sql IS NOT NULL"),
        "idx_asset_embeddings_model_status:asset_embeddings");
    EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(name) FROM pragma_index_info('idx_asset_embeddings_model_status')"),
        "model_key,status");
    // WAL mode is recorded in the database file, so this separate connection sees what the open
    // has set.
    EXPECT_EQ(test_support::query_text(sql, "PRAGMA journal_mode"), "wal");

    // A second board would be appended after a comma, so the match also proves that there is
    // exactly one.
    EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(id || ' ' || name || ' ' || archived || ' ' || "
                                            "camera_pan_x || ' ' || camera_pan_y || ' ' || camera_zoom || ' ' || "
                                            "canvas_background) FROM boards"),
        "1 My Board 0 0.0 0.0 1.0 none");
    EXPECT_EQ(test_support::query_text(sql, "SELECT (SELECT COUNT(*) FROM assets) + (SELECT COUNT(*) FROM board_items) "
                                            "+ (SELECT COUNT(*) FROM user_session) + (SELECT COUNT(*) FROM "
                                            "canvas_annotations) + (SELECT COUNT(*) FROM canvas_stack_items) + "
                                            "(SELECT COUNT(*) FROM asset_embeddings)"),
        "0");
}

TEST(StorageOpen, TheSchemaRefusesWhatItsChecksAndKeysForbid) {
    test_support::TempDir temp;
    Storage storage = test_support::open_library(temp.path());
    auto sql = test_support::connect(storage.database_path);
    // Parents go in before the rows that refer to them. The refused statements below clash with
    // these rows or lean on them.
    test_support::exec(sql, R"sql(
        INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at)
            VALUES (1, '/a', 'a', 'image/png', 1, 1, 1, 0);
        INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) VALUES (5, 1, 1, 0, 0, 1, 0, 0);
        INSERT INTO asset_embeddings (asset_id, model_key, dimension, status, updated_at) VALUES (1, 'm', 3, 'ready', 0);
        INSERT INTO canvas_stack_items VALUES (1, 'placement', 5, 0);
    )sql");
    // Each statement breaks one rule: a session id other than 1, an unknown status, a second stack
    // row for the same item though its index differs, a board that does not exist, deleting a
    // board that rows still refer to, and a repeated original path. The embedding uses the new
    // model key 'n' so that its status is at fault and not a duplicate key.
    char const* const refused[] = {
        "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom) VALUES (2, 0, 0, 1)",
        "INSERT INTO asset_embeddings (asset_id, model_key, dimension, status, updated_at) VALUES (1, 'n', 3, 'done', 0)",
        "INSERT INTO canvas_stack_items VALUES (1, 'placement', 5, 3)",
        "INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y) VALUES (9, 'line', 0, 0, 1, 1)",
        "DELETE FROM boards WHERE id = 1",
        "INSERT INTO assets (original_path, filename, mime_type, width, height, file_size, imported_at) "
        "VALUES ('/a', 'b', 'image/png', 1, 1, 1, 0)",
    };
    for (char const* statement : refused) EXPECT_FALSE(sql.execute_batch(statement)) << statement;

    // The same key that was refused above now replaces its row: the result is "7", where a second
    // row would give two values.
    test_support::exec(sql, "INSERT OR REPLACE INTO canvas_stack_items VALUES (1, 'placement', 5, 7)");
    EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(stack_index) FROM canvas_stack_items"), "7");
    // Deleting the asset takes its placement and embedding along by cascade. The stack row is left
    // out of the sum because no foreign key ties it to the placement.
    test_support::exec(sql, "DELETE FROM assets WHERE id = 1");
    EXPECT_EQ(test_support::query_text(sql, "SELECT (SELECT COUNT(*) FROM board_items) + (SELECT COUNT(*) FROM "
                                            "asset_embeddings)"),
        "0");
}

namespace {

// A library folder whose database holds what `sql` makes, and nothing more.
void write_database(std::filesystem::path const& root, std::string_view sql) {
    std::filesystem::create_directories(root);
    // The connection is local, so it is gone before the caller opens the library.
    auto connection = test_support::connect(root / "library.db");
    test_support::exec(connection, sql);
}

}  // namespace

TEST(StorageOpen, ExtraTablesAndColumnsAreLeftAlone) {
    test_support::TempDir temp;
    // This boards table has the columns of the current layout plus one more, but no rows, so the
    // open still has to add the default board.
    write_database(temp.path(), "CREATE TABLE future (x); CREATE TABLE boards (id INTEGER PRIMARY KEY, name TEXT NOT "
                                "NULL, archived INTEGER NOT NULL DEFAULT 0, camera_pan_x REAL NOT NULL DEFAULT 0.0, "
                                "camera_pan_y REAL NOT NULL DEFAULT 0.0, camera_zoom REAL NOT NULL DEFAULT 1.0, "
                                "canvas_background TEXT NOT NULL DEFAULT 'none', colour TEXT)");
    auto storage = Storage::open(temp.path());
    ASSERT_TRUE(storage) << storage.error();
    auto sql = test_support::connect(storage->database_path);
    EXPECT_EQ(test_support::query_text(sql, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'future'"), "1");
    // The dash stands for a NULL colour: the default board was added without a value for the
    // column the library does not know.
    EXPECT_EQ(test_support::query_text(sql, "SELECT name || ifnull(colour, '-') FROM boards"), "My Board-");
}

TEST(StorageOpen, ReportsWhyTheDatabaseCannotBeUsed) {
    struct Case {
        char const* name;
        void (*arrange)(std::filesystem::path const& root);
        // Just the start of the message, as the rest depends on the path or on the system's
        // wording.
        char const* error;
    } const cases[] = {
        { "a folder in place of the database",
            [](std::filesystem::path const& root) { std::filesystem::create_directories(root / "library.db"); },
            "failed to open library database: unable to open database file: " },
        { "a file that is not a database",
            [](std::filesystem::path const& root) {
                std::filesystem::create_directories(root);
                // SQLite reads a file's header at the first access and not when opening it, so the
                // error comes from the first query, the look at the boards table.
                std::ofstream(root / "library.db") << std::string(200, 'x');
            },
            "failed to inspect boards table: " },
        { "a file in place of the previews folder",
            [](std::filesystem::path const& root) {
                std::filesystem::create_directories(root);
                std::ofstream(root / "thumbs") << "x";
            },
            "failed to create thumbs dir: " },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        c.arrange(temp.path());
        auto storage = Storage::open(temp.path());
        ASSERT_FALSE(storage) << c.name;
        EXPECT_TRUE(storage.error().starts_with(c.error)) << c.name << ": " << storage.error();
    }
}

// A database with the library's name that another program made is refused
// before anything is written to it: no column added, no table created, the
// journal left as it was.
TEST(StorageOpen, RefusesADatabaseMadeByAnotherProgramUntouched) {
    struct Case {
        char const* name;
        char const* sql;
        // The whole message, naming the missing column. The last case spells its names in
        // capitals, and it is still the name column that is reported, not id.
        char const* error;
    } const cases[] = {
        { "assets of another kind", "CREATE TABLE assets (id INTEGER PRIMARY KEY, title TEXT)",
          "failed to open library database: not a Quorvel library (table assets has no column original_path)" },
        { "a session table of another kind", "CREATE TABLE user_session (id INTEGER PRIMARY KEY, token TEXT)",
          "failed to open library database: not a Quorvel library (table user_session has no column camera_pan_x)" },
        { "boards without a name", "CREATE TABLE BOARDS (ID INTEGER PRIMARY KEY, ARCHIVED INTEGER)",
          "failed to open library database: not a Quorvel library (table boards has no column name)" },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        auto database = temp.path() / "library.db";
        write_database(temp.path(), c.sql);
        std::string schema_before;
        {
            // The inner scope ends this connection before the library is opened.
            auto sql = test_support::connect(database);
            schema_before = test_support::query_text(sql, "SELECT group_concat(sql, ';') FROM sqlite_master");
        }
        auto storage = Storage::open(temp.path());
        ASSERT_FALSE(storage) << c.name;
        EXPECT_EQ(storage.error(), c.error) << c.name;
        auto sql = test_support::connect(database);
        EXPECT_EQ(test_support::query_text(sql, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before)
            << c.name;
        // "delete" is SQLite's default journal mode. A switch to WAL would have stayed in the
        // file, so the refusal came before that step.
        EXPECT_EQ(test_support::query_text(sql, "PRAGMA journal_mode"), "delete") << c.name;
    }
}

// Column names are compared as SQLite compares them, without regard to case.
TEST(StorageOpen, TakesColumnsSpelledInAnotherCaseAsOurs) {
    test_support::TempDir temp;
    // Comparing case exactly would report original_path as missing here. The table also has no
    // archived column, and the open must succeed all the same.
    write_database(temp.path(), "CREATE TABLE Assets (ID INTEGER PRIMARY KEY, Original_Path TEXT NOT NULL UNIQUE, "
                                "FILENAME TEXT NOT NULL, mime_type TEXT NOT NULL, width INTEGER NOT NULL, height "
                                "INTEGER NOT NULL, file_size INTEGER NOT NULL, Imported_At INTEGER NOT NULL)");
    auto storage = Storage::open(temp.path());
    ASSERT_TRUE(storage) << storage.error();
}

// A library that could be read but not written is refused when it is
// opened, not at its first write.
TEST(StorageOpen, RefusesALibraryThatCanOnlyBeRead) {
    struct Case {
        char const* name;
        bool folder;   // else the database file
        // The braces take the database path. It is filled in at run time because fmt otherwise
        // checks the format string during compilation.
        char const* error;
    } const cases[] = {
        { "a read-only database", false, "failed to open library database: it can only be opened read-only: {}" },
        { "a read-only folder", true,
          "failed to open library database: unable to open database file: {} (the library folder must be writable)" },
    };
    for (auto const& c : cases) {
        test_support::TempDir temp;
        auto database = temp.path() / "library.db";
        // A valid library has to exist first, so that write access is the one thing wanting. The
        // returned Storage is dropped at the end of this statement.
        test_support::open_library(temp.path());
        test_support::ReadOnly read_only(c.folder ? temp.path() : database);
        // Permission bits do not stop root from writing, so the refusal could not be provoked
        // there. The skip ends the whole test, not just this case.
        if (!read_only.holds()) GTEST_SKIP() << "this file system cannot make a file read-only for root";
        // In the folder case the database file itself stays writable, but WAL mode keeps its log
        // and shared-memory files next to it, and SQLite cannot create them in a read-only folder.
        auto storage = Storage::open(temp.path());
        ASSERT_FALSE(storage) << c.name;
        EXPECT_EQ(storage.error(), fmt::format(fmt::runtime(c.error), database.string())) << c.name;
    }
}
