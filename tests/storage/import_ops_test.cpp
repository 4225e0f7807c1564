/*
 * Exercises the storage calls that place an image on a board, swap a placement's asset for a crop,
 * and undo that swap. Each test builds its own AssetLibrary, calls storage, then reads the tables
 * back with raw SQL, so the returned records and the stored rows are checked independently. Undo
 * tests share a placement that has already been cropped once. Failure cases are table-driven: bad
 * arguments or a trigger that raises "boom" stop an operation, and the row checks afterwards show
 * that nothing half-done was kept.
 */
#include "asset_library_fixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

using storage_test::AssetLibrary;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(ImportToBoard, StoresAssetPlacementAndTopOfTheDrawOrderTogether) {
    AssetLibrary library;
    auto path = library.storage.originals_dir / "1-0-cat.png";
    // 10.5, -20 and 0.25 have exact binary float forms, so both the record comparison and the text
    // comparison below can demand equality without a tolerance.
    auto imported = library.storage.import_to_board(1, path, "image/png", 640, 480, 2048, 10.5f, -20, 0.25f);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->asset.original_path, path);
    EXPECT_EQ(imported->asset.filename, "1-0-cat.png");
    // The two ids are copied from the result because the test doesn't predict them; the remaining
    // fields are compared with known values.
    EXPECT_EQ(imported->item, (BoardItemRecord { .id = imported->item.id, .asset_id = imported->asset.id, .x = 10.5f,
                                                 .y = -20, .scale = 0.25f, .rotation = 0, .z_index = 0,
                                                 .archived = false }));
    // Each row comes back as one string with columns joined by "|". Real columns keep a decimal
    // point (-20.0, 0.0) while integers don't (0), so the expected text depends on column types
    // too.
    EXPECT_EQ(library.rows("SELECT board_id, asset_id, x, y, scale, rotation, z_index, archived FROM board_items"),
              std::vector { fmt::format("1|{}|10.5|-20.0|0.25|0.0|0|0", imported->asset.id) });

    // A second import lands above the first, though both keep z_index 0.
    auto second = library.place("dog.png");
    EXPECT_EQ(library.rows("SELECT item_kind, item_id, stack_index FROM canvas_stack_items ORDER BY stack_index"),
              (std::vector { fmt::format("placement|{}|0", imported->item.id),
                             fmt::format("placement|{}|1", second.item.id) }));
    EXPECT_EQ(second.item.z_index, 0);
}

TEST(ImportToBoard, RefusalsAndFailuresLeaveNoRowBehind) {
    struct Case {
        std::string_view name;
        int64_t board_id;
        float x, scale;
        // Names the statement and table on which a trigger raises "boom", to reach failures that
        // arguments alone can't cause.
        std::string_view trigger_event, trigger_table;  // empty: no trigger
        std::string expected;
    } const cases[] = {
        { "archived board", 2, 0, 1, "", "", "cannot import to missing or archived board 2" },
        { "missing board", 42, 0, 1, "", "", "cannot import to missing or archived board 42" },
        { "not-a-number x", 1, NaN, 1, "", "", "failed to insert board item: value is not a finite number" },
        { "infinite scale", 1, 0, INF, "", "", "failed to insert board item: value is not a finite number" },
        { "placement insert fails", 1, 0, 1, "INSERT", "board_items", "failed to insert board item: boom" },
        { "draw-order append fails", 1, 0, 1, "INSERT", "canvas_stack_items", "failed to append canvas stack item: boom" },
    };
    // A new library per case keeps one case's trigger and rows out of the next.
    for (auto const& c : cases) {
        AssetLibrary library;
        // Board 2 exists but is archived, while board 42 is never created; both must give the same
        // kind of refusal. The other cases use board 1, so they get past this check and fail
        // later.
        library.exec("INSERT INTO boards (id, name, archived) VALUES (2, 'Gone', 1)");
        if (!c.trigger_event.empty()) library.fail_on(c.trigger_event, c.trigger_table);
        auto imported = library.storage.import_to_board(c.board_id, library.storage.originals_dir / "a.png",
                                                        "image/png", 10, 10, 1, c.x, 0, c.scale);
        ASSERT_FALSE(imported) << c.name;
        EXPECT_EQ(imported.error(), c.expected) << c.name;
        // Counts can't be negative, so a sum of 0 means all three tables are empty. This matters
        // most in the draw-order case, where the failing insert is only one of the rows an import
        // writes.
        EXPECT_EQ(library.count("assets") + library.count("board_items") + library.count("canvas_stack_items"), 0)
            << c.name;
    }
}

