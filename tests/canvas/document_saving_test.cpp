#include "canvas/canvas.h"
#include "document_fakes.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

using namespace canvas_test;

namespace {

// A real library in a temporary folder with the active board loaded into a
// document: two placements and two annotations.
class SavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto active = storage->load_active_board_viewport();
        ASSERT_TRUE(active) << active.error();
        board_id = active->first;
        for (float x : { 0.0f, 500.0f }) {
            auto item = storage->import_to_board(board_id, storage->originals_dir / fmt::format("{}.png", x),
                                                 "image/png", 100, 50, 10, x, 0, 1);
            ASSERT_TRUE(item) << item.error();
        }
        for (auto kind : { AnnotationKind::Line, AnnotationKind::Textbox }) {
            auto a = storage->create_annotation(board_id, kind, 0, 0, 300, 100, "", TextSize::M, StrokeWidth::M,
                                                AnnotationColor::Default, false);
            ASSERT_TRUE(a) << a.error();
        }
        reload();
    }

    // Loads the board the way the application does after a switch.
    void reload() {
        reload_active_board(doc, *storage, maker);
    }

    // Makes every later storage call fail: the database file is replaced by a folder.
    void break_storage() {
        for (char const* suffix : { "", "-wal", "-shm" })
            std::filesystem::remove(storage->database_path.string() + suffix);
        std::filesystem::create_directory(storage->database_path);
    }

    int64_t placement(std::size_t index) const { return doc.placements.at(index).id(); }
    int64_t annotation_of(AnnotationKind kind) const {
        for (auto const& a : doc.annotations) {
            if (a.kind == kind) return a.id;
        }
        return 0;
    }

    SessionSnapshot session_at(float pan_x) const {
        SessionSnapshot s;
        s.active_board_id = board_id;
        s.camera_pan_x = pan_x;
        return s;
    }

    test_support::TempLibrary library;
    std::optional<Storage> storage = library.storage;
    int64_t board_id { 0 };
    FakeTextureMaker maker;
    CanvasDocument doc;
    std::optional<SessionSnapshot> last_saved;
};

}  // namespace

TEST_F(SavingTest, WritesEditsArchivedAnnotationsDrawOrderAndSession) {
    int64_t const first = placement(0);
    int64_t const line = annotation_of(AnnotationKind::Line);
    int64_t const textbox = annotation_of(AnnotationKind::Textbox);

    doc.move_placements({ { first, 1, 2 } }, 10, 20);
    doc.set_placement_scale(first, 3);
    doc.selected_annotations = { line };
    ASSERT_TRUE(doc.set_selected_stroke_width(StrokeWidth::L));
    doc.begin_textbox_edit(textbox);   // left blank: archived when the edit ends
    doc.end_textbox_edit();
    doc.selected_placements = { first };
    doc.selected_annotations = {};
    ASSERT_TRUE(doc.reorder_selection(false));
    auto const expected_order = doc.stack_snapshot();

    auto saved = doc.save_changes(last_saved, storage, session_at(7));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(doc.dirty_placement_ids.empty() && doc.dirty_annotation_ids.empty()
                && doc.archived_annotation_ids.empty());
    EXPECT_FALSE(doc.stack_dirty);
    ASSERT_TRUE(last_saved);
    EXPECT_EQ(last_saved->camera_pan_x, 7.0f);

    reload();
    auto moved = doc.placement_record(first);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->item.x, 11.0f);
    EXPECT_EQ(moved->item.y, 22.0f);
    EXPECT_EQ(moved->item.scale, 3.0f);
    ASSERT_EQ(doc.annotations.size(), 1u);
    EXPECT_EQ(doc.annotations[0].id, line);
    EXPECT_EQ(doc.annotations[0].stroke_width, StrokeWidth::L);
    EXPECT_EQ(*storage->load_board_stack(board_id), expected_order);
    EXPECT_EQ(storage->load_user_session()->camera_pan_x, 7.0f);
}

