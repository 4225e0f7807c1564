#include "app/app.h"
#include "board_library.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using app::App;
using app_test::BoardLibrary;

std::unique_ptr<App> restored_app(Storage const& storage) {
    auto app = std::make_unique<App>();
    app->storage = storage;
    auto session = storage.load_user_session();
    if (!session) throw std::runtime_error(session.error());
    app->apply_session(*session);
    return app;
}

TEST(PersistChanges, WritesEditsAndTheSessionOnlyWhenItChanged) {
    BoardLibrary library;
    auto note = library.annotate(AnnotationKind::Textbox, 0, 0, "before");
    auto app = restored_app(library.storage);
    app->canvas_document.annotations = library.annotations;

    // Nothing changed: the session is not written again, so a camera written
    // behind the App's back stays.
    library.exec("UPDATE boards SET camera_zoom = 3.0 WHERE id = 1");
    app->persist_changes();
    EXPECT_EQ(library.storage.load_active_board_viewport()->second.camera_zoom, 3.0f);

    app->canvas_document.annotations[0].text = "after";
    app->canvas_document.mark_annotation_dirty(note.id);
    app->canvas_document.zoom = 2.0f;
    app->persist_changes();
    auto stored = library.storage.load_board_annotations(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(0).text, "after");
    EXPECT_EQ(library.storage.load_active_board_viewport()->second.camera_zoom, 2.0f);
    ASSERT_TRUE(app->last_saved_session);
    EXPECT_EQ(*app->last_saved_session, app->session_snapshot());
}

TEST(PersistChanges, AFailureThatRepeatsIsReportedOnce) {
    BoardLibrary library;
    auto note = library.annotate(AnnotationKind::Textbox, 0, 0, "text");
    auto app = restored_app(library.storage);
    app->canvas_document.annotations = library.annotations;
    library.exec("DROP TABLE canvas_annotations");

    app->canvas_document.mark_annotation_dirty(note.id);
    app->persist_changes();
    EXPECT_FALSE(app->status.empty());
    std::string const first = app->status;

    app->status = "Library ready";
    app->persist_changes();
    EXPECT_EQ(app->status, "Library ready") << "the same failure is not reported every frame; first: " << first;
}

// A library that refuses every edit of a textbox: each edit's failure is
// shown, and each reason goes to standard error once, however often the
// writes are tried again.
TEST(PersistChanges, EachFailedEditIsShownAndEachReasonLoggedOnce) {
    BoardLibrary library;
    auto note = library.annotate(AnnotationKind::Textbox, 0, 0, "text");
    auto app = restored_app(library.storage);
    app->canvas_document.annotations = library.annotations;
    auto const refuse = [&](std::string_view reason) {
        library.exec("DROP TRIGGER IF EXISTS refuse");
        library.exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON canvas_annotations "
                                 "BEGIN SELECT RAISE(ABORT, '{}'); END;",
                                 reason));
    };
    auto const start = std::chrono::steady_clock::now();
    auto const edit_at = [&](std::string text, int seconds) {
        app->status = "Library ready";
        app->failure_line.reset();
        app->canvas_document.annotations[0].text = std::move(text);
        app->canvas_document.mark_annotation_dirty(note.id);
        app->persist_changes(start + std::chrono::seconds(seconds));
    };

    refuse("database or disk is full");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        edit_at(fmt::format("edit {}", i), i);
        EXPECT_NE(app->status.find("database or disk is full"), std::string::npos) << i << ": " << app->status;
        ASSERT_TRUE(app->failure_line) << i;
        EXPECT_EQ(app->failure_line->text, app->status);
    }
    refuse("attempt to write a readonly database");
    edit_at("edit 3", 3);
    EXPECT_NE(app->status.find("readonly"), std::string::npos) << app->status;
    std::string const logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
    EXPECT_NE(logged.find("database or disk is full"), std::string::npos) << logged;
    EXPECT_NE(logged.find("readonly"), std::string::npos) << logged;
}

TEST(PersistChanges, WithoutStorageWritesNothing) {
    App app;
    app.status = "Storage unavailable: no library";
    app.canvas_document.zoom = 4.0f;
    app.persist_changes();
    EXPECT_EQ(app.status, "Storage unavailable: no library");
    EXPECT_FALSE(app.last_saved_session);
}

}  // namespace

