/*
 * Checks that a set of board edits is saved part by part: a refused part is reported and left as
 * it was, while the others are stored. ChangedBoard builds a board and one change set touching
 * every kind of part. The first test adds a trigger that refuses one part, saves, and compares the
 * report with the rows; the second holds the write lock so that nothing can be saved, then saves
 * the same set again. The fixture has to be complete before a trigger or lock is put in place,
 * because building it writes to the same tables.
 */
#include "asset_library_fixture.h"

#include <functional>

namespace {

using storage_test::AssetLibrary;

// Two placements, a line and a textbox on the active board, and a change set
// that moves both placements, recolours the line, archives the textbox and
// reverses the draw order.
struct ChangedBoard {
    // Members are initialised in the order they are declared, and that order matters: the library
    // comes first, then the four items, then the draw order that contains them, and last the
    // change set that needs their ids.
    AssetLibrary library;
    BoardItemWithAsset a = library.place("a.png");
    BoardItemWithAsset b = library.place("b.png");
    Annotation line = annotation(AnnotationKind::Line);
    Annotation textbox = annotation(AnnotationKind::Textbox);
    std::vector<StackEntry> const order_before = *library.storage.load_board_stack(1);
    BoardChanges changes = make_changes();

    Annotation annotation(AnnotationKind kind) const {
        auto created = library.storage.create_annotation(1, kind, 0, 0, 10, 10, "", TextSize::M, StrokeWidth::M,
                                                         AnnotationColor::Default, false);
        if (!created) {
            // Later members and checks rely on the ids of these rows, so a failed setup ends the
            // run instead of continuing with a record that does not exist.
            ADD_FAILURE() << created.error();
            std::abort();
        }
        return *created;
    }

    BoardChanges make_changes() const {
        BoardChanges made;
        made.board_id = 1;
        made.archived_annotations = { textbox.id };
        // The loop works on copies, so `a` and `b` still hold the original x of 0 after the change
        // set moves both to 50.
        for (auto item : { a.item, b.item }) {
            item.x = 50;
            made.placements.push_back(item);
        }
        Annotation recoloured = line;
        recoloured.color = AnnotationColor::Coral;
        made.annotations = { recoloured };
        // The textbox is missing from the new order because the same change set archives it. The
        // items were created as a, b, line, so the reverse is line, b, a.
        made.stack = std::vector<StackEntry> { { StackItemKind::Annotation, line.id },
                                               { StackItemKind::Placement, b.item.id },
                                               { StackItemKind::Placement, a.item.id } };
        return made;
    }

    std::vector<std::string> placements() const { return library.rows("SELECT id, x FROM board_items ORDER BY id"); }
    std::vector<std::string> annotations() const {
        return library.rows("SELECT id, color, archived FROM canvas_annotations ORDER BY id");
    }
};

}  // namespace

