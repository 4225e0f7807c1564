/*
 * Exercises how asset rows are inserted, loaded, archived and looked up by id, against an SQLite
 * library built fresh for each test. Rows are arranged with `place` or raw SQL, the storage
 * operation runs, and its result is compared with what `rows` and `count` read back. Those two
 * helpers connect anew on each call, so they see what was committed. Errors are compared by their
 * text, in full or by prefix, so rewording a message in the storage code breaks these tests.
 */
#include "asset_library_fixture.h"

#include "storage/asset_rows.h"

namespace {

using storage_test::AssetLibrary;

TEST(InsertAsset, RecordsThePathAndItsFileName) {
    AssetLibrary library;
    auto connection = library.connect();
    auto const folder = library.storage.originals_dir;
    struct Case {
        // The byte FF cannot occur in UTF-8, so the second path is stored with the replacement
        // character EF BF BD in its place and its file name falls back to "image.png". The third
        // path ends in a separator and has no file name, which leads to the same fallback.
        std::filesystem::path path;
        std::string_view filename;
        std::string stored_path;  // the column text
    } const cases[] = {
        { folder / "1-0-cat.png", "1-0-cat.png", (folder / "1-0-cat.png").string() },
        { folder / "bad-\xFF.png", "image.png", (folder / "bad-\xEF\xBF\xBD.png").string() },
        { folder / "", "image.png", (folder / "").string() },
    };
    for (auto const& [path, filename, stored_path] : cases) {
        auto asset = db::insert_asset(connection, path, "image/png", 640, 480, 1234);
        ASSERT_TRUE(asset) << asset.error();
        // The returned record keeps the path exactly as given. For the second case it therefore
        // differs from the column text, where the bad byte was replaced.
        EXPECT_EQ(asset->original_path, path);
        EXPECT_EQ(asset->filename, filename);
        EXPECT_GT(asset->imported_at, 1'600'000'000);
        // The trailing 0 is the archived flag, which the insert is not given: a new row has to
        // start out live.
        EXPECT_EQ(library.rows(fmt::format("SELECT original_path, filename, mime_type, width, height, file_size, "
                                           "archived FROM assets WHERE id = {}",
                                           asset->id)),
                  std::vector { fmt::format("{}|{}|image/png|640|480|1234|0", stored_path, filename) });
    }
}

TEST(InsertAsset, APathAlreadyStoredIsRefused) {
    AssetLibrary library;
    auto connection = library.connect();
    ASSERT_TRUE(db::insert_asset(connection, "/o/a.png", "image/png", 1, 1, 1));
    auto again = db::insert_asset(connection, "/o/a.png", "image/png", 1, 1, 1);
    ASSERT_FALSE(again);
    // The text after the prefix is SQLite's own, and it shows that the path column carries the
    // uniqueness, not the file name.
    EXPECT_EQ(again.error(), "failed to insert asset: UNIQUE constraint failed: assets.original_path");
}

TEST(LoadAsset, ReadsLiveAssetsOnly) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    auto loaded = library.storage.load_asset(placed.asset.id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, placed.asset);

    // An archived asset and an id that was never stored give the same error, so a caller cannot
    // tell the two apart from the message.
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", placed.asset.id));
    for (int64_t id : { placed.asset.id, int64_t(999) }) {
        auto missing = library.storage.load_asset(id);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), fmt::format("failed to load asset {}: Query returned no rows", id));
    }
}

TEST(LoadAsset, AnUnreadableRowFailsTheLoad) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    // The raw update stores a negative width, which no image can have. The load must fail as a
    // whole instead of returning a record with a converted number.
    library.exec(fmt::format("UPDATE assets SET width = -1 WHERE id = {}", placed.asset.id));
    auto loaded = library.storage.load_asset(placed.asset.id);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(fmt::format("failed to load asset {}: ", placed.asset.id))) << loaded.error();
}

