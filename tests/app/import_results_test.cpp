/*
 * Tests how an App turns the answers of its import workers into canvas placements, status texts
 * and further requests. Some tests let a real worker load the board of a BoardLibrary, others hand
 * a made-up ImportResult straight to the app, and MemoryTextureMaker records the texture names.
 * Requests and answers meet in shared state: wanted tiers wait in the document's requested_tiers,
 * queue_visible_preview_loads turns them into loads noted in preview_requests, and the arriving
 * result removes its note. Taking results is split in two, since applying them fills the document
 * while a later settling puts draw order and loading cards right.
 */
#include "app/app.h"
#include "board_library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <tuple>

namespace {

using app::App;
using app::ImportOutcome;
using app::LoadedOutcome;
using app_test::app_with_one_worker;
using app_test::BoardLibrary;
using app_test::MemoryTextureMaker;
using app_test::wait_for_results;

// Builds a stored item without touching a library, so tests can choose ids that storage does not
// know. The asset id is written both on the item and on the asset, because a result whose asset
// differs from the one already placed is dropped.
BoardItemWithAsset record(int64_t item_id, int64_t asset_id, std::string mime = "image/png") {
    BoardItemWithAsset item;
    item.item.id = item_id;
    item.item.asset_id = asset_id;
    item.asset.id = asset_id;
    item.asset.mime_type = std::move(mime);
    item.asset.original_path = fmt::format("/library/originals/asset-{}.png", asset_id);
    item.asset.width = 8;
    item.asset.height = 4;
    return item;
}

// Wraps an item as the answer a worker would send for a finished preview load. The source kind is
// left at its default, so a test that depends on it sets it afterwards.
ImportResult loaded(BoardItemWithAsset item, int64_t board_id, PreviewTier tier) {
    ImportResult::Loaded result;
    result.item = std::move(item);
    result.board_id = board_id;
    result.tier = tier;
    // Four bytes for each of the 8 × 4 pixels, 128 in all, to agree with the width and height set
    // below.
    result.preview_rgba.assign(8 * 4 * 4, 200);
    result.preview_width = 8;
    result.preview_height = 4;
    return { std::move(result) };
}

// Keeps the order of the document's placements, so a comparison checks order and count as well as
// ids.
std::vector<int64_t> placement_ids(CanvasDocument const& document) {
    std::vector<int64_t> ids;
    for (auto const& placement : document.placements) ids.push_back(placement.id());
    return ids;
}

// An app loading the active board with one worker that counts the results
// it sends.
std::unique_ptr<App> app_loading_board(Storage const& storage, std::shared_ptr<std::atomic<std::size_t>> sent) {
    auto app = std::make_unique<App>();
    app->storage = storage;
    // The callback holds its own share of the counter, which therefore outlives the test's local
    // pointer if a late result still reports. The counter is atomic because the test polls it
    // while the worker is running.
    app->import_workers = ImportWorkers::spawn(storage, [sent] { ++*sent; }, {}, { 1, 0, 0 });
    app->max_texture_side = 4096;
    app->load_active_board();
    return app;
}

// With a budget of zero time, a frame may take no more than the fixed number of results, so five
// images cannot all enter in one call when that number is four. The poll repeats frames until the
// whole board is in.
TEST(ImportResults, LoadedBoardPreviewsEnterTheDocumentAFewPerFrame) {
    BoardLibrary library;
    library.fill();
    library.place("fifth.png", 300, 0);
    auto app = app_with_one_worker(library.storage);
    app->load_active_board();

    MemoryTextureMaker maker;
    test_support::poll_until([&] {
        app->take_import_results(maker, {}, std::chrono::microseconds(0));
        EXPECT_LE(app->last_drain_count, app::IMPORT_RESULTS_PER_FRAME);
        return app->canvas_document.placements.size() >= library.items.size();
    });
    // Repeats the poll's condition as an assertion, since a poll that ran out of time would
    // otherwise let the checks below run on a partly loaded board.
    ASSERT_EQ(app->canvas_document.placements.size(), library.items.size());
    EXPECT_EQ(app->status, "Imported image");
    // Each placement holds its stored record and a texture made from its
    // overview pixels.
    for (auto const& stored : library.items) {
        auto placement = std::find_if(app->canvas_document.placements.begin(), app->canvas_document.placements.end(),
                                      [&](ImagePlacement const& p) { return p.id() == stored.item.id; });
        ASSERT_NE(placement, app->canvas_document.placements.end()) << stored.item.id;
        EXPECT_EQ(placement->record, stored);
        EXPECT_EQ(placement->tier, PreviewTier::Overview);
        EXPECT_EQ(placement->texture.size(), (std::pair<uint32_t, uint32_t> { 40, 30 }));
    }
    EXPECT_EQ(maker.names.size(), library.items.size());
    // The texture name joins the asset id and the item id, so two placements of one asset get
    // different names.
    EXPECT_NE(std::find(maker.names.begin(), maker.names.end(),
                        fmt::format("asset-{}-item-{}", library.items[4].asset.id, library.items[4].item.id)),
              maker.names.end());
    // The stored draw order is kept; the fifth placement, missing from it, goes on top.
    auto expected_stack = library.stack;
    expected_stack.push_back({ StackItemKind::Placement, library.items[4].item.id });
    EXPECT_EQ(app->canvas_document.stack_order, expected_stack);
    EXPECT_TRUE(app->preview_requests.rebuilds.empty()) << "overview loads ask for no rebuild";
}

// Cards stand where the board's images will show until each one's first
// preview arrives; a frame takes four results and then as many as its time
// budget allows, so a large board is not held to four a frame.
TEST(ImportResults, LoadingCardsGiveWayToPreviewsTakenWithinTheFrameBudget) {
    BoardLibrary library;
    library.fill();
    // Four more images on top of the four from fill make eight, enough for one full frame of four
    // and a remainder of four.
    for (int i = 0; i < 4; ++i) library.place(fmt::format("more-{}.png", i), 60.0f * float(i), 200);
    std::size_t const count = library.items.size();
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    auto app = app_loading_board(library.storage, sent);

    ASSERT_EQ(app->canvas_document.import_placeholders.size(), count);
    // The card's key is derived from the item id, which is how a later preview finds the card it
    // replaces. Position and size come from the stored item, so nothing jumps when the image
    // appears.
    for (auto const& item : library.items) {
        auto card = std::find_if(app->canvas_document.import_placeholders.begin(),
                                 app->canvas_document.import_placeholders.end(),
                                 [&](ImportPlaceholder const& p) { return p.key == App::loading_card_key(item.item.id); });
        ASSERT_NE(card, app->canvas_document.import_placeholders.end());
        EXPECT_EQ(std::tuple(card->x, card->y, card->width, card->height),
                  std::tuple(item.item.x, item.item.y, 40.0f, 30.0f));
    }
    ScreenRect const view { 0, 0, 960, 640 };
    EXPECT_FALSE(app->view_loaded(view));

    // Waiting until every result has been sent makes the counts below depend on the frame budget
    // alone and not on the worker's speed.
    ASSERT_TRUE(test_support::poll_until([&] { return *sent == count; }));
    MemoryTextureMaker maker;
    app->take_import_results(maker, {}, std::chrono::microseconds(0));
    EXPECT_EQ(app->last_drain_count, app::IMPORT_RESULTS_PER_FRAME) << "at least four, even without time";
    // An hour is as good as no limit, so this frame empties the queue: 8 results less the 4
    // already taken leaves 4.
    app->take_import_results(maker, {}, std::chrono::hours(1));
    EXPECT_EQ(app->last_drain_count, count - app::IMPORT_RESULTS_PER_FRAME) << "the rest within the budget";
    EXPECT_EQ(app->canvas_document.placements.size(), count);
    EXPECT_TRUE(app->canvas_document.import_placeholders.empty());
    EXPECT_TRUE(app->view_loaded(view));
}

// Runs the same drain twice, settled once by a following frame and once by on_exit, because a
// program that ends between frames must not leave cards or an unsorted document behind.
TEST(ImportResults, PassesBetweenFramesLeaveTheDrawOrderAndTheCardsToTheNextSettling) {
    enum class Then { Frame, Exit };
    for (Then then : { Then::Frame, Then::Exit }) {
        SCOPED_TRACE(then == Then::Frame ? "a frame follows" : "the program ends");
        BoardLibrary library;
        library.fill();
        for (int i = 0; i < 6; ++i) library.place(fmt::format("more-{}.png", i), 100.0f * float(i), 200);
        std::size_t const count = library.items.size();
        auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        auto app = app_loading_board(library.storage, sent);
        ASSERT_TRUE(test_support::poll_until([&] { return *sent == count; }));

        MemoryTextureMaker maker;
        // Ten images need ten passes: each has no time budget and a count of 1, so it takes a
        // single result. AtNextFrame lets placements in but puts off sorting and removing cards.
        for (std::size_t pass = 0; pass < count; ++pass)
            app->drain_import_results(maker, std::chrono::microseconds(0), 1, App::Settle::AtNextFrame);
        EXPECT_EQ(app->canvas_document.placements.size(), count);
        EXPECT_EQ(app->canvas_document.import_placeholders.size(), count) << "the cards wait for the settling";

        // The passes above have already taken all results, so this call has only the settling left
        // to do.
        if (then == Then::Frame) app->take_import_results(maker, {}, std::chrono::microseconds(0));
        else app->on_exit();
        EXPECT_TRUE(app->canvas_document.import_placeholders.empty());
        EXPECT_TRUE(std::is_sorted(app->canvas_document.placements.begin(), app->canvas_document.placements.end(),
                                   [](ImagePlacement const& a, ImagePlacement const& b) {
                                       return a.record.item.z_index < b.record.item.z_index;
                                   }));
        // Counting exactly one entry per item catches both an image missing from the draw order
        // and one added twice by separate passes.
        for (auto const& item : library.items)
            EXPECT_EQ(std::count(app->canvas_document.stack_order.begin(), app->canvas_document.stack_order.end(),
                                 StackEntry { StackItemKind::Placement, item.item.id }),
                      1)
                << item.item.id;
    }
}

// A result can arrive after the user has switched boards or the placement has been linked to
// another asset. Each case starts with item 10 showing asset 5 as an overview and then delivers a
// Working preview.
TEST(ImportResults, LoadedItemsThatNoLongerFitTheOpenBoardAreDropped) {
    struct Case {
        char const* name;
        int64_t result_board;
        int64_t result_asset;
        std::optional<std::string> status;
        bool placed;
    } const cases[] = {
        { "result for the open board", 1, 5, "Imported image", true },
        { "result for another board", 2, 5, "Imported image", false },
        { "placement relinked to another asset meanwhile", 1, 6, std::nullopt, false },
    };
    for (auto const& c : cases) {
        App app;
        app.status = "before";
        MemoryTextureMaker maker;
        app.canvas_document.apply_placement_preview(
            maker, LoadedPreview { .record = record(10, 5), .rgba = support::PixelBytes(16, 1), .width = 2,
                                   .height = 2, .animation = {}, .source = PixelsOnly {}, .tier = PreviewTier::Overview });
        // Marks the load as under way. The mark has to go even when the result is dropped, or it
        // would hold back later requests for the same tier.
        app.preview_requests.loads[10] = PreviewTier::Working;
        auto outcome = app.apply_import_result(loaded(record(10, c.result_asset), c.result_board, PreviewTier::Working),
                                               maker);
        auto* result = std::get_if<LoadedOutcome>(&outcome.kind);
        ASSERT_TRUE(result) << c.name;
        // The two kinds of dropping differ: a result for another board still reports its import,
        // while one for a relinked placement has no message at all.
        EXPECT_EQ(result->message, c.status) << c.name;
        EXPECT_EQ(result->item.has_value(), c.placed) << c.name;
        EXPECT_FALSE(app.preview_requests.loads.contains(10)) << c.name;
        ASSERT_EQ(placement_ids(app.canvas_document), std::vector<int64_t> { 10 }) << c.name;
        // The tier tells whether the new pixels were used: a dropped result leaves the overview in
        // place instead of removing the image.
        EXPECT_EQ(app.canvas_document.placements[0].tier, c.placed ? PreviewTier::Working : PreviewTier::Overview)
            << c.name;
        // Without a message finish_import leaves the status alone, so the relinked case still
        // reads "before".
        app.finish_import(std::move(*result));
        EXPECT_EQ(app.status, c.status.value_or("before")) << c.name;
    }
}

// The first Working preview notes the pair of asset and tier as asked for, and the second finds it
// there and asks for nothing. The note stays until the worker's answer is applied.
TEST(ImportResults, WorkingRasterPreviewAsksOnceForItsOverviewRebuild) {
    BoardLibrary library;
    auto item = library.place("one.png", 0, 0);
    auto app = app_with_one_worker(library.storage);
    MemoryTextureMaker maker;
    app->apply_import_result(loaded(item, 1, PreviewTier::Working), maker);
    app->apply_import_result(loaded(item, 1, PreviewTier::Working), maker);
    EXPECT_EQ(app->preview_requests.rebuilds,
              (std::set<std::pair<int64_t, PreviewTier>> { { item.asset.id, PreviewTier::Overview } }));
    auto results = wait_for_results(*app->import_workers, 1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ImportResult::PreviewRebuilt>(results[0].kind));
    auto outcome = app->apply_import_result(std::move(results[0]), maker);
    EXPECT_TRUE(app->preview_requests.rebuilds.empty());
    ASSERT_TRUE(std::holds_alternative<ImportOutcome::Message>(outcome.kind));
    // A successful rebuild has nothing to tell the user, so its message carries no text.
    EXPECT_FALSE(std::get<ImportOutcome::Message>(outcome.kind).text);

    // SVG placements and overview loads never ask for one.
    App plain;
    // This app has a working worker too, so an empty set below comes from the rule and not from
    // having nowhere to send the request.
    plain.storage = library.storage;
    plain.import_workers = ImportWorkers::spawn(library.storage, {}, {}, { 1, 0, 0 });
    // The mime type carries a parameter after the semicolon and must still count as SVG.
    plain.apply_import_result(loaded(record(20, 21, "image/svg+xml; charset=utf-8"), 1, PreviewTier::Working), maker);
    plain.apply_import_result(loaded(record(22, 23), 1, PreviewTier::Overview), maker);
    EXPECT_TRUE(plain.preview_requests.rebuilds.empty());
}

// A sharper preview arriving during or after a gesture once put the image
// back where it stood when the preview was asked for, and the next save
// stored that old place.
TEST(ImportResults, APreviewArrivingAfterAnEditKeepsTheEdit) {
    BoardLibrary library;
    auto item = library.place("one.png", 0, 0);
    auto app = app_with_one_worker(library.storage);
    MemoryTextureMaker maker;
    app->apply_import_result(loaded(item, 1, PreviewTier::Overview), maker);
    // From here the document is newer than item, which still holds the place and scale from before
    // the edit.
    ASSERT_EQ(app->canvas_document.move_placements({ { item.item.id, 500, -300 } }, 0, 0), 1u);
    app->canvas_document.set_placement_scale(item.item.id, 2.5f);
    auto const edited = app->canvas_document.placement_record(item.item.id);
    ASSERT_TRUE(edited);

    // Delivers the old record with sharper pixels. Only the picture may be taken from it; the item
    // fields must stay as edited.
    app->apply_import_result(loaded(item, 1, PreviewTier::Working), maker);
    auto const shown = app->canvas_document.placement_record(item.item.id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->item, edited->item);
    ASSERT_EQ(app->canvas_document.placements.size(), 1u);
    EXPECT_EQ(app->canvas_document.placements[0].tier, PreviewTier::Working);
}

// A picture is new when it comes from a file, the clipboard or the web. Existing ones are merely
// being loaded again, and SVGs are left out whatever their source.
TEST(ImportResults, OnlyNewPicturesAreQueuedForIndexing) {
    struct Case {
        char const* name;
        ImportSourceKind source;
        char const* mime;
        bool indexed;
    } const cases[] = {
        { "a file import", ImportSourceKind::File, "image/png", true },
        { "a pasted image", ImportSourceKind::Clipboard, "image/png", true },
        { "a web import", ImportSourceKind::Url, "image/jpeg", true },
        { "a stored picture loading with its board", ImportSourceKind::Existing, "image/png", false },
        { "an imported SVG", ImportSourceKind::File, "image/svg+xml", false },
    };
    BoardLibrary library;
    MemoryTextureMaker maker;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        app.storage = library.storage;
        // The setting is on in every case, so source and mime type alone decide the outcome.
        app.workspace_settings.semantic_search_enabled = true;
        // Uses the app's own active board, since a result for another board would be dropped and
        // carry no item. The Loaded part is taken out because apply_loaded_item works on it
        // directly.
        auto result = std::get<ImportResult::Loaded>(loaded(record(30, 31, c.mime), app.active_board_id, PreviewTier::Overview).kind);
        result.source = c.source;
        auto outcome = app.apply_loaded_item(std::move(result), maker);
        ASSERT_TRUE(outcome.item.has_value());
        EXPECT_EQ(outcome.index_asset.has_value(), c.indexed);
    }
}

