// Search hits placed on the board: copies of hits already on it, new
// placements of Library assets with cards until their previews arrive.
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>

namespace {

using app_test::BoardLibrary;

// A wide area around the target point 600, 500 that the first test places its images at.
app::ContentRect const CONTENT { ImVec2(0, 0), ImVec2(1000, 800) };

// Starts each test from the same state: three assets placed on board 1, two assets known to the
// Library only through a second board, and an App with the search overlay open. Tests then read
// results both from the app's document and from storage.
struct Placing {
    BoardLibrary library;
    std::vector<int64_t> on_board;       // placements of board 1
    std::vector<int64_t> library_only;   // assets placed only on another board
    app_test::MemoryTextureMaker maker;
    std::unique_ptr<app::App> app;

    // Setup failures throw, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    Placing() {
        for (char const* name : { "a.png", "b.png", "c.png" }) on_board.push_back(library.place(name, 0, 0).item.id);
        auto other = library.storage.create_board("Board 2");
        if (!other) throw std::runtime_error(other.error());
        for (char const* name : { "d.png", "e.png" }) {
            auto path = library.write_png(name, 1000, 1000);
            auto item = library.storage.import_to_board(other->id, path, "image/png", 1000, 1000,
                                                        int64_t(std::filesystem::file_size(path)), 0, 0, 1.0f);
            if (!item) throw std::runtime_error(item.error());
            library_only.push_back(item->asset.id);
        }
        // The callback shares ownership of the counter, so it stays valid after this constructor
        // returns. It is atomic because the workers' callback and the polling below may touch it
        // at the same time.
        auto sent = std::make_shared<std::atomic<size_t>>(0);
        app = std::make_unique<app::App>();
        app->storage = library.storage;
        app->import_workers = ImportWorkers::spawn(library.storage, [sent] { ++*sent; }, {}, { 1, 0, 0 });
        app->max_texture_side = 4096;
        // The board's previews arrive, so that copies can share them.
        app->load_active_board();
        // Only the three images of board 1 are counted; d.png and e.png are on the other board, so
        // their previews are not loaded here.
        if (!test_support::poll_until([&] { return *sent == on_board.size(); })) throw std::runtime_error("no previews");
        app->take_import_results(maker, {}, std::chrono::hours(1));
        app->search_state.palette_open = true;
        app->search_state.query = "red";
    }
    // Counts rows in storage, not in the document, through the library's own handle. It therefore
    // still works after a test has reset the app's storage.
    size_t live_items() { return library.storage.load_board_items(1).value().size(); }
};

TEST(SearchPlacing, CopiesHitsOnTheBoardAndPlacesLibraryAssetsWithCards) {
    Placing p;
    ASSERT_EQ(p.live_items(), 3u);
    // Three placements to copy and two assets to place make the 5 of the status text, and 3 + 5
    // gives the 8 stored rows.
    PlaceRequest const request { p.on_board, p.library_only, {}, Point { 600, 500 } };
    p.app->place_search_results(CONTENT, request);
    EXPECT_EQ(p.app->status, "Added 5 search images");
    EXPECT_EQ(p.live_items(), 8u) << "3 copies and 2 new placements stored";
    EXPECT_EQ(p.app->canvas_document.import_placeholders.size(), 2u) << "cards until the previews arrive";
    // The two new placements wait as cards, which is why just the three copies can be selected at
    // this point.
    EXPECT_EQ(p.app->canvas_document.selected_placements.size(), 3u) << "the copies in the document are selected";
    EXPECT_FALSE(p.app->search_state.palette_open) << "the overlay closes";

    // New placements are scaled to the target area: 1000 x 1000 -> 300 x 300.
    auto const items = p.library.storage.load_board_items(1).value();
    for (auto const& item : items)
        if (item.asset.id == p.library_only[0]) {
            EXPECT_NEAR(item.item.scale, 0.3f, 1e-4);
        }
}

TEST(SearchPlacing, OneHitSaysImageAndNoStorageKeepsTheOverlay) {
    Placing p;
    p.app->place_search_results(CONTENT, PlaceRequest { {}, { p.library_only[0] }, {}, Point { 10, 10 } });
    EXPECT_EQ(p.app->status, "Added 1 search image");

    Placing q;
    // Drops the app's handle alone; the row count at the end still reads the library's.
    q.app->storage.reset();
    q.app->place_search_results(CONTENT, PlaceRequest { q.on_board, {}, {}, Point { 10, 10 } });
    EXPECT_EQ(q.app->status, "Storage unavailable");
    EXPECT_TRUE(q.app->search_state.palette_open);
    EXPECT_EQ(q.live_items(), 3u);
}

TEST(SearchPlacing, AnErrorStopsThePlacingAndKeepsTheOverlay) {
    Placing p;
    // An asset that does not exist fails its load after the copies were stored.
    p.app->place_search_results(CONTENT, PlaceRequest { { p.on_board[0] }, { 9999 }, {}, Point { 10, 10 } });
    EXPECT_FALSE(p.app->status.starts_with("Added")) << p.app->status;
    EXPECT_TRUE(p.app->search_state.palette_open);
    // The three rows of the setup plus the one copy written before asset 9999 failed; the copy is
    // not rolled back.
    EXPECT_EQ(p.live_items(), 4u) << "rows already written stay";
    EXPECT_TRUE(p.app->canvas_document.import_placeholders.empty());
}

}  // namespace
