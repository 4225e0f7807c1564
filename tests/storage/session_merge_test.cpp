// Two windows on one library share the session row and the boards' rows: a
// save writes only the parts it is given, and every other part keeps what
// the other window stored, the settings inside the stored payload included.
#include "board_test_fixture.h"

namespace {

using test_support::LibraryTest;

// Supplies the two sessions that the tests play against each other and a checked load. A save or
// load touches both the session row and the row of the active board, which holds camera and
// background, so the fixture prepares a second board as well.
class SessionMergeTest : public LibraryTest {
protected:
    // Board 2 shows what the other window's session shows on board 1.
    void SetUp() override {
        // With these values, switching the active board to 2 leaves the camera and background of a
        // loaded `theirs` unchanged, so only the board id differs in that case.
        exec("INSERT INTO boards (id, name, camera_pan_x, camera_pan_y, camera_zoom, canvas_background) "
             "VALUES (2, 'two', 10, 20, 2, 'grid')");
    }

    // The session another window stored; each part differs from `mine`.
    static SessionSnapshot theirs() {
        SessionSnapshot snapshot;
        snapshot.sidebar_tab = "boards";
        snapshot.recent_searches = { "tree" };
        snapshot.camera_pan_x = 10.0f;
        snapshot.camera_pan_y = 20.0f;
        snapshot.camera_zoom = 2.0f;
        snapshot.canvas_background = CanvasBackground::Grid;
        // These values are positional, so a change to the order of the settings fields silently
        // moves them. The 45 is the rotation snap that a later test expects by number.
        snapshot.workspace_settings = { false, 40.0f, 5000.0f, 800, false, 45.0f, true };
        snapshot.sidebar_open = true;
        return snapshot;
    }
    // This window's session: the defaults, with a camera and searches of its own.
    static SessionSnapshot mine() {
        // Parts not set here rely on their defaults differing from `theirs`; a part that were
        // equal in both would make its case prove nothing.
        SessionSnapshot snapshot;
        snapshot.recent_searches = { "cat", "dog" };
        snapshot.camera_pan_x = -7.0f;
        snapshot.camera_pan_y = 3.0f;
        snapshot.camera_zoom = 0.25f;
        return snapshot;
    }