// Failures must clear the same notes as successes. The app starts with a load, a rebuild and a
// wanted tier all open, and each answer is checked for removing its own.
TEST(ImportResults, FailuresAndRebuildAnswersBecomeStatusTexts) {
    App app;
    app.active_board_id = 3;
    app.preview_requests.loads[10] = PreviewTier::Working;
    app.preview_requests.rebuilds.insert({ 7, PreviewTier::Overview });
    app.canvas_document.requested_tiers[10] = PreviewTier::Detail;
    MemoryTextureMaker maker;

    auto failed = app.apply_import_result(
        { ImportResult::Failed { std::nullopt, 4, 10, "/library/a.png", "failed to decode image: truncated" } }, maker);
    auto const* failure = std::get_if<ImportOutcome::Failed>(&failed.kind);
    ASSERT_TRUE(failure);
    // The message is the path, a colon and the worker's error, so the user can tell which file
    // failed.
    EXPECT_EQ(failure->message, "/library/a.png: failed to decode image: truncated");
    EXPECT_EQ(failure->board_id, 3) << "a failure without a board belongs to the open one";
    EXPECT_EQ(failure->placeholder_id, 4u);
    EXPECT_FALSE(app.preview_requests.loads.contains(10));
    EXPECT_FALSE(app.canvas_document.requested_tiers.contains(10));

    auto rebuild = app.apply_import_result(
        { ImportResult::PreviewRebuildFailed { "failed to write preview: disk full", 7, PreviewTier::Overview } }, maker);
    ASSERT_TRUE(std::holds_alternative<ImportOutcome::Message>(rebuild.kind));
    EXPECT_EQ(std::get<ImportOutcome::Message>(rebuild.kind).text, "failed to write preview: disk full");
    EXPECT_TRUE(app.preview_requests.rebuilds.empty());
}

}  // namespace

