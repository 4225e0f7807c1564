/*
 * Checks how placements on a board are loaded, updated, archived, duplicated, pasted and searched,
 * along with their draw order in canvas_stack_items. The tests place items through the fixture,
 * adjust or damage rows with plain SQL, call the storage and then often read the tables back, so
 * that the stored rows are checked as well as the returned records. A placement counts as live
 * only when neither its own row nor its asset's row is archived. Calls that write several rows
 * must store all of them or none, which the failure tests confirm by counting rows.
 */
#include "asset_library_fixture.h"

#include <limits>
#include <map>

namespace {

using storage_test::AssetLibrary;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Keeps the order of the list, so comparing the result checks the sorting as well as which items
// are there.
std::vector<int64_t> item_ids(std::vector<BoardItemWithAsset> const& items) {
    std::vector<int64_t> ids;
    for (auto const& item : items) ids.push_back(item.item.id);
    return ids;
}

TEST(LoadActiveBoardItems, ReturnsLivePlacementsOfTheActiveBoardByZIndexThenId) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto a = library.place("a.png");
    auto b = library.place("b.png");
    auto c = library.place("c.png");
    auto archived_item = library.place("d.png");
    auto archived_asset = library.place("e.png");
    library.place("f.png", second);
    // The ids rise from a to c, but the z-indexes become 2, 0 and -1, so the expected order c, b,
    // a cannot come from insertion order.
    library.exec(fmt::format("UPDATE board_items SET z_index = 2 WHERE id = {}", a.item.id));
    library.exec(fmt::format("UPDATE board_items SET z_index = -1 WHERE id = {}", c.item.id));
    library.exec(fmt::format("UPDATE board_items SET archived = 1 WHERE id = {}", archived_item.item.id));
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", archived_asset.asset.id));

    auto items = library.storage.load_board_items(1);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(item_ids(*items), (std::vector { c.item.id, b.item.id, a.item.id }));
    EXPECT_EQ(items->back().asset, a.asset);
    for (auto const& item : *items) EXPECT_FALSE(item.item.archived);

    auto other = library.storage.load_board_items(second);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->size(), 1u);
}

TEST(LoadActiveBoardItems, OrderMatchesASortByZIndexThenId) {
    // File names of many lengths, so that each record must get exactly its
    // own row's texts once the rows are reordered.
    AssetLibrary library;
    // Pairs compare by their first part and then their second, so a plain sort gives the order the
    // query should have.
    std::vector<std::pair<int32_t, int64_t>> expected;  // (z_index, id)
    std::map<int64_t, AssetRecord> assets;              // by placement id
    uint32_t seed = 12345;
    for (int i = 0; i < 60; ++i) {
        // The prefix grows from 0 to 22 letters and then starts again, so i = 25 gives "xx25.png".
        // The number keeps each name unique.
        auto placed = library.place(fmt::format("{}{}.png", std::string(size_t(i % 23), 'x'), i));
        // A fixed seed gives the same sequence on every run, and the unsigned arithmetic wraps
        // harmlessly.
        seed = seed * 1103515245 + 12345;
        // The shift leaves 0 to 65535, the remainder 0 to 8, and the subtraction -4 to 4. With 60
        // items on nine values some must share a z-index, so the order by id is tested too.
        int32_t z = int32_t(seed >> 16) % 9 - 4;
        library.exec(fmt::format("UPDATE board_items SET z_index = {} WHERE id = {}", z, placed.item.id));
        expected.emplace_back(z, placed.item.id);
        assets[placed.item.id] = placed.asset;
    }
    std::sort(expected.begin(), expected.end());
    auto items = library.storage.load_board_items(1);
    ASSERT_TRUE(items) << items.error();
    std::vector<std::pair<int32_t, int64_t>> loaded;
    for (auto const& item : *items) {
        EXPECT_EQ(item.asset.id, item.item.asset_id);
        EXPECT_EQ(item.asset, assets[item.item.id]) << item.item.id;
        loaded.emplace_back(item.item.z_index, item.item.id);
    }
    EXPECT_EQ(loaded, expected);
}

