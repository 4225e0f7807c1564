/*
 * Checks how a session is loaded, restored and saved, by writing rows with raw SQL, calling
 * storage and comparing snapshots or stored columns. A load reads the session row, prefers a
 * readable JSON payload over the settings columns, and takes camera and background from the active
 * board's row. A save writes the session row and then the board's row as one unit. Loading fails
 * on certain unreadable values, while restoring replaces them with defaults and lists them. Cases
 * within a test share one database and the single session row with id 1, so loops delete that row
 * before writing the next.
 */
#include "board_test_fixture.h"

#include <cmath>
#include <limits>

namespace {

using test_support::LibraryTest;

// Adds a session row with known contents, and the snapshot expected from it, to the library
// fixture. Tests that change a column or the payload start from this pair.
class SessionStoreTest : public LibraryTest {
protected:
    // A session row whose columns all differ from the defaults.
    void write_columns(std::string_view payload_sql) {
        // The argument is pasted in as an SQL expression, so callers bring their own quotes: NULL,
        // '{}' or a blob literal. The camera 77, 88, 9 and the background 'dots' are there to be
        // ignored, since a load takes those from the board.
        exec(fmt::format(
            "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, auto_image_scaling, import_gap, "
            "import_target_canvas_area, canvas_background, semantic_search_enabled, canvas_image_max_side, "
            "rotation_snap_degrees, default_textbox_background, sidebar_open, sidebar_tab, session_payload, "
            "active_board_id) VALUES (1, 77, 88, 9, 0, 31.5, 5000, 'dots', 0, 800, 45, 1, 1, 'boards', {}, 1)",
            payload_sql));
    }

    // What write_columns gives when the columns are used. Camera, background and board stay at
    // their defaults because they come from board 1, and recent searches stay empty because no
    // column holds them.
    static SessionSnapshot column_snapshot() {
        SessionSnapshot snapshot;
        snapshot.workspace_settings = { false, 31.5f, 5000.0f, 800, false, 45.0f, true };
        snapshot.sidebar_open = true;
        snapshot.sidebar_tab = "boards";
        return snapshot;
    }

