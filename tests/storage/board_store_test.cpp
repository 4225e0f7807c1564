/*
 * Checks how boards are created, renamed, deleted, activated, resolved and listed, by arranging
 * rows with raw SQL, calling Storage or a db query function, and reading the tables back as text.
 * The raw connection and Storage work on the same library, so each sees what the other has
 * committed. Many tests walk a table of cases. Where a case leaves changes that would disturb the
 * next, it gets a fresh library; where the cases share one, their order can matter, because a
 * later case starts from the rows an earlier one left.
 */
#include "board_test_fixture.h"

#include "storage/board_queries.h"

#include <chrono>
#include <thread>

namespace {

using test_support::LibraryTest;

// GoogleTest builds a new fixture for each TEST_F, so every test starts from a new library that
// already holds the live board 1, "My Board". The helpers add rows to that start.
class BoardStoreTest : public LibraryTest {
protected:
    // Boards 1, 4 and 7 live, board 3 archived; one asset.
    void add_boards() {
        // The gaps between the ids matter: a neighbour worked out as id plus or minus one would
        // name a board that does not exist.
        exec("INSERT INTO boards (id, name, archived) VALUES (3, 'old', 1), (4, 'four', 0), (7, 'seven', 0)");
        // fill_board places asset 1, so a test calls add_boards before it.
        exec("INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at) "
             "VALUES (1, '/o/a.png', 'a.png', 'image/png', 10, 20, 30, 40)");
    }
    // Inserts the session row and does not update one, so a test calls it at most once. The camera
    // values differ from the defaults, which lets a test see that a later write left them alone.
    void remember_active(int64_t board_id) {
        exec(fmt::format("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, active_board_id) "
                         "VALUES (1, 5.0, 6.0, 2.0, {})",
            board_id));
    }
    // Two placements (one already archived), two annotations (one archived)
    // and draw-order rows on `board_id`.
    void fill_board(int64_t board_id) {
        // The placement ids are left to SQLite and run on from one call to the next; tests count
        // these rows by board and do not name them.
        exec(fmt::format("INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index, archived) "
                         "VALUES ({0}, 1, 0, 0, 1, 0, 0, 0), ({0}, 1, 0, 0, 1, 0, 1, 1)",
            board_id));
        exec(fmt::format("INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y, archived) "
                         "VALUES ({0}, 'line', 0, 0, 1, 1, 0), ({0}, 'arrow', 0, 0, 1, 1, 1)",
            board_id));
        // The item ids are fixed at 1 whatever ids the inserts above received. That is enough
        // here, as the tests only count the draw-order rows.
        exec(fmt::format("INSERT INTO canvas_stack_items (board_id, item_kind, item_id, stack_index) "
                         "VALUES ({0}, 'placement', 1, 0), ({0}, 'annotation', 1, 1)",
            board_id));
    }
    std::string live_boards() { return value("SELECT group_concat(id) FROM boards WHERE archived = 0 ORDER BY id"); }
    // Gives "no row" while no session row exists, which lets tests check that a call did not
    // create one.
    std::string remembered() { return value("SELECT active_board_id FROM user_session WHERE id = 1"); }
};

// The caller's open board decides what it opens next; the remembered board
// (another window's choice, perhaps) changes only when the caller moves or
// when it was the board deleted.
TEST_F(BoardStoreTest, DeleteChoosesTheNeighbourOfTheOpenBoard) {
    // Boards 1, 4 and 7 are live at the start of each case. An open board that is not deleted
    // stays open. A deleted open board gives way to the one before it, 4 to 1 and 7 to 4; the
    // first has none before it, so 1 gives way to 4.
    struct Case {
        char const* name;
        int64_t remembered;  // 0: no session row
        // The board the calling window shows, which need not be the remembered one.
        int64_t open;
        int64_t deleted;
        // The id delete_board returns: the board the caller should show next.
        int64_t expected;
        char const* remembered_after;  // "NULL": still no session row
    } const cases[] = {
        { "open and first", 1, 1, 1, 4, "4" },
        { "open and last", 7, 7, 7, 4, "4" },
        { "open kept", 7, 7, 4, 7, "7" },
        { "no session row", 0, 1, 4, 1, "NULL" },
        { "no session row, first deleted", 0, 1, 1, 4, "4" },
        { "another window's board kept as remembered", 7, 1, 4, 1, "7" },
        { "another window's remembered board deleted", 7, 4, 7, 4, "4" },
        { "open board deleted, another remembered", 7, 4, 4, 1, "1" },
    };
    for (auto const& c : cases) {
        // Each case deletes a board, so it needs its own library to start again with three live
        // boards.
        test_support::TempLibrary fresh;
        Storage const& library = fresh.storage;
        auto connection = fresh.connect();
        test_support::exec(connection, "INSERT INTO boards (id, name) VALUES (4, 'four'), (7, 'seven')");
        // With 0 no session row is inserted. When the caller then has to move, the deletion
        // creates the row, as in "no session row, first deleted"; when the caller stays, there is
        // still none.
        if (c.remembered)
            test_support::exec(connection,
                fmt::format("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, active_board_id) "
                            "VALUES (1, 0, 0, 1, {})",
                    c.remembered));
        auto result = library.delete_board(c.deleted, c.open);
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.name;
        // group_concat over no rows yields NULL and not an empty result, hence "NULL" for a
        // missing session row. A second session row would also show, as in "4,4".
        EXPECT_EQ(test_support::query_text(connection, "SELECT group_concat(active_board_id) FROM user_session"),
            c.remembered_after)
            << c.name;
        // The board's row is kept and marked as archived, not removed.
        EXPECT_EQ(test_support::query_text(connection, fmt::format("SELECT archived FROM boards WHERE id = {}", c.deleted)),
            "1")
            << c.name;
    }
}

TEST_F(BoardStoreTest, DeleteArchivesPlacementsAndDeletesAnnotationsButKeepsDrawOrder) {
    add_boards();
    remember_active(4);
    // Both boards get the same rows, so a deletion that forgot its board condition would show in
    // the counts for board 7.
    fill_board(4);
    fill_board(7);
    // A failure becomes -1, which no board has, so this one check covers both an error and a wrong
    // neighbour. With 1, 4 and 7 live, deleting the open board 4 leads to 1.
    ASSERT_EQ(storage.delete_board(4, 4).value_or(-1), 1);

    EXPECT_EQ(value("SELECT COUNT(*) FROM board_items WHERE board_id = 4 AND archived = 0"), "0");
    // Both placements are still stored, the one archived now and the one fill_board had archived.
    EXPECT_EQ(value("SELECT COUNT(*) FROM board_items WHERE board_id = 4"), "2");
    // Annotations are removed for good, whether they were archived or not, while the next check
    // finds the draw-order row that named one still there.
    EXPECT_EQ(value("SELECT COUNT(*) FROM canvas_annotations WHERE board_id = 4"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM canvas_stack_items WHERE board_id = 4"), "2");
    // The other board and the asset are untouched.
    EXPECT_EQ(value("SELECT COUNT(*) FROM board_items WHERE board_id = 7 AND archived = 0"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM canvas_annotations WHERE board_id = 7"), "2");
    EXPECT_EQ(value("SELECT archived FROM assets WHERE id = 1"), "0");
    // The session camera stays; only the active board changes.
    EXPECT_EQ(value("SELECT camera_zoom FROM user_session"), "2");

    auto boards = storage.list_boards();
    ASSERT_TRUE(boards) << boards.error();
    // Two of four boards remain in the list: 3 was archived from the start and 4 has just been.
    ASSERT_EQ(boards->size(), 2u);
    EXPECT_EQ((*boards)[0], (BoardRecord { 1, "My Board", false }));
    EXPECT_EQ((*boards)[1], (BoardRecord { 7, "seven", false }));
}

TEST_F(BoardStoreTest, DeleteRefusesAndChangesNothing) {
    // The archived board 3 must not count as a second board, or board 1 could be deleted and no
    // live board would be left.
    exec("INSERT INTO boards (id, name, archived) VALUES (3, 'old', 1)");
    remember_active(1);
    struct Case {
        int64_t board;
        char const* error;
    } const cases[] = {
        { 1, "cannot delete the last board" },
        { 3, "cannot delete missing or archived board 3" },
        { 99, "cannot delete missing or archived board 99" },
    };
    // The cases share one library because a refusal changes nothing; the checks at the end of each
    // round confirm that before the next case relies on it.
    for (auto const& c : cases) {
        auto result = storage.delete_board(c.board, 1);
        ASSERT_FALSE(result) << c.board;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(live_boards(), "1");
        EXPECT_EQ(remembered(), "1");
    }
}

TEST_F(BoardStoreTest, DeleteRollsBackEveryWriteWhenALaterStepFails) {
    // Each trigger makes one late step of the deletion fail. RAISE(ABORT) undoes the failing
    // statement but leaves the transaction open, so the earlier writes vanish only if the deletion
    // rolls back itself.
    struct Case {
        char const* trigger;
        char const* error;
    } const cases[] = {
        { "CREATE TRIGGER fail_step BEFORE UPDATE OF archived ON boards BEGIN SELECT RAISE(ABORT, 'boom'); END",
            "failed to archive board 4: boom" },
        { "CREATE TRIGGER fail_step BEFORE UPDATE OF active_board_id ON user_session BEGIN SELECT RAISE(ABORT, 'boom'); "
          "END",
            "failed to persist active board: boom" },
    };
    for (auto const& c : cases) {
        // A trigger stays in the database, so the second case needs a library without the first
        // one's trigger.
        test_support::TempLibrary fresh;
        Storage const& library = fresh.storage;
        auto connection = fresh.connect();
        test_support::exec(connection, "INSERT INTO boards (id, name) VALUES (4, 'four')");
        test_support::exec(connection, "INSERT INTO assets (id, original_path, filename, mime_type, width, height, "
                                       "file_size, imported_at) VALUES (1, '/a', 'a', 'image/png', 1, 1, 1, 0)");
        test_support::exec(connection, "INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) "
                                       "VALUES (4, 1, 0, 0, 1, 0, 0)");
        test_support::exec(connection, "INSERT INTO canvas_annotations (board_id, kind, start_x, start_y, end_x, end_y) "
                                       "VALUES (4, 'line', 0, 0, 1, 1)");
        // Board 4 is both remembered and open, so deleting it has to update the session row;
        // without that the second trigger would not fire.
        test_support::exec(connection, "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, "
                                       "active_board_id) VALUES (1, 0, 0, 1, 4)");
        // Triggers are part of the database file, so this one also fires for writes made through
        // Storage's own connection.
        test_support::exec(connection, c.trigger);

        auto result = library.delete_board(4, 4);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // The placement is live again and the annotation is back, although both were changed
        // before the failing step.
        EXPECT_EQ(test_support::query_text(connection, "SELECT archived FROM board_items"), "0") << c.error;
        EXPECT_EQ(test_support::query_text(connection, "SELECT COUNT(*) FROM canvas_annotations"), "1") << c.error;
        EXPECT_EQ(test_support::query_text(connection, "SELECT archived FROM boards WHERE id = 4"), "0") << c.error;
        EXPECT_EQ(test_support::query_text(connection, "SELECT active_board_id FROM user_session"), "4") << c.error;
    }
}

// A delete that reads the board list and only then takes the write lock would
// fail at once when another connection commits in between; taking the lock
// first makes it wait for the other writer instead.
TEST_F(BoardStoreTest, DeleteWaitsForAnotherWriter) {
    add_boards();
    // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until COMMIT, so delete_board
    // finds the library locked by another writer.
    exec("BEGIN IMMEDIATE");
    exec("UPDATE boards SET name = 'renamed' WHERE id = 7");
    // The thread commits on the fixture's connection. The main thread leaves that connection alone
    // until join, so the two never use it at the same time.
    std::thread release([this] {
        // Long enough for delete_board to meet the lock, and it has to stay shorter than the time
        // a connection waits for one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        exec("COMMIT");
    });
    auto result = storage.delete_board(4, 1);
    // Must come before the checks, which use the same connection, and before an ASSERT can leave
    // the test with the thread still joinable.
    release.join();
    ASSERT_TRUE(result) << result.error();
    // The caller has board 1 open and deletes 4, so it stays on 1. The two checks below show that
    // both writers' changes were kept.
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(live_boards(), "1,7");
    EXPECT_EQ(value("SELECT name FROM boards WHERE id = 7"), "renamed");
}

TEST_F(BoardStoreTest, RenameTrimsTheNameIgnoresBlankNamesAndRefusesArchivedBoards) {
    add_boards();
    // Blank characters beyond ASCII are trimmed too, such as U+3000, U+00A0 and U+2003, while the
    // two blanks inside "a  b" stay. A name that is blank throughout succeeds without a change,
    // which is why the second case still expects the "Trip" stored by the first.
    struct Case {
        int64_t board;
        char const* name;
        char const* stored;
        // nullptr marks a case that must succeed.
        char const* refusal;
    } const cases[] = {
        { 4, "  Trip  ", "Trip", nullptr },
        { 4, "\t\n ", "Trip", nullptr },
        { 4, "\u3000Moodboard\u00a0\u2003", "Moodboard", nullptr },
        { 4, "a  b", "a  b", nullptr },
        { 3, "revived", "old", "cannot rename missing or archived board 3" },
        { 99, "nobody", "no row", "cannot rename missing or archived board 99" },
    };
    for (auto const& c : cases) {
        auto result = storage.rename_board(c.board, c.name);
        if (c.refusal) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.refusal);
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
        }
        // Read after refusals as well: the archived board 3 keeps "old", and for 99 the query
        // finds no row, so no board was created.
        EXPECT_EQ(value(fmt::format("SELECT name FROM boards WHERE id = {}", c.board)), c.stored) << c.name;
    }
}

TEST_F(BoardStoreTest, CreateKeepsTheNameAsGivenAndDoesNotActivate) {
    remember_active(1);
    auto board = storage.create_board("  spaced  ");
    ASSERT_TRUE(board) << board.error();
    // Unlike a rename, creation does not trim. The id is 2, the next after board 1.
    EXPECT_EQ(*board, (BoardRecord { 2, "  spaced  ", false }));
    // Reads the columns the call was not given, which shows the defaults of a new board: not
    // archived, zoom 1.0, background none.
    EXPECT_EQ(value("SELECT name || '|' || archived || '|' || camera_zoom || '|' || canvas_background FROM boards "
                    "WHERE id = 2"),
        "  spaced  |0|1.0|none");
    EXPECT_EQ(remembered(), "1");
    // An empty name is accepted here and makes a board, where a rename would ignore it.
    auto empty = storage.create_board("");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->id, 3);
}

TEST_F(BoardStoreTest, SetActiveBoardCreatesTheSessionRowAndRefusesArchivedBoards) {
    add_boards();
    auto refused = storage.set_active_board(3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot activate missing or archived board 3");
    // The refusal must come before the session row is written, or a row naming an archived board
    // would be left behind.
    EXPECT_EQ(remembered(), "no row");

    ASSERT_TRUE(storage.set_active_board(7));
    // The session row did not exist, so the call had to create it; everything but the active board
    // holds its default.
    EXPECT_EQ(value("SELECT camera_pan_x || ',' || camera_pan_y || ',' || camera_zoom || ',' || import_gap || ',' || "
                    "sidebar_tab || ',' || active_board_id FROM user_session WHERE id = 1"),
        "0.0,0.0,1.0,24.0,settings,7");

    // Only the active board changes in an existing row.
    exec("UPDATE user_session SET camera_zoom = 3.0, sidebar_tab = 'boards'");
    ASSERT_TRUE(storage.set_active_board(4));
    EXPECT_EQ(value("SELECT camera_zoom || ',' || sidebar_tab || ',' || active_board_id FROM user_session"),
        "3.0,boards,4");
}

TEST_F(BoardStoreTest, ResolveActiveBoardFallsBackWithoutRewritingTheRememberedId) {
    exec("INSERT INTO boards (id, name, archived) VALUES (3, 'old', 1), (4, 'four', 0), (7, 'seven', 0)");
    // The cases build on each other. The second archives board 1 for good, which makes 4 the
    // fallback from then on, and the third inserts the session row that the later ones update.
    struct Case {
        char const* name;
        char const* setup;
        int64_t expected;
        char const* remembered_after;
    } const cases[] = {
        { "no session row", "", 1, "no row" },
        { "no session row, board 1 archived", "UPDATE boards SET archived = 1 WHERE id = 1", 4, "no row" },
        { "remembered live", "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, "
                             "active_board_id) VALUES (1, 0, 0, 1, 7)",
            7, "7" },
        { "remembered archived", "UPDATE user_session SET active_board_id = 3", 4, "3" },
        { "remembered text", "UPDATE user_session SET active_board_id = 'seven'", 4, "seven" },
        { "remembered missing", "UPDATE user_session SET active_board_id = 42", 4, "42" },
    };
    for (auto const& c : cases) {
        if (*c.setup) exec(c.setup);
        auto active = db::resolve_active_board(sql);
        ASSERT_TRUE(active) << c.name << ": " << active.error();
        EXPECT_EQ(*active, c.expected) << c.name;
        // Resolving only reads: with 42 remembered it answers 4 and leaves 42 in place.
        EXPECT_EQ(remembered(), c.remembered_after) << c.name;
    }
    // With no live board there is nothing to fall back to, so the call fails and does not return
    // an id that cannot be opened.
    exec("UPDATE boards SET archived = 1");
    auto none = db::resolve_active_board(sql);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("failed to load active board: ")) << none.error();
}

TEST_F(BoardStoreTest, ViewportReadsBackgroundLenientlyAndCameraStrictly) {
    // The background is pasted into the SQL as a literal, so a case can store a number or a blob
    // as well as text. A name has to match exactly: "DOTS" and " grid" give None, and so do values
    // that are not text.
    struct Case {
        char const* background;
        CanvasBackground expected;
    } const cases[] = {
        { "'grid'", CanvasBackground::Grid },
        { "'dots'", CanvasBackground::Dots },
        { "'DOTS'", CanvasBackground::None },
        { "''", CanvasBackground::None },
        { "' grid'", CanvasBackground::None },
        { "5", CanvasBackground::None },
        { "x'ff'", CanvasBackground::None },
    };
    for (auto const& c : cases) {
        exec(fmt::format("UPDATE boards SET canvas_background = {}, camera_pan_x = 3, camera_pan_y = -2.5, "
                         "camera_zoom = 0.001 WHERE id = 1",
            c.background));
        auto viewport = db::load_board_viewport(sql, 1);
        ASSERT_TRUE(viewport) << c.background << ": " << viewport.error();
        // The zoom 0.001 comes back as stored; the read does not clamp it.
        EXPECT_EQ(*viewport, (BoardViewport { 3.0f, -2.5f, 0.001f, c.expected })) << c.background;
    }
    // SQLite keeps text it cannot convert even in a numeric column, so the zoom is now a word. A
    // wrong camera value is an error, where a wrong background falls back to None.
    exec("UPDATE boards SET camera_zoom = 'far' WHERE id = 1");
    EXPECT_FALSE(db::load_board_viewport(sql, 1));
    EXPECT_FALSE(db::load_board_viewport(sql, 99));

    // There is no session row, so board 1 is resolved and its bad zoom is met again, this time
    // with the text of the outer call in front.
    auto active = storage.load_active_board_viewport();
    ASSERT_FALSE(active);
    EXPECT_TRUE(active.error().starts_with("failed to load active board viewport: ")) << active.error();
}

TEST_F(BoardStoreTest, ActiveViewportComesFromTheResolvedBoardEvenWhenArchivedBoardsHaveOne) {
    add_boards();
    // Gives the archived board values of its own; a read that trusted the remembered id would
    // return pan 9 and dots.
    exec("UPDATE boards SET camera_pan_x = 9, canvas_background = 'dots' WHERE id = 3");
    exec("UPDATE boards SET camera_pan_x = 4, camera_zoom = 2, canvas_background = 'grid' WHERE id = 4");
    remember_active(3);
    // Board 3 is remembered but archived, and with board 1 archived as well the fallback has to be
    // 4.
    exec("UPDATE boards SET archived = 1 WHERE id = 1");
    auto active = storage.load_active_board_viewport();
    ASSERT_TRUE(active) << active.error();
    // The pair names the board along with its viewport, so the caller learns which board was
    // resolved.
    EXPECT_EQ(active->first, 4);
    EXPECT_EQ(active->second, (BoardViewport { 4.0f, 0.0f, 2.0f, CanvasBackground::Grid }));
}

TEST_F(BoardStoreTest, SummariesCountOnlyLivePlacementsOfLiveBoards) {
    add_boards();
    fill_board(4);
    // Board 3 is archived, so it must be missing from the summaries even though it has a live
    // placement.
    fill_board(3);
    // A second live placement for board 4: fill_board gave it one live and one archived, so the
    // count is 2 and not 3.
    exec("INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) VALUES (4, 1, 0, 0, 1, 0, 5)");
    auto summaries = storage.load_board_summaries();
    ASSERT_TRUE(summaries) << summaries.error();
    // Boards without placements must appear with 0; a query that started from the placements would
    // drop 1 and 7.
    std::vector<BoardSummary> const expected {
        { 1, "My Board", false, 0 },
        { 4, "four", false, 2 },
        { 7, "seven", false, 0 },
    };
    EXPECT_EQ(*summaries, expected);
}

TEST_F(BoardStoreTest, ListsFailWholeOnAnUnreadableRow) {
    // The name of board 5 is a blob and cannot be read as text. The whole list fails, so a caller
    // never takes a shortened list for a complete one.
    exec("INSERT INTO boards (id, name) VALUES (2, 'fine'), (5, x'ff')");
    auto boards = storage.list_boards();
    ASSERT_FALSE(boards);
    EXPECT_TRUE(boards.error().starts_with("failed to collect boards: ")) << boards.error();
    auto summaries = storage.load_board_summaries();
    ASSERT_FALSE(summaries);
    EXPECT_TRUE(summaries.error().starts_with("failed to collect board summaries: ")) << summaries.error();

    // Without the table the query cannot even be prepared, which has its own text, apart from that
    // of a row that cannot be read.
    exec("DROP TABLE board_items");
    summaries = storage.load_board_summaries();
    ASSERT_FALSE(summaries);
    EXPECT_TRUE(summaries.error().starts_with("failed to prepare board summaries query: ")) << summaries.error();
}

TEST(BoardStoreWithoutDatabase, OperationsReportTheConnectionFailure) {
    test_support::TempLibrary library;
    Storage const& storage = library.storage;
    // The folder goes away after the library was set up, so the next operation that opens the
    // database fails.
    std::filesystem::remove_all(library.root());
    auto boards = storage.list_boards();
    ASSERT_FALSE(boards);
    EXPECT_TRUE(boards.error().starts_with("failed to open library database: ")) << boards.error();
    // A blank rename never opens the database.
    EXPECT_TRUE(storage.rename_board(1, "   "));
}

}  // namespace

namespace {

// Errors of the shared lookups reach callers unchanged, worded once.
TEST_F(BoardStoreTest, LookupErrorsPassThroughUnchanged) {
    // Takes away the table that the lookup needs, so that each call below fails in the same place.
    exec("ALTER TABLE boards RENAME TO boards_moved");
    auto live = db::board_is_live(sql, 4);
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error(), "failed to inspect board 4: no such table: boards");
    // Must return the very text board_is_live gave above, with nothing put in front of it.
    auto activated = storage.set_active_board(4);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error(), "failed to inspect board 4: no such table: boards");
    // No session row exists, so the lookup is made for board 1, hence the id in the text. The
    // prefix "failed to load active board viewport" is absent, as the error arose in the lookup
    // and not in reading the viewport.
    auto viewport = storage.load_active_board_viewport();
    ASSERT_FALSE(viewport);
    EXPECT_EQ(viewport.error(), "failed to inspect board 1: no such table: boards");
    auto session = storage.load_user_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "failed to inspect board 1: no such table: boards");
}

}  // namespace