TEST(LoadActiveBoardItems, AnUnreadableRowFailsTheWholeLoad) {
    // The z-index is one above the largest 32-bit signed number. The byte FF never occurs in
    // UTF-8, and the cast keeps the value a text, so the encoding check has to catch it. The last
    // value is a blob in a text column and fails on its type.
    struct Case {
        char const* damage;
        char const* error;
    } const cases[] = {
        { "UPDATE board_items SET z_index = 2147483648",
          "failed to collect board-items: value 2147483648 out of range at column 6" },
        { "UPDATE assets SET filename = CAST(X'FF2E706E67' AS TEXT)",
          "failed to collect board-items: invalid UTF-8 at column 9" },
        { "UPDATE assets SET mime_type = X'696D616765'", "failed to collect board-items: wrong column type at column 10" },
    };
    for (auto const& c : cases) {
        // A new library for each case, since the damage hits every row and would otherwise carry
        // over into the next.
        AssetLibrary library;
        library.place("a.png");
        library.place("b.png");
        library.exec(c.damage);
        auto items = library.storage.load_board_items(1);
        ASSERT_FALSE(items) << c.damage;
        EXPECT_EQ(items.error(), c.error);
    }
}

// The edited record differs from the stored row in its asset and archived flag too, and the row
// read back must show both as they were.
TEST(UpdateBoardItem, WritesPositionScaleRotationAndZIndexOnly) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    BoardItemRecord edited = placed.item;
    edited.asset_id = 999;  // never written here
    edited.x = 1.5f;
    edited.y = -2;
    edited.scale = 3;
    edited.rotation = 0.5f;
    edited.z_index = 7;
    edited.archived = true;  // nor this: archiving has operations of its own
    ASSERT_TRUE(library.storage.update_board_item(edited));
    EXPECT_EQ(library.rows("SELECT asset_id, x, y, scale, rotation, z_index, archived FROM board_items"),
              std::vector { fmt::format("{}|1.5|-2.0|3.0|0.5|7|0", placed.asset.id) });
    EXPECT_EQ(library.count("canvas_stack_items"), 1);  // the draw order is left alone

    edited.id = 4242;
    // An id that matches no row is not an error: the update changes nothing and still succeeds.
    EXPECT_TRUE(library.storage.update_board_item(edited));
}

// Two windows on one library: the placement one deleted must stay deleted
// when the other, still showing it, then moves it.
TEST(UpdateBoardItem, LeavesAnArchivedPlacementArchivedAndWhereItWas) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    auto kept = library.place("b.png");
    std::vector<int64_t> const deleted { placed.item.id };
    ASSERT_TRUE(library.storage.archive_board_items(deleted));

    BoardItemRecord stale = placed.item;  // as the other window still holds it
    stale.x = 300;
    // The stale move reports success although it changes nothing, so the window that sent it gets
    // no error. The row keeps x at 0 and stays archived.
    auto updated = library.storage.update_board_item(stale);
    EXPECT_TRUE(updated) << updated.error();
    EXPECT_EQ(library.rows(fmt::format("SELECT x, archived FROM board_items WHERE id = {}", placed.item.id)),
              std::vector<std::string> { "0.0|1" });
    EXPECT_EQ(item_ids(*library.storage.load_board_items(1)), std::vector { kept.item.id });
}

TEST(UpdateBoardItem, RefusesNumbersThatAreNotFinite) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    for (float bad : { NaN, INF, -INF }) {
        for (int field = 0; field < 4; ++field) {
            BoardItemRecord edited = placed.item;
            // Built anew each time because the pointers refer to this round's copy. Three bad
            // values in four fields make twelve attempts.
            float* fields[] = { &edited.x, &edited.y, &edited.scale, &edited.rotation };
            *fields[field] = bad;
            auto updated = library.storage.update_board_item(edited);
            ASSERT_FALSE(updated) << field;
            EXPECT_EQ(updated.error(), "failed to update board item: value is not a finite number");
        }
    }
    // Checked once after all twelve refusals: the row still has the values it was placed with.
    EXPECT_EQ(library.rows("SELECT x, y, scale, rotation FROM board_items"), std::vector<std::string> { "0.0|0.0|1.0|0.0" });
}