    SessionSnapshot load() {
        auto snapshot = storage.load_user_session();
        // A failed load is recorded here and a default snapshot returned, so the calling loop goes
        // on. A case that expects defaults still fails through this check.
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot.value_or(SessionSnapshot {});
    }
};

TEST_F(SessionStoreTest, WithoutARowTheDefaultsComeWithTheActiveBoardsCamera) {
    exec("INSERT INTO boards (id, name, camera_pan_x, camera_pan_y, camera_zoom, canvas_background) "
         "VALUES (2, 'two', 10, -20, 0.5, 'grid')");
    // With board 1 archived, board 2 becomes the active one, and its camera must appear even
    // though there is no session row.
    exec("UPDATE boards SET archived = 1 WHERE id = 1");
    SessionSnapshot expected;
    expected.active_board_id = 2;
    expected.camera_pan_x = 10.0f;
    expected.camera_pan_y = -20.0f;
    expected.camera_zoom = 0.5f;
    expected.canvas_background = CanvasBackground::Grid;
    EXPECT_EQ(load(), expected);
}

TEST_F(SessionStoreTest, WithoutAUsablePayloadTheColumnsAreRead) {
    // A missing, empty or blank payload, whether blank through spaces, newlines or tabs, counts as
    // no payload, and so does a blob. The load must succeed and return the column values, not the
    // defaults.
    char const* const payloads[] = { "NULL", "''", "'   '", "' \n\t '", "x'7b7d'", "42" };
    for (char const* payload : payloads) {
        exec("DELETE FROM user_session");
        write_columns(payload);
        EXPECT_EQ(load(), column_snapshot()) << payload;
    }
}

TEST_F(SessionStoreTest, AReadablePayloadReplacesTheColumnSettingsWhole) {
    struct Case {
        char const* payload;
        SessionSnapshot expected;
    };
    // The row's gap is 31.5 and its area 5000, yet the expected area is the default 90000: a field
    // missing from the payload takes its default and never the column's value.
    SessionSnapshot gap_only;
    gap_only.workspace_settings.import_gap = 40.0f;
    SessionSnapshot array_form;
    array_form.workspace_settings.auto_image_scaling = false;
    array_form.workspace_settings.import_gap = 10.0f;
    // Payload values are used as they are. The same numbers read from columns would be raised to
    // the limits, with area 0 becoming 1, side 0 becoming 1 and rotation -5 becoming 0.
    SessionSnapshot unclamped;
    unclamped.workspace_settings.import_target_canvas_area = 0.0f;
    unclamped.workspace_settings.canvas_image_max_side = 0;
    unclamped.workspace_settings.rotation_snap_degrees = -5.0f;
    unclamped.recent_searches = { "cats", "dogs" };
    unclamped.sidebar_tab = "elsewhere";
    Case const cases[] = {
        { "{}", SessionSnapshot {} },
        { R"({"workspace_settings":{"import_gap":40}})", gap_only },
        { "[1,[false,10]]", array_form },
        { R"(  {"workspace_settings":{"import_target_canvas_area":0,"canvas_image_max_side":0,)"
          R"("rotation_snap_degrees":-5},"sidebar":{"tab":"elsewhere"},"recent_searches":["cats","dogs"]}  )",
            unclamped },
    };
    for (auto const& c : cases) {
        exec("DELETE FROM user_session");
        // The JSON goes between single quotes without escaping, so a payload in this table must
        // not contain a single quote.
        write_columns(fmt::format("'{}'", c.payload));
        EXPECT_EQ(load(), c.expected) << c.payload;
    }
}

TEST_F(SessionStoreTest, ARejectedPayloadFallsBackToTheColumns) {
    // Some of these begin with a readable part, such as {} before the trailing text. Nothing of it
    // may be kept: the result is the column values, neither defaults nor a mixture.
    char const* const payloads[] = {
        R"({"version":1,"version":1})",
        R"({"recent_searches":null})",
        R"({} trailing)",
        R"({"workspace_settings":{"canvas_image_max_side":2000.5}})",
        "not json",
    };
    for (char const* payload : payloads) {
        exec("DELETE FROM user_session");
        write_columns(fmt::format("'{}'", payload));
        EXPECT_EQ(load(), column_snapshot()) << payload;
    }
}

TEST_F(SessionStoreTest, ColumnsAreClampedAndUnreadableOnesDefault) {
    struct Case {
        char const* assignment;
        SessionSnapshot expected;
    };
    // Builds an expected snapshot from the defaults with one change, so each case names only the
    // field it affects.
    auto with = [](auto change) {
        SessionSnapshot snapshot;
        change(snapshot);
        return snapshot;
    };
    // Numbers out of range are clamped, but values that cannot be read as the field's type fall
    // back to the default: a side of -9 becomes 1, while 99999999999 does not fit 32 bits and
    // gives 2000, as does 12.5. import_gap has no lower limit, so -3.5 is kept.
    Case const cases[] = {
        { "import_target_canvas_area = 0", with([](SessionSnapshot& s) { s.workspace_settings.import_target_canvas_area = 1.0f; }) },
        { "import_target_canvas_area = 'wide'", SessionSnapshot {} },
        { "import_target_canvas_area = 7", with([](SessionSnapshot& s) { s.workspace_settings.import_target_canvas_area = 7.0f; }) },
        { "canvas_image_max_side = 0", with([](SessionSnapshot& s) { s.workspace_settings.canvas_image_max_side = 1; }) },
        { "canvas_image_max_side = -9", with([](SessionSnapshot& s) { s.workspace_settings.canvas_image_max_side = 1; }) },
        { "canvas_image_max_side = 99999999999", SessionSnapshot {} },
        { "canvas_image_max_side = 12.5", SessionSnapshot {} },
        { "rotation_snap_degrees = -5", with([](SessionSnapshot& s) { s.workspace_settings.rotation_snap_degrees = 0.0f; }) },
        { "rotation_snap_degrees = 'x'", SessionSnapshot {} },
        { "semantic_search_enabled = 'yes'", with([](SessionSnapshot& s) { s.workspace_settings.semantic_search_enabled = false; }) },
        { "semantic_search_enabled = 2", SessionSnapshot {} },
        { "default_textbox_background = 1.5", SessionSnapshot {} },
        { "sidebar_open = 'true'", SessionSnapshot {} },
        { "sidebar_tab = x'ff'", SessionSnapshot {} },
        { "sidebar_tab = 'anything'", with([](SessionSnapshot& s) { s.sidebar_tab = "anything"; }) },
        { "import_gap = 3", with([](SessionSnapshot& s) { s.workspace_settings.import_gap = 3.0f; }) },
        { "import_gap = -3.5", with([](SessionSnapshot& s) { s.workspace_settings.import_gap = -3.5f; }) },
    };
    for (auto const& c : cases) {
        exec("DELETE FROM user_session");
        // Only the id and camera are given, so the other columns hold the table's own defaults.
        // The cases need those to match a default SessionSnapshot, and the absent payload makes
        // the load read the columns.
        exec("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom) VALUES (1, 0, 0, 1)");
        exec(fmt::format("UPDATE user_session SET {}", c.assignment));
        EXPECT_EQ(load(), c.expected) << c.assignment;
    }
}

TEST_F(SessionStoreTest, UnreadableLeadingColumnsFailTheLoadEvenWithAPayload) {
    // These two columns are stricter than the rest: text in import_gap fails the load, whereas
    // text in import_target_canvas_area merely gives the default.
    char const* const assignments[] = { "auto_image_scaling = 'on'", "auto_image_scaling = 1.5", "import_gap = 'wide'" };
    for (char const* assignment : assignments) {
        exec("DELETE FROM user_session");
        // The payload is readable and would replace both columns, which shows that they are
        // checked even when their values are not needed.
        write_columns("'{}'");
        exec(fmt::format("UPDATE user_session SET {}", assignment));
        auto snapshot = storage.load_user_session();
        ASSERT_FALSE(snapshot) << assignment;
        EXPECT_TRUE(snapshot.error().starts_with("failed to load user session: ")) << snapshot.error();
    }
}

// A start applies what of the session can be read, on a live board: the
// remembered one when it is live, otherwise the board a fresh start opens.
// Each value that cannot be read keeps its default and is named once.
TEST_F(SessionStoreTest, ARestoreKeepsWhatCanBeReadAndOpensALiveBoard) {
    // Boards 2 and 3 get different cameras and backgrounds, so the snapshot reveals which one was
    // opened. Archiving board 1 makes a remembered 1 invalid, and board 2 is then the fallback.
    exec("INSERT INTO boards (id, name, camera_pan_x, camera_pan_y, camera_zoom, canvas_background) "
         "VALUES (2, 'two', 10, -20, 0.5, 'grid'), (3, 'three', 5, 6, 2, 'dots')");
    exec("UPDATE boards SET archived = 1 WHERE id = 1");
    // Knows only boards 2 and 3. Any other id would get the camera of board 3.
    auto on_board = [](SessionSnapshot snapshot, int64_t board) {
        snapshot.active_board_id = board;
        snapshot.camera_pan_x = board == 2 ? 10.0f : 5.0f;
        snapshot.camera_pan_y = board == 2 ? -20.0f : 6.0f;
        snapshot.camera_zoom = board == 2 ? 0.5f : 2.0f;
        snapshot.canvas_background = board == 2 ? CanvasBackground::Grid : CanvasBackground::Dots;
        return snapshot;
    };
    // Only the unreadable gap returns to its default of 24. The other settings still come from the
    // row, unlike with a payload, which replaces them all.
    SessionSnapshot default_gap = on_board(column_snapshot(), 2);
    default_gap.workspace_settings.import_gap = WorkspaceSettings {}.import_gap;
    SessionSnapshot default_scaling = on_board(column_snapshot(), 3);
    default_scaling.workspace_settings.auto_image_scaling = true;
    // The damaged gap column is still reported, although the payload supplies the gap of 40 and
    // everything it leaves out is a default.
    SessionSnapshot from_payload = on_board(SessionSnapshot {}, 2);
    from_payload.workspace_settings.import_gap = 40.0f;
    from_payload.recent_searches = { "cats" };
    // One unreadable camera number resets all three, so the readable pan of 10, -20 is dropped as
    // well. The background is kept.
    SessionSnapshot default_camera = on_board(column_snapshot(), 2);
    default_camera.camera_pan_x = 0.0f;
    default_camera.camera_pan_y = 0.0f;
    default_camera.camera_zoom = 1.0f;

    struct Case {
        char const* name;
        char const* damage;  // run on the session row written with the remembered board
        int64_t remembered;
        SessionSnapshot expected;
        // The full messages are compared, with columns counted from 0. A remembered board that is
        // archived or stored as text adds no message; the fallback board is simply opened.
        std::vector<std::string> unreadable;
    } const cases[] = {
        { "gap as text, remembered board deleted", "UPDATE user_session SET import_gap = 'wide'", 1, default_gap,
          { "failed to load user session: wrong column type at column 1" } },
        { "scaling as text, remembered board live", "UPDATE user_session SET auto_image_scaling = 'on'", 3,
          default_scaling, { "failed to load user session: wrong column type at column 0" } },
        { "gap as text under a readable payload",
          R"(UPDATE user_session SET import_gap = 'wide', session_payload = '{"workspace_settings":)"
          R"({"import_gap":40},"recent_searches":["cats"]}')",
          1, from_payload, { "failed to load user session: wrong column type at column 1" } },
        { "camera of the board opened as text", "UPDATE boards SET camera_zoom = 'near' WHERE id = 2", 2,
          default_camera, { "failed to load active board viewport: wrong column type at column 2" } },
        { "remembered board as text", "UPDATE user_session SET active_board_id = 'two'", 3,
          on_board(column_snapshot(), 2), {} },
        { "remembered board deleted, all else readable", "SELECT 1", 1, on_board(column_snapshot(), 2), {} },
        { "no session row", "DELETE FROM user_session", 3, on_board(SessionSnapshot {}, 2), {} },
        { "no session table", "DROP TABLE user_session", 3, on_board(SessionSnapshot {}, 2),
          { "failed to prepare user-session query: no such table: user_session" } },
    };
    for (auto const& c : cases) {
        // Undoes the case that stores text in this zoom, which would otherwise damage every later
        // case that opens board 2.
        exec("UPDATE boards SET camera_zoom = 0.5 WHERE id = 2");
        exec("DELETE FROM user_session");
        write_columns("NULL");
        exec(fmt::format("UPDATE user_session SET active_board_id = {}", c.remembered));
        // The damage runs last so that it can overwrite the remembered board or remove the row
        // just written. The case that drops the table must stay at the end of the list, because
        // the statements above need the table.
        exec(c.damage);
        auto restored = storage.restore_user_session();
        ASSERT_TRUE(restored) << c.name << ": " << restored.error();
        EXPECT_EQ(restored->snapshot, c.expected) << c.name;
        EXPECT_EQ(restored->unreadable, c.unreadable) << c.name;
        // Every payload here is NULL, readable or gone with its row, so none counts as refused.
        EXPECT_FALSE(restored->payload_refused) << c.name;
    }
}

TEST_F(SessionStoreTest, CameraAndBackgroundComeFromTheBoardNotTheSessionRow) {
    write_columns("NULL");
    // The session row says 77, 88, 9 and 'dots', so values taken from the wrong table would be
    // noticed.
    exec("UPDATE boards SET camera_pan_x = 1.5, camera_pan_y = 2.5, camera_zoom = 3, canvas_background = 'grid'");
    SessionSnapshot snapshot = load();
    EXPECT_EQ(snapshot.camera_pan_x, 1.5f);
    EXPECT_EQ(snapshot.camera_pan_y, 2.5f);
    EXPECT_EQ(snapshot.camera_zoom, 3.0f);
    EXPECT_EQ(snapshot.canvas_background, CanvasBackground::Grid);

    // A plain load fails as a whole on this zoom, whereas a restore would go on with the default
    // camera.
    exec("UPDATE boards SET camera_zoom = 'near'");
    auto broken = storage.load_user_session();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("failed to load active board viewport: ")) << broken.error();
}