    // A failed load is recorded as a test failure and replaced by a default snapshot, because a
    // helper that returns a value cannot use the fatal assertions.
    SessionSnapshot load() {
        auto snapshot = storage.load_user_session();
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot.value_or(SessionSnapshot {});
    }
};

TEST_F(SessionMergeTest, EachPartIsWrittenAloneAndTheOthersKeepWhatAnotherWindowStored) {
    struct Case {
        char const* name;
        // The pointer to member picks the one flag to raise, and `take` copies the matching
        // values, so flag and values must name the same part in each row.
        bool SessionFields::* field;
        void (*take)(SessionSnapshot& to, SessionSnapshot const& from);
        int64_t my_board { 1 };
    } const cases[] = {
        { "camera", &SessionFields::camera, [](SessionSnapshot& to, SessionSnapshot const& from) {
              // One flag covers all three camera values, so they are written together.
              to.camera_pan_x = from.camera_pan_x;
              to.camera_pan_y = from.camera_pan_y;
              to.camera_zoom = from.camera_zoom;
          } },
        { "background", &SessionFields::canvas_background,
          [](SessionSnapshot& to, SessionSnapshot const& from) { to.canvas_background = from.canvas_background; } },
        { "active board", &SessionFields::active_board,
          [](SessionSnapshot& to, SessionSnapshot const& from) { to.active_board_id = from.active_board_id; }, 2 },
        { "sidebar open", &SessionFields::sidebar_open,
          [](SessionSnapshot& to, SessionSnapshot const& from) { to.sidebar_open = from.sidebar_open; } },
        { "sidebar tab", &SessionFields::sidebar_tab,
          [](SessionSnapshot& to, SessionSnapshot const& from) { to.sidebar_tab = from.sidebar_tab; } },
        { "recent searches", &SessionFields::recent_searches,
          [](SessionSnapshot& to, SessionSnapshot const& from) { to.recent_searches = from.recent_searches; } },
        { "auto scaling", &SessionFields::auto_image_scaling, [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.auto_image_scaling = from.workspace_settings.auto_image_scaling;
          } },
        { "image gap", &SessionFields::import_gap, [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.import_gap = from.workspace_settings.import_gap;
          } },
        { "import area", &SessionFields::import_target_canvas_area,
          [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.import_target_canvas_area = from.workspace_settings.import_target_canvas_area;
          } },
        { "cache side", &SessionFields::canvas_image_max_side, [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.canvas_image_max_side = from.workspace_settings.canvas_image_max_side;
          } },
        { "semantic search", &SessionFields::semantic_search_enabled,
          [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.semantic_search_enabled = from.workspace_settings.semantic_search_enabled;
          } },
        { "rotation snap", &SessionFields::rotation_snap_degrees, [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.rotation_snap_degrees = from.workspace_settings.rotation_snap_degrees;
          } },
        { "textbox background", &SessionFields::default_textbox_background,
          [](SessionSnapshot& to, SessionSnapshot const& from) {
              to.workspace_settings.default_textbox_background = from.workspace_settings.default_textbox_background;
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Storing the whole of `theirs` again undoes the previous round's change, so the cases do
        // not depend on their order.
        ASSERT_TRUE(storage.save_user_session(theirs()));
        SessionSnapshot my = mine();
        // Neither snapshot sets an active board, so the case for that part has to choose board 2
        // here to create a difference.
        my.active_board_id = c.my_board;
        SessionFields only;
        only.*c.field = true;

        // The expected session is `theirs` with one part taken from `my`. For the image gap,
        // everything stays as stored except the 40, which becomes this window's default.
        SessionSnapshot expected = theirs();
        c.take(expected, my);
        // The part is told apart from the others when it alone changed.
        EXPECT_EQ(changed_session_fields(theirs(), expected), only);

        auto saved = storage.save_user_session(my, only);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(load(), expected);
        // The settings columns were written from the merged settings too.
        exec("UPDATE user_session SET session_payload = NULL");
        // Without the payload, a load falls back on the columns, and the recent searches have
        // none, so they come back empty.
        expected.recent_searches.clear();
        EXPECT_EQ(load(), expected);
        // Board 2 keeps its zoom and background in every round, including the one that makes it
        // active. Writing this window's camera along with the board id would show 0.25 here.
        EXPECT_EQ(value("SELECT camera_zoom || canvas_background FROM boards WHERE id = 2"), "2.0grid");
    }
}

// What cannot be read of the stored session is not kept: the parts a save
// does not write then take what a load would show, or the window's own
// values where a load would fail.
TEST_F(SessionMergeTest, AStoredSessionThatCannotBeReadWholeIsReplacedByWhatALoadShows) {
    // The two columns that the refused payload's row sets to something other than the defaults;
    // the load is expected to recover both.
    SessionSnapshot const columns = [] {
        SessionSnapshot snapshot;
        snapshot.workspace_settings.import_gap = 31.5f;
        snapshot.sidebar_tab = "boards";
        return snapshot;
    }();
    struct Case {
        char const* name;
        char const* setup;
        // What the parts outside the save should hold afterwards: defaults without a row, the
        // columns when the payload is refused, and the window's own values when text in the gap
        // column makes the load itself fail.
        SessionSnapshot kept;
    } const cases[] = {
        { "no row yet", "", SessionSnapshot {} },
        { "a refused payload", "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, import_gap, "
                               "sidebar_tab, session_payload) VALUES (1, 0, 0, 1, 31.5, 'boards', 'not json')",
          columns },
        { "an unreadable gap column", "INSERT INTO user_session (id, camera_pan_x, camera_pan_y, camera_zoom, "
                                      "import_gap) VALUES (1, 0, 0, 1, 'wide')",
          theirs() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The setups insert row 1 themselves, so the row saved by the previous round has to go
        // first.
        exec("DELETE FROM user_session");
        // Board 1 is set apart from the camera (10, 20, 2) and grid of the snapshot being saved,
        // so an unwanted write to the board becomes visible.
        exec("UPDATE boards SET camera_pan_x = 0, camera_pan_y = 0, camera_zoom = 1, canvas_background = 'none' "
             "WHERE id = 1");
        if (*c.setup) exec(c.setup);
        SessionFields fields;
        fields.rotation_snap_degrees = true;
        auto saved = storage.save_user_session(theirs(), fields);
        ASSERT_TRUE(saved) << saved.error();

        SessionSnapshot expected = c.kept;
        expected.workspace_settings.rotation_snap_degrees = 45.0f;
        // The board's row keeps its camera and background.
        expected.camera_pan_x = 0.0f;
        // Applies even to the last case, where `kept` is `theirs`: its pan of 20 gives way to the
        // 0 in the board's row, since the camera was not among the parts saved.
        expected.camera_pan_y = 0.0f;
        expected.camera_zoom = 1.0f;
        expected.canvas_background = CanvasBackground::None;
        expected.active_board_id = 1;
        EXPECT_EQ(load(), expected);
    }
}

TEST_F(SessionMergeTest, WithoutAnyPartNothingIsWritten) {
    ASSERT_TRUE(storage.save_user_session(theirs()));
    // The session row already exists, so a write to it would be an update and hit the trigger. The
    // triggers turn even an update with unchanged values into an error, which comparing loaded
    // sessions could not reveal.
    exec("CREATE TRIGGER no_session BEFORE UPDATE ON user_session BEGIN SELECT RAISE(ABORT, 'session'); END;"
         "CREATE TRIGGER no_board BEFORE UPDATE ON boards BEGIN SELECT RAISE(ABORT, 'board'); END;");
    auto saved = storage.save_user_session(mine(), SessionFields {});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(load(), theirs());

    // Shows that the triggers do fire once a part is named. The text is the session trigger's, so
    // the session row is updated before any change to the board could raise its own.
    SessionFields camera;
    camera.camera = true;
    saved = storage.save_user_session(mine(), camera);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to save user session: session");
}

}  // namespace