TEST(RelinkBoardItem, PointsThePlacementAtANewAssetAndKeepsTheRest) {
    AssetLibrary library;
    auto first = library.place("a.png", 1, 400, 300, 5, 6, 0.5f);
    auto other = library.place("b.png");
    // Non-default rotation and z_index make a reset visible: had relinking rewritten them with
    // defaults, the row below would read 0.0 and 0 instead of 1.5 and 3.
    library.exec(fmt::format("UPDATE board_items SET rotation = 1.5, z_index = 3 WHERE id = {}", first.item.id));
    auto crop_path = library.storage.originals_dir / "2-1-crop.png";
    auto asset = library.storage.relink_board_item(first.item.id, crop_path, "image/png", 100, 50, 77, 8, 9);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->original_path, crop_path);
    EXPECT_EQ(asset->width, 100u);
    // Only the asset and position change: (5, 6) becomes (8, 9), while scale 0.5, rotation 1.5,
    // z_index 3 and archived 0 carry over.
    EXPECT_EQ(library.rows(fmt::format("SELECT asset_id, x, y, scale, rotation, z_index, archived FROM board_items "
                                       "WHERE id = {}",
                                       first.item.id)),
              std::vector { fmt::format("{}|8.0|9.0|0.5|1.5|3|0", asset->id) });
    // The earlier asset stays, and the draw order is untouched.
    EXPECT_EQ(library.count(fmt::format("assets WHERE id = {} AND archived = 0", first.asset.id)), 1);
    // The second placement gives this check its force: if relinking moved the item to the top, the
    // order would be other, first.
    EXPECT_EQ(library.rows("SELECT item_id FROM canvas_stack_items ORDER BY stack_index"),
              (std::vector { std::to_string(first.item.id), std::to_string(other.item.id) }));
}

TEST(RelinkBoardItem, FailuresRollBackTheNewAsset) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    auto const& originals = library.storage.originals_dir;
    struct Case {
        std::string_view name;
        int64_t item_id;
        std::filesystem::path path;
        float x;
        std::string expected;
    } const cases[] = {
        // Regression: a missing placement used to leave an asset row nothing shows.
        { "missing placement", 999, originals / "crop.png", 0, "failed to relink board item 999: no such board item" },
        { "path already stored", placed.item.id, placed.asset.original_path, 0,
          "failed to insert asset: UNIQUE constraint failed: assets.original_path" },
        { "infinite x", placed.item.id, originals / "crop.png", -INF,
          fmt::format("failed to relink board item {}: value is not a finite number", placed.item.id) },
    };
    // All cases share one library, because each must leave it exactly as found: one asset, and one
    // placement at x 0.0. A leftover row would also break the count for the cases after it.
    for (auto const& c : cases) {
        auto relinked = library.storage.relink_board_item(c.item_id, c.path, "image/png", 1, 1, 1, c.x, 0);
        ASSERT_FALSE(relinked) << c.name;
        EXPECT_EQ(relinked.error(), c.expected) << c.name;
        EXPECT_EQ(library.count("assets"), 1) << c.name;
        EXPECT_EQ(library.rows("SELECT asset_id, x FROM board_items"),
                  std::vector { fmt::format("{}|0.0", placed.asset.id) })
            << c.name;
    }
}

// A placement cropped once: it shows the crop's asset, its snapshot shows the first one.
struct CroppedPlacement {
    // Member order matters. Initialisers run in declaration order, and crop's calls relink, which
    // reads both library and placed.
    AssetLibrary library;
    BoardItemWithAsset placed = library.place("a.png", 1, 400, 300, 5, 6, 0.5f);
    AssetRecord crop = relink(library.storage.originals_dir / "9-9-crop.png");

