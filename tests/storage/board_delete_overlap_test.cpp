// Another window deletes a board while a write of this window that names it
// waits for that delete's write lock. Once the write has the lock it sees the
// delete: it is refused with its reason, writes nothing, and leaves no
// original of its own behind.
#include "asset_library_fixture.h"

#include "test_support/lock_waits.h"

#include <filesystem>
#include <functional>
#include <future>
#include <set>

namespace {

using storage_test::AssetLibrary;

// Board 1 keeps an image; the board Trip, about to be deleted, holds an
// image that was cropped once and an arrow.
struct Trip {
    // Long enough for any loaded machine: the delete is committed as soon
    // as the write is seen waiting.
    AssetLibrary library { StorageOptions { .busy_timeout = std::chrono::seconds(20) } };
    // The initialisers run in declaration order, so the library exists before the board, and the
    // board before the image placed on it. The crop and the arrow are filled in by the constructor
    // body, once all of these are there.
    int64_t board { library.add_board("Trip") };
    BoardItemWithAsset placed { library.place("trip.png", board) };
    AssetRecord crop;
    Annotation arrow;
    BoardItemWithAsset kept { library.place("kept.png") };

    Trip() {
        // After this the row in the library shows the crop, while `placed.item` still holds the
        // placement as it was before. The "crop undone" write depends on that older copy.
        crop = library.storage.relink_board_item(placed.item.id, library.storage.originals_dir / "trip-crop.png",
                                                 "image/png", 10, 10, 1, 0, 0)
                   .value();
        arrow = library.storage
                    .create_annotation(board, AnnotationKind::Arrow, 0, 0, 10, 10, "", TextSize::M, StrokeWidth::M,
                                       AnnotationColor::Default, false)
                    .value();
    }

    // Each call puts a new file among the originals before the storage operation has looked at the
    // board. A refused write must therefore remove it again, which the comparison of the folder's
    // files checks.
    Result<PendingOriginal> new_original() const {
        std::vector<uint8_t> const bytes(64, 7);
        return library.storage.write_original_bytes("new", "png", bytes);
    }