TEST_F(SessionStoreTest, SavingTheDefaultSnapshotWritesEveryColumnAndTheFixedPayload) {
    ASSERT_TRUE(storage.save_user_session(SessionSnapshot {}));
    EXPECT_EQ(value("SELECT session_payload FROM user_session WHERE id = 1"),
        R"({"version":1,"workspace_settings":{"auto_image_scaling":true,"import_gap":24.0,)"
        R"("import_target_canvas_area":90000.0,"canvas_image_max_side":2000,"semantic_search_enabled":true,)"
        R"("rotation_snap_degrees":15.0,"default_textbox_background":false},"sidebar":{"open":false,"tab":"settings"},)"
        R"("recent_searches":[]})");
    // In SQL, joining with NULL gives NULL, so a single column left unset would spoil the whole
    // text. The joined form also shows the storage type: floats appear as 24.0, flags and the side
    // length as plain integers.
    EXPECT_EQ(value("SELECT camera_pan_x || ',' || camera_pan_y || ',' || camera_zoom || ',' || auto_image_scaling || ',' "
                    "|| import_gap || ',' || import_target_canvas_area || ',' || canvas_background || ',' || "
                    "semantic_search_enabled || ',' || canvas_image_mode || ',' || canvas_image_max_side || ',' || "
                    "rotation_snap_degrees || ',' || default_textbox_background || ',' || sidebar_open || ',' || "
                    "sidebar_tab || ',' || active_board_id FROM user_session"),
        "0.0,0.0,1.0,1,24.0,90000.0,none,1,downscale,2000,15.0,0,0,settings,1");
}