    // Moves the placement to (50, 60), far from the snapshot's (5, 6), so a row shows which state
    // it is in. The placed member isn't updated and remains the pre-crop snapshot. A fatal ASSERT
    // can't be used in a function that returns a value, so a failure is recorded and an empty
    // record returned.
    AssetRecord relink(std::filesystem::path const& path) {
        auto asset = library.storage.relink_board_item(placed.item.id, path, "image/png", 10, 10, 1, 50, 60);
        if (!asset) ADD_FAILURE() << asset.error();
        return asset.value_or(AssetRecord {});
    }
};

TEST(RestoreBoardItem, WritesTheSnapshotBackAndHandsOverTheUnusedCrop) {
    CroppedPlacement cropped;
    auto& library = cropped.library;
    // Gives the crop a dependent row, to show that deleting the asset takes its embedding along.
    library.exec(fmt::format("INSERT INTO asset_embeddings VALUES ({}, 'm', 1, 'ready', NULL, x'00000000', 0)",
                             cropped.crop.id));
    auto restored = library.storage.restore_board_item(cropped.placed.item, cropped.crop.id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->refused, std::nullopt);
    EXPECT_EQ(restored->removable, std::optional(cropped.crop.original_path));
    EXPECT_EQ(library.count(fmt::format("assets WHERE id = {}", cropped.crop.id)), 0);
    EXPECT_EQ(library.count("asset_embeddings"), 0);
    EXPECT_EQ(library.rows("SELECT asset_id, x, y, scale FROM board_items"),
              std::vector { fmt::format("{}|5.0|6.0|0.5", cropped.placed.asset.id) });
}

TEST(RestoreBoardItem, KeepsACropThatIsStillShownElsewhere) {
    CroppedPlacement cropped;
    auto& library = cropped.library;
    // The crop pasted elsewhere (an archived placement counts too).
    library.exec(fmt::format("INSERT INTO board_items (asset_id, x, y, scale, rotation, z_index, archived) "
                             "VALUES ({}, 0, 0, 1, 0, 0, 1)",
                             cropped.crop.id));
    auto restored = library.storage.restore_board_item(cropped.placed.item, cropped.crop.id);
    ASSERT_TRUE(restored) << restored.error();
    // The undo itself succeeds; only the cleanup is withheld, since removing the crop would break
    // the other placement.
    EXPECT_EQ(restored->removable, std::nullopt);
    EXPECT_EQ(library.count(fmt::format("assets WHERE id = {}", cropped.crop.id)), 1);
    EXPECT_EQ(library.count(fmt::format("board_items WHERE asset_id = {}", cropped.placed.asset.id)), 1);
}

// Another window deleted the placement or cropped it again after this crop:
// the undo used to write the whole snapshot by id, bringing the image back
// or throwing the later crop away. Now it writes nothing and says why.
TEST(RestoreBoardItem, WritesNothingOnceThePlacementIsNotWhatTheCropLeft) {
    constexpr std::string_view DELETED = "nothing to undo: the image was deleted in another window";
    constexpr std::string_view CHANGED = "nothing to undo: the image was changed in another window";
    struct Case {
        std::string_view name;
        // Runs after the crop and before the undo, standing in for the other window.
        std::function<void(CroppedPlacement&)> meanwhile;
        int64_t placement_id;       // 0: the cropped one
        int64_t replaced_asset_id;  // 0: the crop's asset
        std::string_view refused;
    } const cases[] = {
        { "deleted in another window",
          [](CroppedPlacement& c) { c.library.exec("UPDATE board_items SET archived = 1"); }, 0, 0, DELETED },
        { "cropped again in another window",
          [](CroppedPlacement& c) { c.relink(c.library.storage.originals_dir / "later-crop.png"); }, 0, 0, CHANGED },
        { "a crop it never showed", [](CroppedPlacement&) {}, 0, 12345, CHANGED },
        { "no such placement", [](CroppedPlacement&) {}, 999, 0, DELETED },
    };
    for (auto const& c : cases) {
        CroppedPlacement cropped;
        auto& library = cropped.library;
        c.meanwhile(cropped);
        // Taken after the interfering change, so the comparison below isolates what the undo did.
        // Selecting every column catches a write to any field.
        auto const placements = library.rows("SELECT * FROM board_items");
        auto const assets = library.rows("SELECT * FROM assets");
        BoardItemRecord snapshot = cropped.placed.item;
        if (c.placement_id) snapshot.id = c.placement_id;
        auto restored = library.storage.restore_board_item(snapshot, c.replaced_asset_id ? c.replaced_asset_id
                                                                                         : cropped.crop.id);
        // A refusal is a successful result with its reason in refused, not an error, so this must
        // hold before the reason is read.
        ASSERT_TRUE(restored) << c.name << ": " << restored.error();
        EXPECT_EQ(restored->refused, std::optional(std::string(c.refused))) << c.name;
        EXPECT_EQ(restored->removable, std::nullopt) << c.name;
        EXPECT_EQ(library.rows("SELECT * FROM board_items"), placements) << c.name;
        EXPECT_EQ(library.rows("SELECT * FROM assets"), assets) << c.name;
    }
}