TEST(ArchiveBoardItems, ArchivesAndLeavesTheDrawOrder) {
    AssetLibrary library;
    auto a = library.place("a.png");
    auto b = library.place("b.png");
    // A repeated id and an unknown one are both accepted, and neither keeps the real item from
    // being archived.
    int64_t const ids[] = { a.item.id, a.item.id, 999 };
    ASSERT_TRUE(library.storage.archive_board_items(ids));
    EXPECT_EQ(library.rows("SELECT id, archived FROM board_items ORDER BY id"),
              (std::vector { fmt::format("{}|1", a.item.id), fmt::format("{}|0", b.item.id) }));
    // Archiving takes the item's row out of the draw order and leaves the other item's row in
    // place.
    EXPECT_EQ(library.rows("SELECT item_id FROM canvas_stack_items"), std::vector { std::to_string(b.item.id) });
}

TEST(ArchiveBoardItems, AFailingDrawOrderDeleteLeavesThePlacementLive) {
    AssetLibrary library;
    auto a = library.place("a.png");
    // The flag on the placement and the delete from the draw order belong together. When the
    // delete fails, the placement must still be live, or it would be archived and yet keep its
    // place in the order.
    library.fail_on("DELETE", "canvas_stack_items");
    int64_t const ids[] = { a.item.id };
    auto archived = library.storage.archive_board_items(ids);
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error(), fmt::format("failed to remove board item {} from canvas stack: boom", a.item.id));
    EXPECT_EQ(library.count("board_items WHERE archived = 0"), 1);
}

// With no ids there is nothing to look up, so archiving succeeds and the other two calls give
// empty lists, not errors.
TEST(PlacementIdLists, AnEmptyListNeverOpensTheDatabase) {
    AssetLibrary library;
    Storage unreachable = library.unreachable();
    EXPECT_TRUE(unreachable.archive_board_items({}));
    auto copies = unreachable.duplicate_board_items(1, {}, 1, 2, 3, 4);
    ASSERT_TRUE(copies) << copies.error();
    EXPECT_TRUE(copies->empty());
    auto instances = unreachable.load_board_search_instances(1, {});
    ASSERT_TRUE(instances) << instances.error();
    EXPECT_TRUE(instances->empty());
}

TEST(DuplicateBoardItems, CopiesMovedByTargetMinusAnchorOnTopOfTheDrawOrder) {
    AssetLibrary library;
    auto source = library.place("a.png", 1, 400, 300, 10, 20, 0.5f);
    auto other = library.place("b.png", 1, 400, 300, 0, 0, 2);
    // Values that differ from those of a fresh placement, so a copy that fell back to defaults
    // would show.
    library.exec(fmt::format("UPDATE board_items SET rotation = 30, z_index = 4 WHERE id = {}", source.item.id));
    // Raises the top of the draw order to 7 with only two rows in it. Copies must continue from
    // the highest index, at 8, and not from the number of rows.
    library.exec(fmt::format("UPDATE canvas_stack_items SET stack_index = 7 WHERE item_id = {}", other.item.id));

    // The first source is listed twice and must give two copies, stacked in the order of the list.
    int64_t const ids[] = { source.item.id, other.item.id, source.item.id };
    // The target comes before the anchor. The shift is (500 - 200, 300 - 100) = (300, 200), which
    // moves the source from (10, 20) to (310, 220).
    auto copies = library.storage.duplicate_board_items(1, ids, 500, 300, 200, 100);
    ASSERT_TRUE(copies) << copies.error();
    ASSERT_EQ(copies->size(), 3u);
    auto const& copy = (*copies)[0];
    EXPECT_EQ(copy.asset, source.asset);
    // The new id cannot be known beforehand, so it is taken from the copy itself and only the
    // other fields are really compared.
    EXPECT_EQ(copy.item, (BoardItemRecord { .id = copy.item.id, .asset_id = source.asset.id, .x = 310, .y = 220,
                                            .scale = 0.5f, .rotation = 30, .z_index = 4, .archived = false }));
    EXPECT_EQ(library.rows(fmt::format("SELECT board_id, x, y, scale, rotation, z_index, archived FROM board_items "
                                       "WHERE id = {}",
                                       copy.item.id)),
              std::vector<std::string> { "1|310.0|220.0|0.5|30.0|4|0" });
    EXPECT_EQ(library.rows(fmt::format("SELECT item_id, stack_index FROM canvas_stack_items WHERE stack_index > 7 "
                                       "ORDER BY stack_index")),
              (std::vector { fmt::format("{}|8", (*copies)[0].item.id), fmt::format("{}|9", (*copies)[1].item.id),
                             fmt::format("{}|10", (*copies)[2].item.id) }));
}