TEST_F(SavingTest, AFrameWithNothingPendingMakesNoStorageCall) {
    ASSERT_TRUE(doc.save_changes(last_saved, storage, session_at(1)));
    break_storage();
    // Same session, nothing queued: a call would fail on the broken library.
    EXPECT_TRUE(doc.save_changes(last_saved, storage, session_at(1)));
    // A queued edit does reach storage.
    doc.move_placements({ { placement(0), 0, 0 } }, 1, 1);
    EXPECT_FALSE(doc.save_changes(last_saved, storage, session_at(1)));
}

TEST_F(SavingTest, OnlyAChangedSessionIsWritten) {
    ASSERT_TRUE(doc.save_changes(last_saved, storage, session_at(1)));
    SessionSnapshot changed = session_at(1);
    changed.recent_searches = { "cats" };
    ASSERT_TRUE(doc.save_changes(last_saved, storage, changed));
    EXPECT_EQ(storage->load_user_session()->recent_searches, (std::vector<std::string> { "cats" }));
    EXPECT_EQ(last_saved, changed);
}

TEST_F(SavingTest, WithoutStorageNothingIsTaken) {
    doc.dirty_placement_ids = { placement(0) };
    doc.dirty_annotation_ids = { annotation_of(AnnotationKind::Line) };
    doc.archived_annotation_ids = { 99 };
    doc.stack_dirty = true;
    std::optional<Storage> none;
    EXPECT_TRUE(doc.save_changes(last_saved, none, session_at(1)));
    EXPECT_EQ(doc.dirty_placement_ids.size(), 1u);
    EXPECT_EQ(doc.dirty_annotation_ids.size(), 1u);
    EXPECT_EQ(doc.archived_annotation_ids.size(), 1u);
    EXPECT_TRUE(doc.stack_dirty);
    EXPECT_FALSE(last_saved);
    EXPECT_TRUE(document::save_session_snapshot(last_saved, none, session_at(1)));
    EXPECT_FALSE(last_saved);
}

// Another window on the library stores its background and a setting after
// this one saved: a session save writes only what changed here since, so
// their values stay; the parts asked for always are written even unchanged.
TEST_F(SavingTest, ASessionSaveWritesWhatChangedSinceTheLastOneAndWhatIsAskedFor) {
    ASSERT_TRUE(document::save_session_snapshot(last_saved, storage, session_at(3)));
    EXPECT_EQ(last_saved, session_at(3));
    SessionSnapshot theirs = session_at(-4);
    theirs.canvas_background = CanvasBackground::Grid;
    theirs.workspace_settings.import_gap = 40.0f;
    ASSERT_TRUE(storage->save_user_session(theirs));

    ASSERT_TRUE(document::save_session_snapshot(last_saved, storage, session_at(3)));
    EXPECT_EQ(*storage->load_user_session(), theirs);
    ASSERT_TRUE(document::save_session_snapshot(last_saved, storage, session_at(5)));
    EXPECT_EQ(last_saved, session_at(5));
    SessionSnapshot expected = theirs;
    expected.camera_pan_x = 5.0f;
    EXPECT_EQ(*storage->load_user_session(), expected);

    ASSERT_TRUE(storage->save_user_session(theirs));
    SessionFields camera;
    camera.camera = true;
    ASSERT_TRUE(document::save_session_snapshot(last_saved, storage, session_at(5), camera));
    EXPECT_EQ(*storage->load_user_session(), expected);

    // A failed write keeps the last saved snapshot, so the next save tries again.
    break_storage();
    EXPECT_TRUE(document::save_session_snapshot(last_saved, storage, session_at(5)));
    auto again = document::save_session_snapshot(last_saved, storage, session_at(6));
    EXPECT_FALSE(again);
    EXPECT_EQ(last_saved, session_at(5));
}

