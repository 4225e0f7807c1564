// Cropping a placement through the real workers and library: the crop is
// stored as a new asset, Ctrl+Z restores the original and deletes only the
// cropped file, and a crop whose placement vanished is abandoned cleanly.
#include "app/app.h"
#include "board_library.h"
#include "test_support/library_query.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>

namespace {

using app_test::BoardLibrary;
using app_test::MemoryTextureMaker;

// Runs crops against a seeded library with one real worker, while the test plays the part of the
// frame loop. A request goes from the canvas document to the worker, and its result changes the
// app only when drain applies it. A finished crop then brings a second result, the new asset's
// preview, so a test that goes on after a crop drains twice. What the canvas shows is read from
// the document and what is stored from the library, since the two can differ.
class CropFlow : public ::testing::Test {
protected:
    void SetUp() override {
        library.fill();
        arrange_library();
        app = app_test::app_with_one_worker(library.storage);
        app->texture_maker = std::make_unique<MemoryTextureMaker>();
        app->workspace_settings.semantic_search_enabled = false;
        app->load_active_board();
        // One result per seeded picture is taken here, so the next result a test waits for belongs
        // to its own crop.
        drain(library.items.size());
        centre = library.items[1];   // "centre.png", 40 × 30
    }

    // Runs between seeding and the board's first load.
    virtual void arrange_library() {}

    // Applies `count` worker results as the frame does.
    void drain(std::size_t count) {
        // The count has to match the work in flight: a result left behind would be taken by the
        // next drain in place of the one expected there. Outcomes other than a crop or a loaded
        // picture need no further step.
        for (auto& result : app_test::wait_for_results(*app->import_workers, count)) {
            auto outcome = app->apply_import_result(std::move(result), *app->texture_maker);
            if (auto* cropped = std::get_if<ImportResult::Cropped>(&outcome.kind)) app->complete_crop(std::move(*cropped));
            else if (auto* loaded = std::get_if<app::LoadedOutcome>(&outcome.kind)) app->finish_import(std::move(*loaded));
        }
    }

    void request_crop(CropRect rect) {
        app->canvas_document.crop_request = CropRequest { centre.asset, centre.item.id, rect, 0, 0 };
        app->take_crop_request();
    }

    // Reads the board's rows afresh, so it tells what was stored whatever the canvas shows. It
    // gives 0 when the load fails or the placement is not among the rows.
    int64_t stored_asset_of(int64_t item_id) {
        auto const items = library.storage.load_board_items(1);
        if (!items) return 0;
        for (auto const& item : *items)
            if (item.item.id == item_id) return item.asset.id;
        return 0;
    }

    BoardLibrary library;
    // Declared after the library, so it is destroyed first, while the library it works on still
    // exists.
    std::unique_ptr<app::App> app;
    BoardItemWithAsset centre;
};

TEST_F(CropFlow, CropsToANewAssetAndUndoRestoresTheOriginal) {
    // The rectangle is left, top, width and height in picture pixels: 20 × 10 cut from the 40 × 30
    // original, hence the width of 20 below.
    request_crop({ 5, 5, 20, 10 });
    EXPECT_EQ(app->status, "Cropping image");
    drain(1);
    ASSERT_EQ(app->status, "Cropped image");
    ASSERT_EQ(app->crop_history.size(), 1u);
    int64_t const cropped_asset = stored_asset_of(centre.item.id);
    EXPECT_NE(cropped_asset, centre.asset.id);
    auto const cropped_path = library.storage.load_asset_paths(std::vector<int64_t> { cropped_asset })->at(cropped_asset);
    EXPECT_TRUE(std::filesystem::is_regular_file(cropped_path));
    EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.width, 20u);
    drain(1);   // the working preview of the new asset

