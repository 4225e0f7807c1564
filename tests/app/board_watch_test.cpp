// A window notices that another window deleted the board it shows, and
// leaves it for the board a fresh start opens, saying so and counting the
// edits that board could no longer take.
#include "app/board_watch.h"

#include "board_library.h"
#include "canvas/clipboard_payload.h"
#include "test_support/library_query.h"

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::poll_until;

TEST(BoardWatch, TellsOnceThatTheWatchedBoardWasDeletedElsewhere) {
    test_support::TempLibrary library;
    auto const second = library.storage.create_board("Second");
    ASSERT_TRUE(second) << second.error();
    std::atomic<int> wakes { 0 };
    app::BoardWatch watch(library.storage, [&] { ++wakes; }, 10ms);
    watch.watch(second->id);

    // A live board is never news, however often it is asked about.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes, 0);
    EXPECT_FALSE(watch.take_gone());

    ASSERT_TRUE(library.storage.delete_board(second->id, 1));
    ASSERT_TRUE(poll_until([&] { return wakes > 0; }, 10s));
    EXPECT_EQ(watch.take_gone(), second->id);
    EXPECT_FALSE(watch.take_gone()) << "taken once";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes, 1) << "one wake per deleted board";

    // The news of a board left behind is dropped.
    auto const third = library.storage.create_board("Third");
    ASSERT_TRUE(third);
    watch.watch(third->id);
    ASSERT_TRUE(library.storage.delete_board(third->id, 1));
    watch.watch(1);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(watch.take_gone());
}

// A write that found the board gone asks at once rather than after the period.
TEST(BoardWatch, AsksAtOnceWhenTold) {
    test_support::TempLibrary library;
    auto const second = library.storage.create_board("Second");
    ASSERT_TRUE(second) << second.error();
    std::atomic<int> wakes { 0 };
    app::BoardWatch watch(library.storage, [&] { ++wakes; }, std::chrono::hours(1));
    watch.watch(second->id);
    ASSERT_TRUE(library.storage.delete_board(second->id, 1));
    watch.check_now();
    ASSERT_TRUE(poll_until([&] { return wakes > 0; }, 10s));
    EXPECT_EQ(watch.take_gone(), second->id);
}

// A window that shows Trip, with an arrow, beside My Board with a line; its
// board watch looks every few milliseconds.
struct LeaveDeletedBoard : ::testing::Test {
    app_test::BoardLibrary library;
    Storage const& storage = library.storage;
    Annotation mine = library.annotate(AnnotationKind::Line, 0, 0, "");
    int64_t trip = storage.create_board("Trip").value().id;
    Annotation arrow = storage
                           .create_annotation(trip, AnnotationKind::Arrow, 5, 5, 50, 50, "", TextSize::M,
                                              StrokeWidth::M, AnnotationColor::Default, false)
                           .value();
    std::unique_ptr<app::App> app = app_test::app_with_one_worker(storage);

    void SetUp() override {
        app->board_watch = std::make_unique<app::BoardWatch>(storage, nullptr, 10ms);
        auto switched = app->switch_board(trip);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_EQ(app->canvas_document.annotations, std::vector { arrow });
    }

    // Another window deletes Trip.
    void delete_trip() { ASSERT_TRUE(storage.delete_board(trip, 1)); }

    // Once the watch noticed, the window opens My Board, the board a fresh
    // start opens; of Trip's edits only the line of the board remains.
    void leave_trip() {
        ASSERT_TRUE(poll_until(
            [&] {
                app->leave_deleted_board();
                return app->active_board_id == 1;
            },
            10s));
        auto const stored = storage.load_board_annotations(1);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, std::vector { mine });
        EXPECT_EQ(test_support::query(storage.database_path, "SELECT COUNT(*) FROM canvas_annotations"),
                  std::vector<std::string> { "1" });
    }
};

// The window recoloured the arrow but has not saved it yet when Trip is
// deleted. Its failure line names what happened and what was lost: the
// recolour reaches no row of either board.
TEST_F(LeaveDeletedBoard, OpensTheBoardAFreshStartOpensAndCountsTheEditsNotStored) {
    app->canvas_document.annotations.front().color = AnnotationColor::Coral;
    app->canvas_document.dirty_annotation_ids = { arrow.id };
    delete_trip();
    leave_trip();
    EXPECT_EQ(app->status, "Board deleted in another window: opened My Board; 1 board edit not saved");
    EXPECT_EQ(app->canvas_document.board_id, 1);
    EXPECT_EQ(app->search_state.board_id, 1);
    EXPECT_EQ(app->canvas_document.annotations, std::vector { mine });
    EXPECT_TRUE(app->canvas_document.dirty_annotation_ids.empty());
}

// In the moments before the window notices the delete, it moves the arrow,
// draws two more, duplicates the arrow and pastes it. Trip's storage refuses
// each of them; the line that leaves the board counts all five, not only
// the move.
TEST_F(LeaveDeletedBoard, CountsEveryEditTheDeletedBoardRefusedWhateverItsKind) {
    std::vector<int64_t> const arrows { arrow.id };
    app->canvas_document.set_selection({}, arrows);
    auto const copied = app->canvas_document.build_clipboard_selection();
    ASSERT_TRUE(copied);

    delete_trip();
    app->canvas_document.annotations.front().start_x += 10;
    app->canvas_document.dirty_annotation_ids = { arrow.id };
    for (float y : { 100.0f, 200.0f }) {
        app->canvas_document.new_annotation = NewAnnotation { .text = "", .start = { 0, y }, .end = { 40, y },
                                                              .kind = AnnotationKind::Arrow };
        app->store_new_annotation();
        EXPECT_EQ(app->status, fmt::format("cannot write to missing or archived board {}", trip));
    }
    app->duplicate_selection();
    EXPECT_EQ(app->status, fmt::format("cannot load missing or archived board {}", trip));
    EXPECT_TRUE(app->paste_board_items(copied->serialize(), app::PastePlace { trip, { 300, 300 } }));
    EXPECT_EQ(app->status, fmt::format("cannot load missing or archived board {}", trip));

    leave_trip();
    EXPECT_EQ(app->status, "Board deleted in another window: opened My Board; 5 board edits not saved");
}

}  // namespace
