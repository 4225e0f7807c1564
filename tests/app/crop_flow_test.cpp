// Cropping a placement through the real workers and library: the crop is
// stored as a new asset, Ctrl+Z restores the original and deletes only the
// cropped file, and a crop whose placement vanished is abandoned cleanly.
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace {

using app_test::BoardLibrary;
using app_test::MemoryTextureMaker;

class CropFlow : public ::testing::Test {
protected:
    void SetUp() override {
        library.fill();
        app = app_test::app_with_one_worker(library.storage);
        app->texture_maker = std::make_unique<MemoryTextureMaker>();
        app->workspace_settings.semantic_search_enabled = false;
        app->load_active_board();
        drain(library.items.size());
        centre = library.items[1];   // "centre.png", 40 × 30
    }

    // Applies `count` worker results as the frame does.
    void drain(std::size_t count) {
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

    int64_t stored_asset_of(int64_t item_id) {
        auto const items = library.storage.load_active_board_items();
        if (!items) return 0;
        for (auto const& item : *items)
            if (item.item.id == item_id) return item.asset.id;
        return 0;
    }

    BoardLibrary library;
    std::unique_ptr<app::App> app;
    BoardItemWithAsset centre;
};

TEST_F(CropFlow, CropsToANewAssetAndUndoRestoresTheOriginal) {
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

    app->undo_last_crop();   // nothing left: no change
    EXPECT_EQ(app->status, "Undid crop");
}

TEST_F(CropFlow, CropOfAVanishedPlacementIsAbandoned) {
    auto const before = std::distance(std::filesystem::directory_iterator(library.storage.originals_dir), {});
    request_crop({ 0, 0, 10, 10 });
    int64_t const id = centre.item.id;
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
    for (int i = 0; i < 32; ++i) app->crop_history.push_back({ centre, {}, 1000 + i, { 0, 0 } });
    request_crop({ 1, 1, 8, 8 });
    drain(1);
    ASSERT_EQ(app->crop_history.size(), app::CROP_HISTORY_MAX);
    EXPECT_EQ(app->crop_history.front().cropped_asset_id, 1001);
}

TEST(CropUndo, WithoutStorageSaysSo) {
    app::App app;
    app.undo_last_crop();
    EXPECT_EQ(app.status, "Storage unavailable");
}

}  // namespace