// Another connection holds the write lock when an edit is made: the frame
// puts the save off and asks for another frame; when the window closes
// after the lock went, the edit is still written (the close used to write
// only the session).
TEST(SaveEditsBeforeExit, WritesAnEditTheFramesPutOff) {
    BoardLibrary library;
    auto note = library.annotate(AnnotationKind::Textbox, 0, 0, "before");
    auto app = restored_app(library.storage);
    app->canvas_document.annotations = library.annotations;
    std::vector<std::chrono::milliseconds> asked;
    app->frame_save.ask_frame_after = [&](std::chrono::milliseconds delay) { asked.push_back(delay); };
    auto writer = library.connect();
    ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE;"));

    app->canvas_document.annotations[0].text = "after";
    app->canvas_document.mark_annotation_dirty(note.id);
    app->persist_changes();
    EXPECT_EQ(asked, std::vector { document::BUSY_RETRY_DELAY });
    EXPECT_EQ(app->canvas_document.dirty_annotation_ids, std::vector { note.id });

    ASSERT_TRUE(writer.execute_batch("COMMIT;"));
    app->on_exit();
    EXPECT_EQ(library.storage.load_board_annotations(1)->at(0).text, "after");
    EXPECT_TRUE(app->canvas_document.dirty_annotation_ids.empty());
}

// What the close cannot write is told on standard error, once, with how
// many edits were lost.
TEST(SaveEditsBeforeExit, TellsWhatItCouldNotSave) {
    BoardLibrary library;
    auto note = library.annotate(AnnotationKind::Textbox, 0, 0, "text");
    auto app = restored_app(library.storage);
    app->canvas_document.annotations = library.annotations;
    library.exec("CREATE TRIGGER refuse BEFORE UPDATE ON canvas_annotations BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    app->canvas_document.annotations[0].text = "lost";
    app->canvas_document.mark_annotation_dirty(note.id);

    testing::internal::CaptureStderr();
    app->on_exit();
    std::string const logged = testing::internal::GetCapturedStderr();
    std::string const expected = fmt::format("1 board edit not saved: failed to update canvas annotation {}: refused", note.id);
    EXPECT_EQ(logged, expected + "\n");
    EXPECT_EQ(app->status, expected);
}

// Two windows on one library. The first sets the background and the image
// gap and closes; the second closes later. What the second did not change
// keeps what the first stored (its close used to write its whole session
// back); its own camera stands, since it was closed last.
TEST(SaveEditsBeforeExit, AClosingWindowWritesOnlyWhatItChanged) {
    struct Case {
        char const* name;
        void (*change)(App&);
        float snap;
    } const cases[] = {
        { "the second changed nothing", [](App&) {}, 15.0f },
        { "the second changed the rotation snap", [](App& a) { a.workspace_settings.rotation_snap_degrees = 5.0f; },
          5.0f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BoardLibrary library;
        auto first = restored_app(library.storage);
        auto second = restored_app(library.storage);
        first->canvas_document.canvas_background = CanvasBackground::Grid;
        first->workspace_settings.import_gap = 40.0f;
        first->canvas_document.zoom = 2.0f;
        first->on_exit();
        c.change(*second);
        second->on_exit();
        EXPECT_EQ(second->status, "") << second->status;

        auto stored = library.storage.load_user_session();
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(stored->canvas_background, CanvasBackground::Grid);
        EXPECT_EQ(stored->workspace_settings.import_gap, 40.0f);
        EXPECT_EQ(stored->workspace_settings.rotation_snap_degrees, c.snap);
        EXPECT_EQ(stored->camera_zoom, 1.0f);
    }
}

// The next start opens what the window closed last showed, even when that
// window changed nothing and the other one opened another board since.
TEST(SaveEditsBeforeExit, TheBoardOfTheWindowClosedLastStands) {
    BoardLibrary library;
    auto created = library.storage.create_board("Two");
    ASSERT_TRUE(created) << created.error();
    auto first = restored_app(library.storage);
    ASSERT_TRUE(library.storage.set_active_board(created->id));
    auto second = restored_app(library.storage);
    ASSERT_EQ(second->active_board_id, created->id);
    second->on_exit();
    first->on_exit();
    EXPECT_EQ(library.storage.load_user_session()->active_board_id, 1);
}