    std::vector<StackEntry> reversed_order() const {
        return { { StackItemKind::Annotation, arrow.id }, { StackItemKind::Placement, placed.item.id } };
    }
};

// What the delete of a board writes, as `Storage::delete_board` writes it.
std::string delete_writes(int64_t board) {
    // There is no COMMIT at the end, on purpose: the connection that runs this keeps the write
    // lock until the test commits. Annotations are deleted outright, whereas the board and its
    // placements are only marked as archived.
    return fmt::format("BEGIN IMMEDIATE; UPDATE board_items SET archived = 1 WHERE board_id = {0}; "
                       "DELETE FROM canvas_annotations WHERE board_id = {0}; "
                       "UPDATE boards SET archived = 1 WHERE id = {0}; "
                       "UPDATE user_session SET active_board_id = 1 WHERE active_board_id = {0};",
                       board);
}

// Reads through the connection it is given, so on the deleting one it also sees changes not yet
// committed. Ordering by rowid makes two snapshots comparable line by line.
std::vector<std::string> every_row(db::Connection& connection) {
    std::vector<std::string> all;
    for (auto table : { "boards", "assets", "board_items", "canvas_annotations", "canvas_stack_items", "user_session" })
        for (auto& row : AssetLibrary::rows_on(connection, fmt::format("SELECT * FROM {} ORDER BY rowid", table)))
            all.push_back(fmt::format("{}: {}", table, row));
    return all;
}

std::set<std::string> files_in(std::filesystem::path const& folder) {
    // Directory iteration has no fixed order, so the names go into a set before they are compared.
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

template <class T>
Result<void> outcome_of(Result<T> const& result) {
    // Drops the value and keeps only success or the error, so that operations with different
    // result types fit the one signature of `Write::run`.
    if (result) return {};
    return fail(result.error());
}

struct Write {
    char const* name;
    std::function<Result<void>(Trip const&)> run;
    // Computed from the trip because the board's id is known only after the library has been set
    // up.
    std::function<std::string(Trip const&)> refusal;
};

std::string written_to(Trip const& trip) { return fmt::format("cannot write to missing or archived board {}", trip.board); }

// One entry for each operation that can run into the delete. Some name the board directly; the
// crop and its undo reach it only through the placement.
std::vector<Write> const WRITES {
    { "import",
      [](Trip const& trip) -> Result<void> {
          auto original = TRY(trip.new_original());
          return outcome_of(trip.library.storage.import_to_board(trip.board, original, "image/png", 8, 8, 0, 0, 1));
      },
      [](Trip const& trip) { return fmt::format("cannot import to missing or archived board {}", trip.board); } },
    { "crop",
      [](Trip const& trip) -> Result<void> {
          auto original = TRY(trip.new_original());
          // Only the item's id is passed, yet the expected refusal names the board, so the
          // operation has to find the board from the placement and check it.
          return outcome_of(trip.library.storage.relink_board_item(trip.placed.item.id, original, "image/png", 8, 8,
                                                                   5, 5));
      },
      written_to },
    { "crop undone",
      [](Trip const& trip) -> Result<void> {
          auto restored = TRY(trip.library.storage.restore_board_item(trip.placed.item, trip.crop.id));
          // The undo reports a refusal inside a successful result. It is turned into an error
          // here, otherwise the test would take it for a stored write.
          if (restored.refused) return fail(*restored.refused);
          return {};
      },
      [](Trip const&) { return std::string("nothing to undo: the image was deleted in another window"); } },
    { "rename",
      [](Trip const& trip) { return trip.library.storage.rename_board(trip.board, "Holiday"); },
      [](Trip const& trip) { return fmt::format("cannot rename missing or archived board {}", trip.board); } },
    { "open board",
      [](Trip const& trip) { return trip.library.storage.set_active_board(trip.board); },
      [](Trip const& trip) { return fmt::format("cannot activate missing or archived board {}", trip.board); } },
    { "new arrow",
      [](Trip const& trip) {
          return outcome_of(trip.library.storage.create_annotation(trip.board, AnnotationKind::Arrow, 1, 1, 9, 9, "",
                                                                   TextSize::M, StrokeWidth::M,
                                                                   AnnotationColor::Default, false));
      },
      written_to },
    { "paste",
      [](Trip const& trip) {
          // The pasted asset belongs to the image on board 1, which the delete does not touch.
          // Only the target board can be the reason for the refusal.
          return outcome_of(
              trip.library.storage.create_pasted_board_item(trip.board, trip.kept.asset.id, 50, 50, 1, 0, 0));
      },
      written_to },
    { "duplicate",
      [](Trip const& trip) {
          // Source and target are both on the deleted board, so the copied placement is archived
          // too; the expected reason is still the board's.
          std::vector<int64_t> const ids { trip.placed.item.id };
          return outcome_of(trip.library.storage.duplicate_board_items(trip.board, ids, 100, 0, 0, 0));
      },
      written_to },
    { "draw order",
      [](Trip const& trip) { return trip.library.storage.save_board_stack(trip.board, trip.reversed_order()); },
      written_to },
    { "change set",
      [](Trip const& trip) -> Result<void> {
          BoardChanges changes;
          changes.board_id = trip.board;
          BoardItemRecord moved = trip.placed.item;
          moved.x = 70;
          changes.placements = { moved };
          changes.stack = trip.reversed_order();
          // This call returns a report and not a result, so its failure text is passed on as the
          // error. The set has two parts, a placement moved to x 70 and a new draw order, and
          // neither may be stored.
          UnsavedChanges const unsaved = trip.library.storage.save_board_changes(changes);
          if (unsaved.failure) return fail(*unsaved.failure);
          return {};
      },
      written_to },
};

TEST(BoardDeleteOverlap, AWriteWaitingOnTheDeleteIsRefusedAndWritesNothing) {
    for (auto const& write : WRITES) {
        // Every write gets its own library, since the delete is really committed and would spoil
        // the next case.
        Trip trip;
        test_support::LockWaits waits;
        auto holder = trip.library.connect();
        ASSERT_TRUE(holder.execute_batch(delete_writes(trip.board))) << write.name;
        // Taken inside the open transaction, this is the state the delete alone produces. Another
        // connection would still see the rows from before it.
        auto const deleted = every_row(holder);
        // Listed before the write starts, so an original that it creates and leaves behind shows
        // up as an extra name.
        auto const files = files_in(trip.library.storage.originals_dir);

        // The write blocks on the lock, so it needs a thread of its own. It uses `trip` by
        // reference, which holds even on an early return: the future is declared later, is
        // destroyed first, and its destructor waits for the thread.
        auto written = std::async(std::launch::async, [&] { return write.run(trip); });
        bool const waited = waits.wait_for_a_waiter();
        // The commit comes before the check of `waited`. Returning first would leave the write
        // blocked behind a lock that nobody is about to release.
        ASSERT_TRUE(holder.execute_batch("COMMIT")) << write.name;
        // Without a seen wait the write may have run before or after the delete, and the overlap
        // would not have been tested.
        ASSERT_TRUE(waited) << write.name << " never waited for the delete";
        auto const outcome = written.get();

        // A write that was wrongly accepted compares as "stored", so the failure output says what
        // happened.
        EXPECT_EQ(outcome ? std::string("stored") : outcome.error(), write.refusal(trip)) << write.name;
        auto after = trip.library.connect();
        // Equal snapshots cover all six tables, so a leftover asset row or a changed session is
        // noticed as well as a changed placement.
        EXPECT_EQ(every_row(after), deleted) << write.name;
        EXPECT_EQ(files_in(trip.library.storage.originals_dir), files) << write.name;
    }
}

}  // namespace