    app->undo_last_crop();
    EXPECT_EQ(app->status, "Undid crop");
    EXPECT_EQ(stored_asset_of(centre.item.id), centre.asset.id);
    EXPECT_FALSE(std::filesystem::exists(cropped_path));
    EXPECT_TRUE(std::filesystem::is_regular_file(centre.asset.original_path));
    EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.id, centre.asset.id);
    EXPECT_TRUE(app->crop_history.empty());

    // The history is empty by now, so the status still reads as the first undo left it.
    app->undo_last_crop();   // nothing left: no change
    EXPECT_EQ(app->status, "Undid crop");
}

// Another window deleted the cropped image, or cropped it again: Ctrl+Z
// here stores nothing, says why, keeps showing what it shows, and forgets
// the crop, so the next Ctrl+Z goes on to an older one.
TEST_F(CropFlow, AnUndoRefusedByAnotherWindowsEditChangesNothing) {
    struct Case {
        std::string_view name;
        std::string_view meanwhile;  // {0} placement id
        std::string_view failure;
        std::size_t placement;       // each case crops a picture of its own, both in view
    } const cases[] = {
        { "deleted there", "UPDATE board_items SET archived = 1 WHERE id = {0}",
          "nothing to undo: the image was deleted in another window", 1 },
        { "cropped there",
          "INSERT INTO assets (original_path, filename, mime_type, width, height, file_size, imported_at) VALUES "
          "('/elsewhere/later-crop.png', 'later-crop.png', 'image/png', 4, 4, 1, 0); UPDATE board_items SET "
          "asset_id = last_insert_rowid() WHERE id = {0}",
          "nothing to undo: the image was changed in another window", 3 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        centre = library.items[c.placement];
        // The id 1000 is only a marker: finding it last in the history afterwards shows that the
        // refused undo dropped its own entry and no other.
        app->crop_history.push_back({ centre, {}, 1000, { 0, 0 } });   // an older crop
        request_crop({ 5, 5, 20, 10 });
        drain(1);
        drain(1);   // the working preview of the new asset
        ASSERT_EQ(app->crop_history.size(), 2u) << app->status;
        // Written straight to the database, so the app's document and history know nothing of the
        // change when the undo starts.
        library.exec(fmt::format(fmt::runtime(c.meanwhile), centre.item.id));
        // Each row is joined into one string, so comparing the lists before and after catches a
        // change to the placement's asset, position or archived mark.
        auto const rows = test_support::query(library.storage.database_path,
                                              "SELECT id || asset_id || x || y || archived FROM board_items");
        auto const assets = test_support::query(library.storage.database_path, "SELECT id FROM assets");
        int64_t const shown = app->canvas_document.placement_record(centre.item.id)->asset.id;

        app->undo_last_crop();
        EXPECT_EQ(app->status, c.failure);
        EXPECT_EQ(test_support::query(library.storage.database_path,
                                      "SELECT id || asset_id || x || y || archived FROM board_items"),
                  rows);
        EXPECT_EQ(test_support::query(library.storage.database_path, "SELECT id FROM assets"), assets);
        EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.id, shown);
        ASSERT_EQ(app->crop_history.size(), 1u);
        EXPECT_EQ(app->crop_history.back().cropped_asset_id, 1000);
        // Leaves the next case an empty history, so its older crop and its new one again make 2.
        app->crop_history.clear();
    }
}

TEST_F(CropFlow, CropOfAVanishedPlacementIsAbandoned) {
    auto const before = std::distance(std::filesystem::directory_iterator(library.storage.originals_dir), {});
    request_crop({ 0, 0, 10, 10 });
    int64_t const id = centre.item.id;
    // Removed from the canvas alone, between the request and its result. The stored row stays,
    // which is why the original asset is still found there below.
    app->canvas_document.remove_placements(std::vector<int64_t> { id });
    drain(1);
    EXPECT_TRUE(app->crop_history.empty());
    EXPECT_NE(app->status, "Cropped image");
    EXPECT_EQ(stored_asset_of(id), centre.asset.id);
    EXPECT_EQ(app->status, fmt::format("missing canvas item {}", id));
    // The worker's cropped file went again; nothing else in originals did.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library.storage.originals_dir), {}), before);
}

