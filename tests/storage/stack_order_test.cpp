/*
 * Runs the stacking order of board items against a real library database: appending an item on
 * top, loading a board's order and replacing it whole. The tests mostly seed canvas_stack_items
 * through plain SQL, which allows gaps, ties and stale rows, then call the storage function and
 * compare the table or the returned entries. Many item ids are made up, since the table has a
 * foreign key on the board and none on the item.
 */
#include "asset_library_fixture.h"

#include "storage/stack_order.h"

namespace {

using storage_test::AssetLibrary;

TEST(AppendStackItem, GoesOneAboveTheBoardsHighestIndex) {
    struct Case {
        std::string_view name;
        std::string_view existing;  // rows of board 1 as (kind, item, index) values, or empty
        StackItemKind kind;
        int64_t item_id;
        std::vector<std::string> expected;  // kind|item|index by index
    } const cases[] = {
        { "empty board", "", StackItemKind::Placement, 4, { "placement|4|0" } },
        { "gaps", "('placement', 1, 0), ('annotation', 1, 1), ('placement', 2, 5)", StackItemKind::Annotation, 9,
          { "placement|1|0", "annotation|1|1", "placement|2|5", "annotation|9|6" } },
        { "item already stacked moves to the top", "('placement', 3, 2), ('annotation', 3, 9)",
          StackItemKind::Placement, 3, { "annotation|3|9", "placement|3|10" } },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        int64_t other = library.add_board();
        // Index 100 on another board is the trap: a maximum taken over the whole table would put
        // the first case's item at 101 instead of 0.
        library.exec(fmt::format("INSERT INTO canvas_stack_items VALUES ({}, 'placement', 77, 100)", other));
        // With no rows the statement would end at VALUES, a syntax error. Seeded rows leave out
        // board_id and get its default, 1.
        if (!c.existing.empty()) {
            std::string values(c.existing);
            library.exec("INSERT INTO canvas_stack_items (item_kind, item_id, stack_index) VALUES " + values);
        }
        auto connection = library.connect();
        // The new index is the highest plus one, not the number of rows: in the second case three
        // rows end at 5, so the item gets 6. In the last case placement 3 moves from 2 to 10,
        // while annotation 3 stays at 9 because the kind is part of an item's identity.
        auto appended = db::append_stack_item(connection, 1, c.kind, c.item_id);
        ASSERT_TRUE(appended) << c.name << ": " << appended.error();
        EXPECT_EQ(library.rows("SELECT item_kind, item_id, stack_index FROM canvas_stack_items WHERE board_id = 1 "
                               "ORDER BY stack_index"),
                  c.expected)
            << c.name;
    }
}

TEST(AppendStackItem, AFailingIndexReadWritesNothing) {
    AssetLibrary library;
    auto connection = library.connect();
    ASSERT_TRUE(connection.execute_batch("ALTER TABLE canvas_stack_items RENAME TO moved"));
    auto appended = db::append_stack_item(connection, 1, StackItemKind::Placement, 1);
    ASSERT_FALSE(appended);
    // An insert into the missing table would fail as well, so the wording matters: it shows that
    // the read of the highest index reported the error.
    EXPECT_EQ(appended.error(), "failed to inspect canvas stack index: no such table: canvas_stack_items");
}

TEST(LoadActiveBoardStack, ReturnsLiveItemsOfTheBoardByIndexThenKindThenId) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto placement = library.place("a.png");
    auto archived_asset = library.place("b.png");
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", archived_asset.asset.id));
    auto elsewhere = library.place("c.png", second);
    auto note = library.storage.create_annotation(1, AnnotationKind::Line, 0, 0, 1, 1, "", TextSize::M, StrokeWidth::M,
                                                  AnnotationColor::Default, false);
    auto gone = library.storage.create_annotation(1, AnnotationKind::Line, 0, 0, 1, 1, "", TextSize::M, StrokeWidth::M,
                                                  AnnotationColor::Default, false);
    ASSERT_TRUE(note && gone);
    library.exec(fmt::format("UPDATE canvas_annotations SET archived = 1 WHERE id = {}", gone->id));
    // Drops whatever rows the setup calls made, so the six inserted below are the whole table and
    // cannot clash with an earlier row for the same item.
    library.exec("DELETE FROM canvas_stack_items");
    // The other board's placement listed on board 1, a tie at index 4, an
    // unknown kind, and rows of items that are no longer live.
    library.exec(fmt::format(
        "INSERT INTO canvas_stack_items (item_kind, item_id, stack_index) VALUES ('placement', {0}, 4), "
        "('annotation', {1}, 4), ('placement', {2}, 0), ('annotation', {3}, 1), ('placement', {4}, 2), "
        "('group', {0}, 3)",
        placement.item.id, note->id, archived_asset.item.id, gone->id, elsewhere.item.id));
    auto stack = library.storage.load_board_stack(1);
    ASSERT_TRUE(stack) << stack.error();
    // At equal index the kind decides: 'annotation' sorts before 'placement', although the insert
    // lists the placement first.
    EXPECT_EQ(*stack, (std::vector<StackEntry> { { StackItemKind::Annotation, note->id },
                                                 { StackItemKind::Placement, placement.item.id } }));
    EXPECT_EQ(library.count("canvas_stack_items"), 6);  // the load deletes nothing
}

TEST(SaveActiveBoardStack, ReplacesTheBoardsRowsWithIndicesFromZero) {
    AssetLibrary library;
    int64_t second = library.add_board();
    library.exec(fmt::format("INSERT INTO canvas_stack_items VALUES (1, 'placement', 1, 30), ({}, 'placement', 2, 0)",
                             second));
    std::vector<StackEntry> const order { { StackItemKind::Placement, 7 }, { StackItemKind::Annotation, 3 },
                                          { StackItemKind::Placement, 9 } };
    ASSERT_TRUE(library.storage.save_board_stack(1, order));
    // Positions in the list become the indices 0, 1 and 2. The old row at 30 is gone, and the
    // other board's row stays.
    EXPECT_EQ(library.rows("SELECT board_id, item_kind, item_id, stack_index FROM canvas_stack_items "
                           "ORDER BY board_id, stack_index"),
              (std::vector<std::string> { "1|placement|7|0", "1|annotation|3|1", "1|placement|9|2",
                                          fmt::format("{}|placement|2|0", second) }));
    ASSERT_TRUE(library.storage.save_board_stack(1, {}));
    EXPECT_EQ(library.count("canvas_stack_items WHERE board_id = 1"), 0);
}

TEST(SaveActiveBoardStack, AnEntryGivenTwiceRollsTheWholeSaveBack) {
    AssetLibrary library;
    library.exec("INSERT INTO canvas_stack_items VALUES (1, 'placement', 1, 30)");
    // The index is not part of the unique key, so the two entries for placement 7 clash although
    // their positions, 0 and 2, differ.
    std::vector<StackEntry> const order { { StackItemKind::Placement, 7 }, { StackItemKind::Annotation, 3 },
                                          { StackItemKind::Placement, 7 } };
    auto saved = library.storage.save_board_stack(1, order);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "failed to save canvas stack order: UNIQUE constraint failed: "
                             "canvas_stack_items.board_id, canvas_stack_items.item_kind, canvas_stack_items.item_id");
    // The old row still has index 30 and neither 7 nor 3 remains, so removal and inserts succeed
    // or fail together.
    EXPECT_EQ(library.rows("SELECT item_id, stack_index FROM canvas_stack_items"), std::vector<std::string> { "1|30" });
}

}  // namespace