// A write that fails must not lose the edit: it stays queued, is retried by
// the next save, and every save that fails answers so, also when the failure
// repeats the last one (a command ending in such a save reported success).
TEST_F(SavingTest, AFailedWriteStaysQueuedAndFailsEverySave) {
    int64_t const first = placement(0);
    int64_t const second = placement(1);
    int64_t const line = annotation_of(AnnotationKind::Line);
    library.exec(fmt::format("CREATE TRIGGER block_first BEFORE UPDATE ON board_items WHEN NEW.id = {} "
                        "BEGIN SELECT RAISE(ABORT, 'blocked'); END;",
                        first));

    doc.move_placements({ { first, 0, 0 }, { second, 0, 0 } }, 5, 5);
    doc.selected_annotations = { line };
    ASSERT_TRUE(doc.set_selected_annotation_color(AnnotationColor::Coral));
    doc.selected_placements = { second };
    ASSERT_TRUE(doc.reorder_selection(true));

    auto saved = doc.save_changes(last_saved, storage, session_at(2));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("failed to update board item"), std::string::npos) << saved.error();
    EXPECT_NE(saved.error().find("blocked"), std::string::npos) << saved.error();
    // The later writes still ran.
    EXPECT_EQ(last_saved, session_at(2));
    EXPECT_FALSE(doc.stack_dirty);
    EXPECT_TRUE(doc.dirty_annotation_ids.empty());
    // Only the failed edit stays queued.
    EXPECT_EQ(doc.dirty_placement_ids, (std::vector<int64_t> { first }));

    // The next save retries it and fails the same way.
    auto again = doc.save_changes(last_saved, storage, session_at(2));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), saved.error());
    EXPECT_EQ(doc.dirty_placement_ids, (std::vector<int64_t> { first }));

    // The edit made meanwhile is the one written once the database accepts it.
    doc.move_placements({ { first, 40, 40 } }, 0, 0);
    library.exec("DROP TRIGGER block_first;");
    ASSERT_TRUE(doc.save_changes(last_saved, storage, session_at(2)));
    EXPECT_TRUE(doc.dirty_placement_ids.empty());

    reload();
    EXPECT_EQ(doc.placement_record(first)->item.x, 40.0f);
    EXPECT_EQ(doc.placement_record(second)->item.x, 5.0f);
    EXPECT_EQ(doc.annotations[0].color, AnnotationColor::Coral);
    EXPECT_EQ(storage->load_board_stack(board_id)->front(), (StackEntry { StackItemKind::Placement, second }));
}

TEST_F(SavingTest, FailedArchiveDrawOrderAndSessionAreRetried) {
    int64_t const textbox = annotation_of(AnnotationKind::Textbox);
    doc.begin_textbox_edit(textbox);
    doc.end_textbox_edit();
    doc.selected_placements = { placement(1) };
    ASSERT_TRUE(doc.reorder_selection(true));
    auto const order = doc.stack_snapshot();
    auto const good_storage = storage;
    std::filesystem::path const db_path = storage->database_path;
    std::filesystem::rename(db_path, db_path.string() + ".away");
    std::filesystem::create_directory(db_path);

    auto saved = doc.save_changes(last_saved, storage, session_at(4));
    ASSERT_FALSE(saved);
    EXPECT_EQ(doc.archived_annotation_ids, (std::vector<int64_t> { textbox }));
    EXPECT_TRUE(doc.stack_dirty);
    EXPECT_FALSE(last_saved);
    EXPECT_FALSE(doc.save_changes(last_saved, storage, session_at(4)));   // and again

    std::filesystem::remove(db_path);
    std::filesystem::rename(db_path.string() + ".away", db_path);
    ASSERT_TRUE(doc.save_changes(last_saved, storage, session_at(4)));
    EXPECT_TRUE(doc.archived_annotation_ids.empty());
    EXPECT_FALSE(doc.stack_dirty);
    EXPECT_EQ(last_saved, session_at(4));
    EXPECT_EQ(*storage->load_board_stack(board_id), order);
    auto annotations = storage->load_board_annotations(board_id);
    ASSERT_TRUE(annotations);
    EXPECT_EQ(annotations->size(), 1u);
}