TEST_F(CropFlow, HistoryKeepsTheNewest32) {
    // Fills the history with ids 1000 to 1031. The crop that follows would be the 33rd entry, so
    // 1000 falls off the front and 1001 becomes the oldest.
    for (int i = 0; i < 32; ++i) app->crop_history.push_back({ centre, {}, 1000 + i, { 0, 0 } });
    request_crop({ 1, 1, 8, 8 });
    drain(1);
    ASSERT_EQ(app->crop_history.size(), app::CROP_HISTORY_MAX);
    EXPECT_EQ(app->crop_history.front().cropped_asset_id, 1001);
}

// The rows name the folder the library was moved from, where another copy
// keeps smaller pictures under the same names.
class MovedLibraryCropFlow : public CropFlow {
protected:
    // Builds the old folder from 8 × 6 decoys and points both the rows and the seeded items at it,
    // while the real pictures stay in the library's own folder. A crop that followed the recorded
    // path would then find a readable file of the wrong size instead of failing.
    void arrange_library() override {
        std::filesystem::create_directories(old_originals);
        for (auto& item : library.items) {
            auto const name = std::filesystem::path(item.asset.original_path).filename();
            std::filesystem::copy_file(library.write_png("decoy.png", 8, 6), old_originals / name);
            item.asset.original_path = (old_originals / name).string();
        }
        // The decoy was written among the originals only to be copied, so it is taken out before
        // the app loads the board.
        std::filesystem::remove(library.storage.originals_dir / "decoy.png");
        library.exec(fmt::format("UPDATE assets SET original_path = replace(original_path, '{}', '{}')",
                                 library.storage.originals_dir.string(), old_originals.string()));
        // Taken before the app exists, so anything it later does to the old folder shows up as a
        // difference.
        old_folder = folder_bytes(old_originals);
    }

    // Maps each file name to its whole contents, so comparing two maps finds files added, removed
    // or rewritten.
    static std::map<std::string, std::string> folder_bytes(std::filesystem::path const& folder) {
        std::map<std::string, std::string> bytes;
        for (auto const& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            bytes[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(file), {});
        }
        return bytes;
    }

    std::filesystem::path old_originals = library.dir.path() / "old-library" / "originals";
    std::map<std::string, std::string> old_folder;
};

TEST_F(MovedLibraryCropFlow, CropsTheLibrarysOwnOriginalAndUndoLeavesTheOldFolderAlone) {
    EXPECT_EQ(centre.asset.original_path, (old_originals / "centre.png").string()) << "rows keep the old paths";
    EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.width, 40u);
    request_crop({ 5, 5, 20, 10 });
    drain(1);
    ASSERT_EQ(app->status, "Cropped image");
    int64_t const cropped_asset = stored_asset_of(centre.item.id);
    auto const cropped_path = library.storage.load_asset_paths(std::vector<int64_t> { cropped_asset })->at(cropped_asset);
    // The new file belongs in the library's own folder, although the row of the picture it was cut
    // from names the old one.
    EXPECT_EQ(cropped_path.parent_path(), library.storage.originals_dir);
    // An 8 × 6 picture would have been cut to 3 × 1.
    EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.width, 20u);
    EXPECT_EQ(app->canvas_document.placement_record(centre.item.id)->asset.height, 10u);
    drain(1);

    app->undo_last_crop();
    EXPECT_EQ(app->status, "Undid crop");
    EXPECT_EQ(stored_asset_of(centre.item.id), centre.asset.id);
    EXPECT_FALSE(std::filesystem::exists(cropped_path));
    EXPECT_TRUE(std::filesystem::is_regular_file(library.storage.originals_dir / "centre.png"));
    EXPECT_EQ(folder_bytes(old_originals), old_folder);
}

// An app that was given no library reports that first, even though its crop history is empty too.
TEST(CropUndo, WithoutStorageSaysSo) {
    app::App app;
    app.undo_last_crop();
    EXPECT_EQ(app.status, "Storage unavailable");
}

}  // namespace