namespace {

// The tiers of the loads that reached the worker before a marker load.
std::vector<PreviewTier> tiers_sent_before_marker(App& app, BoardItemWithAsset const& marker) {
    // The marker is told apart by board 99, which no other load here uses. The helper relies on
    // one worker answering in the order of submission, so whatever comes back earlier was sent
    // earlier.
    ImportRequest::LoadPreview load;
    load.item = marker;
    load.board_id = 99;
    load.background = true;
    EXPECT_TRUE(app.import_workers->submit({ std::move(load) }));
    std::vector<PreviewTier> tiers;
    bool const came_back = test_support::poll_until([&] {
        while (auto result = app.import_workers->try_take_result()) {
            // Throws if the worker sent anything but a loaded preview, so callers must not have
            // caused a rebuild or a failing load beforehand.
            auto const& loaded = std::get<ImportResult::Loaded>(result->kind);
            if (loaded.board_id == 99) return true;
            tiers.push_back(loaded.tier);
        }
        return false;
    });
    // Adds a failure without stopping, so the caller still compares the tiers gathered so far.
    if (!came_back) ADD_FAILURE() << "the marker load never came back";
    return tiers;
}

TEST(VisiblePreviewLoads, SendsOneLoadPerBetterTier) {
    BoardLibrary library;
    auto item = library.place("one.png", 0, 0);
    auto marker = library.place("marker.png", 500, 0);
    auto app = app_with_one_worker(library.storage);
    MemoryTextureMaker maker;
    // Starts from an overview, which asks for no rebuild and so keeps other kinds of answers out
    // of the worker's results.
    app->apply_import_result(loaded(item, 1, PreviewTier::Overview), maker);
    int64_t const id = item.item.id;

    // Two frames ask for Working, then one for Detail, then one for Working.
    for (PreviewTier wanted : { PreviewTier::Working, PreviewTier::Working, PreviewTier::Detail, PreviewTier::Working }) {
        // Nothing is taken from the worker between rounds, so earlier loads stay noted. Working is
        // sent, the second Working is already under way, Detail is better and is sent, and the
        // last Working is below the noted Detail.
        app->canvas_document.requested_tiers[id] = wanted;
        app->canvas_document.requested_tiers[12345] = wanted;   // no such placement
        EXPECT_FALSE(app->queue_visible_preview_loads());
        EXPECT_TRUE(app->canvas_document.requested_tiers.empty());
    }
    EXPECT_EQ(app->preview_requests.loads, (std::unordered_map<int64_t, PreviewTier> { { id, PreviewTier::Detail } }));
    EXPECT_EQ(tiers_sent_before_marker(*app, marker), (std::vector<PreviewTier> { PreviewTier::Working, PreviewTier::Detail }));
}

// Two ways of having no worker differ: one that is shut down refuses the load and its error is
// returned, while a missing one is no error and the wanted tier stays for later.
TEST(VisiblePreviewLoads, RefusedLoadsAreForgottenAndWithoutWorkersRequestsWait) {
    BoardLibrary library;
    auto item = library.place("one.png", 0, 0);
    auto app = app_with_one_worker(library.storage);
    MemoryTextureMaker maker;
    app->apply_import_result(loaded(item, 1, PreviewTier::Overview), maker);
    app->import_workers->shutdown();
    app->canvas_document.requested_tiers[item.item.id] = PreviewTier::Working;
    EXPECT_EQ(app->queue_visible_preview_loads(), std::string(SHUTTING_DOWN_ERROR));
    // A note kept for a refused load would block the image, as no result would ever come to clear
    // it.
    EXPECT_TRUE(app->preview_requests.loads.empty()) << "a later frame asks again";

    app->import_workers.reset();
    app->canvas_document.requested_tiers[item.item.id] = PreviewTier::Working;
    EXPECT_FALSE(app->queue_visible_preview_loads());
    EXPECT_EQ(app->canvas_document.requested_tiers.size(), 1u);
}

}  // namespace
