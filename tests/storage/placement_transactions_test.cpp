// Multi-row writes take the write lock when their transaction begins: while
// another connection holds it, each one waits out the busy timeout and is
// refused at its begin, with the operation's own text, before any statement
// inside it runs.
#include "asset_library_fixture.h"

#include <functional>
#include <future>

namespace {

using storage_test::AssetLibrary;

template <class T>
Result<void> outcome_of(Result<T> const& result) {
    if (result) return {};
    return fail(result.error());
}

TEST(WriteTransactions, AHeldWriteLockRefusesEveryMultiRowWriteAtItsBegin) {
    // A short busy timeout: the refusal is the same after any wait.
    AssetLibrary library(StorageOptions { .busy_timeout = std::chrono::milliseconds(100) });
    auto placed = library.place("a.png");
    auto note = library.storage.create_annotation(1, AnnotationKind::Line, 0, 0, 1, 1, "", TextSize::M, StrokeWidth::M,
                                                  AnnotationColor::Default, false);
    ASSERT_TRUE(note) << note.error();
    auto const before = library.rows("SELECT * FROM board_items");

    Storage const& storage = library.storage;
    int64_t const assets[] = { placed.asset.id };
    int64_t const items[] = { placed.item.id };
    int64_t const notes[] = { note->id };
    std::vector<StackEntry> const order { { StackItemKind::Placement, placed.item.id } };
    auto const crop = storage.originals_dir / "crop.png";
    struct Case {
        std::string_view begin_error;
        std::function<Result<void>()> run;
    } const cases[] = {
        { "failed to start asset archive transaction", [&] { return storage.archive_assets(assets); } },
        { "failed to start archive transaction", [&] { return storage.archive_board_items(items); } },
        { "failed to start duplicate transaction",
          [&] { return outcome_of(storage.duplicate_board_items(1, items, 1, 1, 0, 0)); } },
        { "failed to start canvas-stack transaction", [&] { return storage.save_board_stack(1, order); } },
        { "failed to start annotation delete transaction", [&] { return storage.delete_annotations(notes); } },
        { "failed to start annotation archive transaction", [&] { return storage.archive_annotations(notes); } },
        { "failed to start transaction",
          [&] { return outcome_of(storage.import_to_board(1, crop, "image/png", 1, 1, 1, 0, 0, 1)); } },
        { "failed to start relink transaction",
          [&] { return outcome_of(storage.relink_board_item(placed.item.id, crop, "image/png", 1, 1, 1, 0, 0)); } },
        { "failed to start restore transaction",
          [&] { return outcome_of(storage.restore_board_item(placed.item, placed.asset.id)); } },
    };

    auto holder = library.connect();
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
    // All at once, so the busy timeout is waited out only once.
    std::vector<std::future<Result<void>>> outcomes;
    for (auto const& c : cases) outcomes.push_back(std::async(std::launch::async, c.run));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        auto outcome = outcomes[i].get();
        ASSERT_FALSE(outcome) << cases[i].begin_error;
        EXPECT_EQ(outcome.error(), fmt::format("{}: database is locked", cases[i].begin_error));
    }
    ASSERT_TRUE(holder.execute_batch("ROLLBACK"));
    EXPECT_EQ(library.rows("SELECT * FROM board_items"), before);
}

}  // namespace