TEST_F(SavingTest, QueuedIdsOfItemsThatLeftTheDocumentAreDropped) {
    doc.dirty_placement_ids = { 12345 };
    doc.dirty_annotation_ids = { 54321 };
    ASSERT_TRUE(doc.save_changes(last_saved, storage, session_at(0)));
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
    EXPECT_TRUE(doc.dirty_annotation_ids.empty());
}

namespace {

// The row stored for a placement of the document.
std::optional<BoardItemRecord> stored_item(Storage const& storage, int64_t id) {
    auto items = storage.load_board_items(1);
    if (!items) return std::nullopt;
    for (auto const& item : *items)
        if (item.item.id == id) return item.item;
    return std::nullopt;
}

// The library's board loaded, a placement moved, and another connection
// holding the database's write lock until the test commits it.
class BusySavingTest : public SavingTest {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE;"));
        moved = placement(0);
        doc.move_placements({ { moved, 1, 2 } }, 10, 20);
    }

    db::Connection writer = library.connect();
    int64_t moved { 0 };
    document::FrameSaveState state;
};

}  // namespace

// Another connection holds the write lock: a frame's save does not wait for
// it, reports nothing, keeps the edit and the session queued, and writes both
// in the first frame after the lock is gone.
TEST_F(BusySavingTest, AFrameSaveSkipsABusyDatabaseAndLosesNothing) {
    last_saved = session_at(1);
    auto const now = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, session_at(2), now)) << frame;
    EXPECT_EQ(last_saved, session_at(1));
    EXPECT_TRUE(state.busy_since.has_value());

    ASSERT_TRUE(writer.execute_batch("COMMIT;"));
    EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, session_at(2), now));
    EXPECT_EQ(last_saved, session_at(2));
    EXPECT_EQ(storage->load_user_session()->camera_pan_x, 2);
    EXPECT_EQ(stored_item(*storage, moved), doc.placement_record(moved)->item);
    EXPECT_FALSE(state.busy_since.has_value());
}

// A lock that outlasts the library's busy timeout is waited for once, in
// full, and reported; the edit still reaches storage, at the first retry
// after the lock went.
TEST_F(BusySavingTest, AFrameSaveReportsALockThatOutlastsTheBusyTimeout) {
    storage->options.busy_timeout = std::chrono::milliseconds(40);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, session_at(3), start));
    auto const reported = document::save_changes_in_frame(doc, state, last_saved, storage, session_at(3),
                                                          start + storage->options.busy_timeout);
    ASSERT_FALSE(reported);
    EXPECT_NE(reported.error().find("locked"), std::string::npos) << reported.error();

    ASSERT_TRUE(writer.execute_batch("COMMIT;"));
    EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, session_at(3),
                                                start + storage->options.busy_timeout + document::FIRST_RETRY_DELAY));
    EXPECT_EQ(stored_item(*storage, moved), doc.placement_record(moved)->item);
    EXPECT_EQ(last_saved, session_at(3));
}

namespace {

using std::chrono::milliseconds;

// The library refuses every change of a placement (as a full disk does) and
// a placement is moved: the frame's saves run on a clock of the test's own.
class FailingFrameSaveTest : public SavingTest {
protected:
    void SetUp() override {
        SavingTest::SetUp();
        refuse_placement_updates("database or disk is full");
        doc.move_placements({ { placement(0), 1, 2 } }, 10, 20);
    }