TEST(DuplicateBoardItems, ASourceThatCannotBeLoadedStoresNothing) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto good = library.place("good.png");
    auto elsewhere = library.place("elsewhere.png", second);
    auto archived_item = library.place("archived-item.png");
    auto archived_asset = library.place("archived-asset.png");
    library.exec(fmt::format("UPDATE board_items SET archived = 1 WHERE id = {}", archived_item.item.id));
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", archived_asset.asset.id));
    // The bad ids are a placement on another board, an archived one, one whose asset is archived
    // and one that does not exist. All four give the same error.
    for (int64_t bad : { elsewhere.item.id, archived_item.item.id, archived_asset.item.id, int64_t(777) }) {
        // The good source comes first, so a copy of it stored before the bad one was reached would
        // push the count above four.
        int64_t const ids[] = { good.item.id, bad };
        auto copies = library.storage.duplicate_board_items(1, ids, 1, 1, 0, 0);
        ASSERT_FALSE(copies) << bad;
        EXPECT_EQ(copies.error(), fmt::format("failed to load board item {} for duplication: Query returned no rows", bad));
        EXPECT_EQ(library.count("board_items"), 4);
    }
}

TEST(DuplicateBoardItems, AFailingInsertRollsBackEveryCopy) {
    // In the second case the shift is 3e38. The first source moves from 0 to 3e38, which a float
    // can hold, but the second would reach 6e38, above the limit of about 3.4e38, and becomes
    // infinite. So a good copy comes before the failure and has to be undone.
    struct Case {
        std::string_view name;
        float target_x;
        std::string_view trigger_table;
        std::string_view expected;  // {} is the second source's id
    } const cases[] = {
        { "draw-order append fails", 0, "canvas_stack_items", "failed to append canvas stack item: boom" },
        { "moved beyond the float range", 3e38f, "", "failed to duplicate board item {}: value is not a finite number" },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        auto first = library.place("a.png", 1, 10, 10, 0, 0);
        auto second = library.place("b.png", 1, 10, 10, 3e38f, 0);
        // Set only after both placements exist, because placing an item also adds a row to the
        // draw order and would fail as well.
        if (!c.trigger_table.empty()) library.fail_on("INSERT", c.trigger_table);
        int64_t const ids[] = { first.item.id, second.item.id };
        auto copies = library.storage.duplicate_board_items(1, ids, c.target_x, 0, 0, 0);
        ASSERT_FALSE(copies) << c.name;
        // The expected text is a format string chosen at run time. The case without a placeholder
        // simply ignores the id.
        EXPECT_EQ(copies.error(), fmt::format(fmt::runtime(c.expected), second.item.id)) << c.name;
        EXPECT_EQ(library.count("board_items"), 2) << c.name;
        EXPECT_EQ(library.count("canvas_stack_items"), 2) << c.name;
    }
}

TEST(CreatePastedBoardItem, PlacesALiveAssetOnTopOfTheNamedBoard) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto placed = library.place("a.png");
    auto pasted = library.storage.create_pasted_board_item(second, placed.asset.id, 1, 2, 0.5f, 0.25f, -3);
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(pasted->asset, placed.asset);
    EXPECT_EQ(pasted->item, (BoardItemRecord { .id = pasted->item.id, .asset_id = placed.asset.id, .x = 1, .y = 2,
                                               .scale = 0.5f, .rotation = 0.25f, .z_index = -3, .archived = false }));
    // The index is counted for each board: the first board already has an item, yet the first one
    // on the second board gets 0.
    EXPECT_EQ(library.rows(fmt::format("SELECT board_id, stack_index FROM canvas_stack_items WHERE item_id = {}",
                                       pasted->item.id)),
              std::vector { fmt::format("{}|0", second) });
}