TEST_F(SessionStoreTest, SaveThenLoadGivesTheSnapshotBack) {
    // The save writes a camera only to a live board, so board 2 has to exist first.
    exec("INSERT INTO boards (id, name) VALUES (2, 'two')");
    SessionSnapshot snapshot;
    snapshot.sidebar_tab = "boards";
    snapshot.recent_searches = { "tree", "\"quoted\"" };
    snapshot.camera_pan_x = -120.25f;
    // 0.1 has no exact binary form. Stored as a double, the 32-bit value is about 0.10000000149,
    // and it must turn back into the same float on loading.
    snapshot.camera_pan_y = 0.1f;
    snapshot.camera_zoom = 0.3f;
    snapshot.canvas_background = CanvasBackground::Dots;
    snapshot.active_board_id = 2;
    snapshot.workspace_settings = { false, 0.1f, 1234.5f, 512, false, 7.5f, true };
    snapshot.sidebar_open = true;
    auto saved = storage.save_user_session(snapshot);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(load(), snapshot);
    // The camera went onto board 2 only; the REAL holds the 32-bit value exactly.
    EXPECT_EQ(value("SELECT camera_pan_y FROM boards WHERE id = 2"), fmt::format("{}", double(0.1f)));
    // Zoom and background are joined without a separator, so "1.0none" means that board 1 still
    // has zoom 1.0 and background none.
    EXPECT_EQ(value("SELECT camera_zoom || canvas_background FROM boards WHERE id = 1"), "1.0none");

    // The settings columns agree with the payload.
    exec("UPDATE user_session SET session_payload = NULL");
    // Without the payload the load depends on the columns alone. Everything must match except the
    // recent searches, which only the payload stores.
    SessionSnapshot from_columns = snapshot;
    from_columns.recent_searches.clear();
    EXPECT_EQ(load(), from_columns);
}

