#include "canvas/canvas.h"
#include "document_fakes.h"
#include "test_support/child_process.h"
#include "test_support/poll_until.h"
#include "test_support/temp_library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>

using namespace canvas_test;

namespace {

constexpr int IMAGES = 1000;

// A board of a thousand placements, all loaded into a document, all selected
// and moved by one drag.
class LargeSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
            "INSERT INTO assets (id, original_path, filename, mime_type, width, height, file_size, imported_at) "
            "SELECT i, 'p' || i || '.png', 'p.png', 'image/png', 100, 100, 10, 1700000000 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
            "INSERT INTO board_items (id, board_id, asset_id, x, y, scale, rotation, z_index) "
            "SELECT i, 1, i, i * 200.0, 0, 1, 0, 0 FROM n;",
            IMAGES));
        reload_active_board(doc, *storage, maker);
        ASSERT_EQ(doc.placements.size(), size_t(IMAGES));
        std::vector<PlacementMove> moves;
        for (auto const& p : doc.placements) moves.push_back({ p.id(), p.record.item.x, p.record.item.y });
        doc.move_placements(std::move(moves), 0, 7);
    }

    // How many stored placements the drag moved.
    int moved_rows() const {
        auto items = storage->load_board_items(1);
        if (!items) throw std::runtime_error(items.error());
        int moved = 0;
        for (auto const& item : *items) moved += item.item.y == 7.0f;
        return moved;
    }

    test_support::TempLibrary library;
    std::optional<Storage> storage = library.storage;
    FakeTextureMaker maker;
    CanvasDocument doc;
    std::optional<SessionSnapshot> last_saved;
};

// Every connection the child opens ends the child at once, uncleanly, after
// this many changed rows: a crash in the middle of a save.
std::atomic<int> rows_before_crash { 0 };

void crash_after_rows(void*, int, char const*, char const*, sqlite3_int64) {
    if (--rows_before_crash == 0) std::raise(SIGKILL);
}

int install_crash(sqlite3* connection, char const**, sqlite3_api_routines const*) {
    sqlite3_update_hook(connection, crash_after_rows, nullptr);
    return SQLITE_OK;
}

}  // namespace

// A group move reaches the library whole or not at all: a crash half-way
// through its save leaves every placement where it was (each row used to
// commit on its own, leaving the board torn).
TEST_F(LargeSaveTest, ACrashDuringTheSaveLeavesAllOrNoneOfTheGesturesRows) {
    auto const answer = test_support::run_in_child([&] {
        rows_before_crash = IMAGES / 2;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_crash));
        auto saved = doc.save_changes(last_saved, storage, SessionSnapshot {});
        return std::string(saved ? "saved" : saved.error());
    });
    EXPECT_FALSE(answer) << "the child was not stopped by the crash: " << answer.value_or("");
    EXPECT_EQ(moved_rows(), 0);

    // Without a crash, the whole gesture is stored.
    ASSERT_TRUE(doc.save_changes(last_saved, storage, SessionSnapshot {}));
    EXPECT_EQ(moved_rows(), IMAGES);
}

// The frame hands a large change set to a thread of its own and does not
// wait for it: here another connection holds the write lock, so the rows
// cannot be stored yet. They stay the document's, to be queued again, until
// the frame that the thread asks for takes its answer.
TEST_F(LargeSaveTest, AFrameHandsALargeSaveOffAndTakesItsAnswerLater) {
    document::FrameSaveState state;
    std::atomic<int> frames_asked { 0 };
    state.ask_frame_after = [&](std::chrono::milliseconds) { ++frames_asked; };
    auto writer = library.connect();
    ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE;"));

    auto const now = std::chrono::steady_clock::now();
    ASSERT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, SessionSnapshot {}, now));
    ASSERT_TRUE(state.in_flight);
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
    // Later frames only look for the answer; the session waits for it too.
    SessionSnapshot moved_camera;
    moved_camera.camera_pan_x = 3;
    EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, moved_camera, now));
    EXPECT_FALSE(last_saved);

    ASSERT_TRUE(writer.execute_batch("COMMIT;"));
    ASSERT_TRUE(test_support::poll_until([&] { return frames_asked > 0; }));
    EXPECT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, moved_camera, now));
    EXPECT_FALSE(state.in_flight);
    EXPECT_EQ(moved_rows(), IMAGES);
    EXPECT_EQ(last_saved, moved_camera);
}

// The thread's save fails: its rows are queued again and the failure is
// reported by the frame that takes the answer; the next try stores them.
TEST_F(LargeSaveTest, RowsOfAFailedSaveOffTheFrameAreQueuedAgain) {
    library.exec("CREATE TRIGGER refuse BEFORE UPDATE ON board_items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    document::FrameSaveState state;
    auto const now = std::chrono::steady_clock::now();
    ASSERT_TRUE(document::save_changes_in_frame(doc, state, last_saved, storage, SessionSnapshot {}, now));
    ASSERT_TRUE(state.in_flight);
    ASSERT_TRUE(test_support::poll_until(
        [&] { return state.in_flight->unsaved.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    auto const reported = document::save_changes_in_frame(doc, state, last_saved, storage, SessionSnapshot {}, now);
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error(), "failed to update board item: refused");
    EXPECT_EQ(doc.dirty_placement_ids.size(), size_t(IMAGES));

    library.exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(document::save_all_changes(doc, state, last_saved, storage, SessionSnapshot {}));
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
    EXPECT_EQ(moved_rows(), IMAGES);
}