TEST(CreatePastedBoardItem, RefusesArchivedAssetsAndBadNumbersBeforeWriting) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    auto live = library.place("b.png");
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", placed.asset.id));
    // The second case uses a live asset, so the scale is the only thing left to refuse. NaN stands
    // for the numbers a row must not hold.
    struct Case { int64_t asset_id; float scale; std::string expected; } const cases[] = {
        { placed.asset.id, 1, fmt::format("failed to load asset {}: Query returned no rows", placed.asset.id) },
        { live.asset.id, NaN, "failed to create pasted board item: value is not a finite number" },
    };
    for (auto const& c : cases) {
        auto pasted = library.storage.create_pasted_board_item(1, c.asset_id, 0, 0, c.scale, 0, 0);
        ASSERT_FALSE(pasted);
        EXPECT_EQ(pasted.error(), c.expected);
        // Still the two placements made above, so neither refusal left a row behind.
        EXPECT_EQ(library.count("board_items"), 2);
    }
}

TEST(BoardLayouts, ListLivePlacementsAsScaledRectangles) {
    AssetLibrary library;
    int64_t second = library.add_board();
    // The rectangle is the position with the scaled size: 400 x 300 at scale 0.5 gives 200 x 150.
    auto rotated = library.place("a.png", 1, 400, 300, 5, 6, 0.5f);
    // The rotation is set to show that it does not count: the expected rectangle is the unrotated
    // one.
    library.exec(fmt::format("UPDATE board_items SET rotation = 1.2 WHERE id = {}", rotated.item.id));
    auto hidden = library.place("b.png");
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", hidden.asset.id));
    auto there = library.place("c.png", second, 100, 100, 0, 0, 2);

    auto active = library.storage.load_board_layout(1);
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(*active, (std::vector { BoardLayoutItem { rotated.item.id, 5, 6, 200, 150 } }));
    auto other = library.storage.load_board_layout(second);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(*other, (std::vector { BoardLayoutItem { there.item.id, 0, 0, 200, 200 } }));

    // A live board without placements gives an empty list. That must stay distinct from an
    // archived or unknown board, which is an error.
    int64_t empty = library.add_board("Empty");
    auto none = library.storage.load_board_layout(empty);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    library.exec(fmt::format("UPDATE boards SET archived = 1 WHERE id = {}", second));
    for (int64_t id : { second, int64_t(99) }) {
        auto refused = library.storage.load_board_layout(id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), fmt::format("cannot load missing or archived board {}", id));
    }
}

TEST(BoardSearchInstances, FindLivePlacementsOfTheAssetsOnTheActiveBoard) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto a = library.place("a.png");
    auto b = library.place("b.png");
    library.place("c.png");  // an asset nobody asks for
    library.exec(fmt::format("UPDATE board_items SET z_index = 5 WHERE id = {}", a.item.id));
    // a second live placement of b, one archived placement of b, and b on another board
    library.exec(fmt::format("INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index, archived) "
                             "VALUES (1, {0}, 0, 0, 1, 0, 0, 0), (1, {0}, 0, 0, 1, 0, 0, 1), ({1}, {0}, 0, 0, 1, 0, 0, 0)",
                             b.asset.id, second));
    // Asset b is listed twice, but its placements must each appear once. An asset id that does not
    // exist adds nothing and is no error.
    int64_t const ids[] = { a.asset.id, b.asset.id, b.asset.id, 999 };
    auto instances = library.storage.load_board_search_instances(1, ids);
    ASSERT_TRUE(instances) << instances.error();
    // The placement of c takes the id after b's, so the first inserted row is b's id plus 2. The
    // archived row and the one on the other board come after it and must not be found.
    int64_t b_again = b.item.id + 2;  // ids follow insertion order
    // Both placements of b have z-index 0 and are ordered by id, then a follows with its 5,
    // although it was placed first and its asset is listed first.
    EXPECT_EQ(*instances, (std::vector<BoardSearchInstance> { { b.item.id, b.asset.id }, { b_again, b.asset.id },
                                                              { a.item.id, a.asset.id } }));
}

}  // namespace