    void refuse_placement_updates(std::string_view reason) {
        library.exec("DROP TRIGGER IF EXISTS refuse;");
        library.exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON board_items "
                                 "BEGIN SELECT RAISE(ABORT, '{}'); END;",
                                 reason));
    }

    // One frame's save at `at` after the start; its answer, and whether it
    // tried to write.
    struct Frame {
        Result<void> answer;
        bool tried { false };
    };
    Frame frame(milliseconds at) {
        auto const last_try = [&] {
            return state.retry ? state.retry->last_try : std::chrono::steady_clock::time_point::min();
        };
        auto const before = last_try();
        auto answer = document::save_changes_in_frame(doc, state, last_saved, storage, session_at(0), start + at);
        return { std::move(answer), !state.retry || last_try() != before };
    }

    std::chrono::steady_clock::time_point const start = std::chrono::steady_clock::now();
    document::FrameSaveState state;
};

}  // namespace

// A write that keeps failing is not tried in every frame: the wait between
// tries doubles from half a second to half a minute. Only the first failure
// is reported; the edit stays queued and is written once the library takes it.
TEST_F(FailingFrameSaveTest, AWriteThatKeepsFailingIsTriedLessAndLessOften) {
    int64_t const moved = placement(0);
    std::vector<int64_t> tries;
    std::vector<int64_t> reported;
    for (int64_t t = 0; t <= 120'000; t += 100) {
        auto const [answer, tried] = frame(milliseconds(t));
        if (tried) tries.push_back(t);
        if (!answer) {
            reported.push_back(t);
            EXPECT_NE(answer.error().find("database or disk is full"), std::string::npos) << answer.error();
        }
    }
    EXPECT_EQ(tries, (std::vector<int64_t> { 0, 500, 1'500, 3'500, 7'500, 15'500, 31'500, 61'500, 91'500 }));
    EXPECT_EQ(reported, (std::vector<int64_t> { 0 }));
    EXPECT_EQ(doc.dirty_placement_ids, (std::vector<int64_t> { moved }));

    library.exec("DROP TRIGGER refuse;");
    EXPECT_FALSE(frame(milliseconds(121'400)).tried);
    auto const written = frame(milliseconds(121'500));
    EXPECT_TRUE(written.tried);
    EXPECT_TRUE(written.answer);
    EXPECT_FALSE(state.retry);
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
    EXPECT_EQ(stored_item(*storage, moved), doc.placement_record(moved)->item);
}

// While the writes wait for their next try, a new edit is tried within half
// a second and its failure reported, whichever placement it moved; so is a
// failure whose reason changed. Frames without news stay quiet.
TEST_F(FailingFrameSaveTest, NewEditsAndNewReasonsAreReported) {
    ASSERT_FALSE(frame(milliseconds(0)).answer);
    for (int64_t t = 100; t <= 20'000; t += 100) ASSERT_TRUE(frame(milliseconds(t)).answer) << t;
    // Last try at 15.5 s; the next is due at 31.5 s.

    struct Step {
        char const* what;
        int64_t at;
        std::function<void()> edit;
        bool tried;
        bool reported;
    } const steps[] = {
        { "another placement moved", 20'100, [&] { doc.move_placements({ { placement(1), 0, 0 } }, 3, 3); }, true, true },
        { "nothing new", 20'200, [] {}, false, false },
        { "the failed placement moved again", 25'000, [&] { doc.move_placements({ { placement(0), 0, 0 } }, 1, 1); },
          true, true },
        { "an edit within half a second", 25'200, [&] { doc.move_placements({ { placement(0), 0, 0 } }, 2, 2); },
          false, false },
        { "that edit after half a second", 25'500, [] {}, true, true },
        { "a retry without news", 41'500, [] {}, true, false },
        { "a new reason", 73'500, [&] { refuse_placement_updates("attempt to write a readonly database"); }, true,
          true },
    };
    for (auto const& step : steps) {
        step.edit();
        auto const [answer, tried] = frame(milliseconds(step.at));
        EXPECT_EQ(tried, step.tried) << step.what;
        EXPECT_EQ(!answer, step.reported) << step.what;
    }
}