// The snapshot's board was deleted by another window: the settings are
// stored, but no board takes that window's camera, and the remembered board
// stays the one the other window chose.
TEST_F(SessionStoreTest, SavingForABoardThatIsNotLiveWritesNoBoard) {
    // Board 2 is archived, 99 does not exist and 3 is live. Board 5 stands for the choice of the
    // other window.
    exec("INSERT INTO boards (id, name, archived) VALUES (2, 'gone', 1), (3, 'three', 0), (5, 'five', 0)");
    exec("INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, active_board_id) "
         "VALUES (1, 0, 0, 1, 5)");
    struct Case {
        int64_t snapshot_board;
        char const* remembered;
        char const* cameras_written;  // boards with the snapshot's camera
    } const cases[] = {
        { 2, "5", "NULL" },
        { 99, "5", "NULL" },
        { 3, "3", "3" },
    };
    // All cases save into the same row. The boards that are not live come first, while 5 is still
    // remembered; saving for board 3 then replaces it.
    for (auto const& c : cases) {
        // Clears the camera of the previous case, so a pan of 42 can only come from the save that
        // follows.
        exec("UPDATE boards SET camera_pan_x = 0");
        SessionSnapshot snapshot;
        snapshot.active_board_id = c.snapshot_board;
        snapshot.camera_pan_x = 42.0f;
        // The board id doubles as the gap, so each save leaves its own mark: saving for 99 must
        // store a gap of 99 even though no board is written.
        snapshot.workspace_settings.import_gap = float(c.snapshot_board);
        auto saved = storage.save_user_session(snapshot);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(value("SELECT active_board_id FROM user_session"), c.remembered) << c.snapshot_board;
        EXPECT_EQ(value("SELECT import_gap FROM user_session"), std::to_string(c.snapshot_board))
            << c.snapshot_board;
        // group_concat over no rows gives NULL, which value() returns as the text "NULL".
        EXPECT_EQ(value("SELECT group_concat(id) FROM boards WHERE camera_pan_x = 42"), c.cameras_written)
            << c.snapshot_board;
    }
}