TEST(ArchiveAssets, ArchivesTheAssetAndItsPlacementsOnEveryBoard) {
    AssetLibrary library;
    int64_t second = library.add_board();
    auto here = library.place("a.png", 1);
    auto there = library.place("b.png", second);
    // The same asset shown on the second board too, beside an unrelated placement.
    library.exec(fmt::format("INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) "
                             "VALUES ({}, {}, 0, 0, 1, 0, 0)",
                             second, here.asset.id));
    // Ids grow with each insert, so MAX(id) is the placement added just above. Its stack row is
    // written by hand so that the archive has one to remove on the second board.
    library.exec(fmt::format("INSERT INTO canvas_stack_items VALUES ({}, 'placement', (SELECT MAX(id) FROM board_items), 5)",
                             second));

    int64_t const ids[] = { here.asset.id };
    ASSERT_TRUE(library.storage.archive_assets(ids));
    EXPECT_EQ(library.rows("SELECT id, archived FROM assets ORDER BY id"),
              (std::vector<std::string> { fmt::format("{}|1", here.asset.id), fmt::format("{}|0", there.asset.id) }));
    EXPECT_EQ(library.count(fmt::format("board_items WHERE asset_id = {} AND archived = 0", here.asset.id)), 0);
    // Three stack rows existed: the asset's on both boards and the unrelated placement's. Only the
    // last may survive.
    EXPECT_EQ(library.rows("SELECT board_id, item_id FROM canvas_stack_items"),
              std::vector { fmt::format("{}|{}", second, there.item.id) });
}

TEST(ArchiveAssets, AFailingStepRollsEverythingBack) {
    AssetLibrary library;
    auto first = library.place("a.png");
    auto second = library.place("b.png");
    // The trigger is set after both placements exist and stops the first removal of a stack row,
    // in the middle of the archive.
    library.fail_on("DELETE", "canvas_stack_items");
    int64_t const ids[] = { first.asset.id, second.asset.id };
    auto archived = library.storage.archive_assets(ids);
    ASSERT_FALSE(archived);
    // The error names the first asset, so the work stops there and the second id is not reported.
    EXPECT_EQ(archived.error(),
              fmt::format("failed to remove asset {} placements from canvas stack: boom", first.asset.id));
    // All three counts equal those from before the call, so nothing written ahead of the failing
    // delete was kept.
    EXPECT_EQ(library.count("assets WHERE archived = 0"), 2);
    EXPECT_EQ(library.count("board_items WHERE archived = 0"), 2);
    EXPECT_EQ(library.count("canvas_stack_items"), 2);
}

TEST(AssetIdLists, AnEmptyListNeverOpensTheDatabase) {
    AssetLibrary library;
    Storage unreachable = library.unreachable();
    EXPECT_TRUE(unreachable.archive_assets({}));
    auto paths = unreachable.load_asset_paths({});
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_TRUE(paths->empty());
    // One id is enough to make the same handle fail on opening. This proves that the two successes
    // above came from not opening the database at all.
    int64_t const one[] = { 1 };
    auto opened = unreachable.load_asset_paths(one);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("failed to open library database: ")) << opened.error();
}

TEST(LoadAssetPaths, MapsLiveAssetsOnceEach) {
    AssetLibrary library;
    auto kept = library.place("kept.png");
    auto archived = library.place("archived.png");
    library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", archived.asset.id));
    // The repeated id collapses into one map entry, while the archived and the unknown id are left
    // out without an error.
    int64_t const ids[] = { kept.asset.id, kept.asset.id, archived.asset.id, 999 };
    auto paths = library.storage.load_asset_paths(ids);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(*paths, (std::map<int64_t, std::filesystem::path> { { kept.asset.id, kept.asset.original_path } }));
}

TEST(LoadAssetPaths, MoreIdsThanTheEngineBindsFailsToPrepare) {
    AssetLibrary library;
    // Passing -1 reads the limit without changing it.
    int limit = sqlite3_limit(library.connect().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // With a limit of 32766, for example, the list holds 32767 ids. All of them are 1, so the
    // failure also shows that repeats are not merged before they are bound.
    std::vector<int64_t> ids(size_t(limit) + 1, 1);
    auto paths = library.storage.load_asset_paths(ids);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), "failed to prepare asset-path query: too many SQL variables");
}

}  // namespace