TEST(RestoreBoardItem, HandsBackOnlyPathsInsideTheOriginalsFolder) {
    struct Case {
        std::string_view name;
        // A function rather than a path, because the originals folder belongs to a library that is
        // only created inside the loop.
        std::function<std::filesystem::path(Storage const&)> path;
        bool handed_back;
    } const cases[] = {
        { "stored original", [](Storage const& s) { return s.originals_dir / "1-1-crop.png"; }, true },
        { "climbs out with ..", [](Storage const& s) { return s.originals_dir / ".." / "library.db"; }, false },
        { "elsewhere", [](Storage const&) { return std::filesystem::path("/etc/hostname"); }, false },
        { "the folder itself", [](Storage const& s) { return s.originals_dir; }, false },
        { "relative", [](Storage const&) { return std::filesystem::path("1-1-crop.png"); }, false },
    };
    for (auto const& c : cases) {
        AssetLibrary library;
        auto placed = library.place("a.png");
        auto crop = library.storage.relink_board_item(placed.item.id, c.path(library.storage), "image/png", 1, 1, 1, 0, 0);
        ASSERT_TRUE(crop) << c.name << ": " << crop.error();
        auto restored = library.storage.restore_board_item(placed.item, crop->id);
        ASSERT_TRUE(restored) << c.name << ": " << restored.error();
        // The ".." case begins with the originals folder as text yet leads outside it, so
        // comparing prefixes alone would wrongly hand it back.
        EXPECT_EQ(restored->removable.has_value(), c.handed_back) << c.name;
        // The row goes either way.
        EXPECT_EQ(library.count(fmt::format("assets WHERE id = {}", crop->id)), 0) << c.name;
    }
}

TEST(RestoreBoardItem, AFailingStepLeavesThePlacementRelinked) {
    struct Case {
        std::string_view name;
        std::string_view trigger_event, trigger_table;
        float x;
        std::string_view expected;  // {0} placement id, {1} crop asset id
    } const cases[] = {
        { "asset delete fails", "DELETE", "assets", 5, "failed to delete asset {1}: boom" },
        { "write-back fails", "UPDATE", "board_items", 5, "failed to restore board item {0}: boom" },
        { "not-a-number x", "", "", NaN, "failed to restore board item {0}: value is not a finite number" },
    };
    for (auto const& c : cases) {
        CroppedPlacement cropped;
        auto& library = cropped.library;
        // Must come after the cropped placement is built: its own relink updates board_items, so
        // an earlier UPDATE trigger would fail the setup instead of the undo.
        if (!c.trigger_event.empty()) library.fail_on(c.trigger_event, c.trigger_table);
        BoardItemRecord snapshot = cropped.placed.item;
        snapshot.x = c.x;
        auto restored = library.storage.restore_board_item(snapshot, cropped.crop.id);
        ASSERT_FALSE(restored) << c.name;
        // The pattern is chosen at run time, hence fmt::runtime. Both ids are passed though each
        // message uses just one.
        EXPECT_EQ(restored.error(), fmt::format(fmt::runtime(c.expected), cropped.placed.item.id, cropped.crop.id))
            << c.name;
        // x 50.0 with the crop's asset is the state before the undo; a partly kept write-back
        // would show 5.0 or the first asset.
        EXPECT_EQ(library.rows("SELECT asset_id, x FROM board_items"),
                  std::vector { fmt::format("{}|50.0", cropped.crop.id) })
            << c.name;
        EXPECT_EQ(library.count("assets"), 2) << c.name;
    }
}

}  // namespace