// A part the library refuses is left out, whole, and reported; the other
// parts are stored by the same commit.
TEST(SaveBoardChanges, APartThatFailsIsLeftOutWholeAndTheRestStored) {
    struct Case {
        char const* name;
        std::function<void(ChangedBoard&)> refuse;
        std::function<void(ChangedBoard const&, UnsavedChanges const&)> check;
    } const cases[] = {
        { "a placement", [](ChangedBoard& board) {
              // The WHEN clause limits the refusal to b. The update of a passes, which shows that
              // each placement is a part of its own: a ends at 50.0 and b stays at 0.0.
              board.library.exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON board_items WHEN NEW.id = {} "
                                             "BEGIN SELECT RAISE(ABORT, 'boom'); END",
                                             board.b.item.id));
          },
          [](ChangedBoard const& board, UnsavedChanges const& unsaved) {
              EXPECT_EQ(unsaved.placements, std::vector { board.b.item.id });
              EXPECT_EQ(unsaved.failure, "failed to update board item: boom");
              EXPECT_EQ(board.placements(), (std::vector { fmt::format("{}|50.0", board.a.item.id),
                                                           fmt::format("{}|0.0", board.b.item.id) }));
          } },
        { "the archived annotations", [](ChangedBoard& board) { board.library.fail_on("DELETE", "canvas_stack_items"); },
          [](ChangedBoard const& board, UnsavedChanges const& unsaved) {
              // The draw order, which clears the stack rows first, fails too.
              EXPECT_TRUE(unsaved.archived_annotations);
              EXPECT_TRUE(unsaved.stack);
              // Two parts were refused, but `failure` holds a single text, here the one from the
              // draw order.
              EXPECT_EQ(unsaved.failure, "failed to clear canvas stack order: boom");
              // The archived row went back with its stack row.
              EXPECT_EQ(board.library.count("canvas_annotations WHERE archived = 1"), 0);
              // The full earlier order is expected, textbox included, since its archiving was
              // undone.
              EXPECT_EQ(*board.library.storage.load_board_stack(1), board.order_before);
          } },
        { "the draw order", [](ChangedBoard& board) { board.library.fail_on("INSERT", "canvas_stack_items"); },
          [](ChangedBoard const& board, UnsavedChanges const& unsaved) {
              EXPECT_TRUE(unsaved.stack);
              EXPECT_EQ(unsaved.failure, "failed to save canvas stack order: boom");
              // Not left cleared: the old order is all there.
              auto order = board.library.storage.load_board_stack(1);
              // A failed ASSERT leaves only this lambda; the checks shared by all cases still run
              // after it.
              ASSERT_TRUE(order);
              std::vector<StackEntry> live = board.order_before;
              // Archiving the textbox succeeded in the same commit and took its stack row along,
              // so the old order is expected without it.
              std::erase(live, StackEntry { StackItemKind::Annotation, board.textbox.id });
              EXPECT_EQ(*order, live);
              EXPECT_EQ(board.placements(), (std::vector { fmt::format("{}|50.0", board.a.item.id),
                                                           fmt::format("{}|50.0", board.b.item.id) }));
          } },
    };
    for (auto const& c : cases) {
        ChangedBoard board;
        // This must follow the construction of the board: a trigger refusing stack inserts would
        // otherwise make the fixture's own placements fail.
        c.refuse(board);
        UnsavedChanges const unsaved = board.library.storage.save_board_changes(board.changes);
        SCOPED_TRACE(c.name);
        c.check(board, unsaved);
        // None of the cases refuses the recoloured line, so it must be stored in each of them,
        // whatever else failed.
        EXPECT_EQ(unsaved.annotations, std::vector<int64_t> {});
        EXPECT_EQ(board.library.rows(fmt::format("SELECT color FROM canvas_annotations WHERE id = {}", board.line.id)),
                  std::vector<std::string> { "coral" });
    }
}

TEST(SaveBoardChanges, StoresNothingWhenTheTransactionCannotBegin) {
    ChangedBoard board;
    // A short wait lets the save give up quickly on the lock that this test never releases in the
    // meantime.
    board.library.storage.options.busy_timeout = std::chrono::milliseconds(20);
    auto writer = board.library.connect();
    // BEGIN IMMEDIATE takes the write lock at once, without a write, so the transaction of the
    // save cannot start.
    ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE;"));

    UnsavedChanges const unsaved = board.library.storage.save_board_changes(board.changes);
    EXPECT_EQ(unsaved.failure, "failed to start board-changes transaction: database is locked");
    // With no transaction, every part of the set has to be listed as unsaved, or the caller would
    // drop edits that were never stored.
    EXPECT_TRUE(unsaved.archived_annotations);
    EXPECT_EQ(unsaved.placements, (std::vector { board.a.item.id, board.b.item.id }));
    EXPECT_EQ(unsaved.annotations, std::vector { board.line.id });
    EXPECT_TRUE(unsaved.stack);
    // Ends the lock, which the second save below needs in order to begin.
    ASSERT_TRUE(writer.execute_batch("COMMIT;"));
    EXPECT_EQ(board.placements(), (std::vector { fmt::format("{}|0.0", board.a.item.id),
                                                 fmt::format("{}|0.0", board.b.item.id) }));
    EXPECT_EQ(*board.library.storage.load_board_stack(1), board.order_before);

    // The same change set is passed again unaltered: a failed save must leave the library in a
    // state where a plain retry stores everything.
    UnsavedChanges const retried = board.library.storage.save_board_changes(board.changes);
    EXPECT_FALSE(retried.failure);
    EXPECT_EQ(board.annotations(), (std::vector { fmt::format("{}|coral|0", board.line.id),
                                                  fmt::format("{}|default|1", board.textbox.id) }));
    EXPECT_EQ(*board.library.storage.load_board_stack(1), *board.changes.stack);
}