// The session row and the board's row are written together or not at all.
TEST_F(SessionStoreTest, AFailedViewportWriteLeavesTheSessionRowAsItWas) {
    // Creates the row with the tab "settings", the value that must survive the failed save below.
    ASSERT_TRUE(storage.save_user_session(SessionSnapshot {}));
    // The trigger makes any update of a board's camera fail, so the error comes after the session
    // row has been written.
    exec("CREATE TRIGGER no_camera BEFORE UPDATE OF camera_pan_x ON boards BEGIN SELECT RAISE(ABORT, 'locked'); END");
    SessionSnapshot snapshot;
    snapshot.sidebar_tab = "boards";
    auto saved = storage.save_user_session(snapshot);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to save board viewport: locked");
    // The failed save had already written "boards" here, so finding "settings" shows that the
    // write was rolled back.
    EXPECT_EQ(value("SELECT sidebar_tab FROM user_session"), "settings");

    // The first trigger is still active. Getting the session error rather than the viewport error
    // shows that the session row is written before the board.
    exec("CREATE TRIGGER no_session BEFORE INSERT ON user_session BEGIN SELECT RAISE(ABORT, 'nope'); END");
    exec("DELETE FROM user_session");
    saved = storage.save_user_session(snapshot);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to save user session: nope");
}

// Infinite or NaN values must never reach the database: a NaN would fail the
// NOT NULL columns, and an infinity would be written into a payload that can
// never be read back.
TEST_F(SessionStoreTest, NonFiniteValuesAreRefusedOrReplacedByTheirDefault) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // A bad camera or gap refuses the whole save. The target area and rotation, tested further
    // down, are replaced by their defaults and the save goes on.
    struct Refused {
        char const* name;
        void (*change)(SessionSnapshot&, float);
        char const* error;
    } const refused[] = {
        { "pan x", [](SessionSnapshot& s, float v) { s.camera_pan_x = v; }, "cannot save a non-finite camera" },
        { "pan y", [](SessionSnapshot& s, float v) { s.camera_pan_y = v; }, "cannot save a non-finite camera" },
        { "zoom", [](SessionSnapshot& s, float v) { s.camera_zoom = v; }, "cannot save a non-finite camera" },
        { "gap", [](SessionSnapshot& s, float v) { s.workspace_settings.import_gap = v; }, "cannot save a non-finite image gap" },
    };
    for (auto const& c : refused) {
        for (float bad : { nan, inf, -inf }) {
            SessionSnapshot snapshot;
            c.change(snapshot, bad);
            auto saved = storage.save_user_session(snapshot);
            ASSERT_FALSE(saved) << c.name;
            EXPECT_EQ(saved.error(), c.error);
            // No row at all may exist afterwards, so the check has to come before the session row
            // is written. The board's zoom must be untouched too.
            EXPECT_EQ(value("SELECT COUNT(*) FROM user_session"), "0") << c.name;
            EXPECT_EQ(value("SELECT camera_zoom FROM boards WHERE id = 1"), "1") << c.name;
        }
    }

    for (float bad : { nan, inf, -inf }) {
        SessionSnapshot snapshot;
        snapshot.workspace_settings.import_target_canvas_area = bad;
        snapshot.workspace_settings.rotation_snap_degrees = bad;
        auto saved = storage.save_user_session(snapshot);
        ASSERT_TRUE(saved) << saved.error();
        // Both fields are bad at once and each gets its own default, 90000 and 15. The load that
        // follows must then equal a default snapshot.
        EXPECT_EQ(value("SELECT import_target_canvas_area || ',' || rotation_snap_degrees FROM user_session"),
            "90000.0,15.0");
        EXPECT_EQ(load(), SessionSnapshot {});
    }
}

TEST_F(SessionStoreTest, AMissingSessionTableIsReportedByTheQueryStep) {
    exec("DROP TABLE user_session");
    auto snapshot = storage.load_user_session();
    ASSERT_FALSE(snapshot);
    // A load returns this text as its error, while a restore succeeds with the same text in its
    // unreadable list. Saving reports the missing table under its own prefix.
    EXPECT_EQ(snapshot.error(), "failed to prepare user-session query: no such table: user_session");
    auto saved = storage.save_user_session(SessionSnapshot {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to save user session: no such table: user_session");
}

}  // namespace
