/*
 * Exercises the loading of previews for an asset that is already on a board, and the rebuilding of
 * its cached preview files. The load tests import bytes into a temporary library through
 * PlacedAsset, ask load_asset_preview for one tier, and check the returned result, the files on
 * disk or both. The import itself leaves the preview folder empty, so a first Working load of a
 * still picture has to go to the original, and a second one finds the file that the first wrote.
 * The rebuild tests call rebuild_asset_preview directly, to see which file it starts from and that
 * readers meet whole files.
 */
#include "import_test_support.h"

#include <thread>

using namespace import_test;

namespace {

struct PlacedAsset {
    // The item names files inside this library, so the two are kept together for the whole test.
    TempLibrary library;
    BoardItemWithAsset item;

    // The width and height are passed on as given and not measured from the bytes; the defaults
    // fit png_bytes(600, 400), so a test that depends on another size hands in its own.
    explicit PlacedAsset(Bytes const& bytes, std::string name = "a.png", std::string mime = "image/png",
                         uint32_t width = 600, uint32_t height = 400) {
        auto path = library.write(name, bytes);
        auto stored = library.storage.import_to_board(1, path, mime, width, height, int64_t(bytes.size()), 0, 0, 1);
        // A constructor cannot use gtest's fatal assertions, so the storage error is thrown, which
        // gtest reports as a failure of the test.
        if (!stored) throw std::runtime_error(stored.error());
        item = *stored;
    }

    ImportResult load(PreviewTier tier, uint32_t max_side = 2000, uint64_t texture_side = 8192,
                      WorkerGpuContext* gpu = nullptr, std::optional<ImportTrace> trace = std::nullopt) const {
        // Board 1 and placeholder 12 are the values that the tests expect back in the result.
        // load_asset_preview takes the texture limit before the preview side, the reverse of
        // load(); both are integers, so a swap would still compile.
        return load_asset_preview(library.storage, 1, 12, item, texture_side, max_side, tier, trace, gpu);
    }
};

// Overview is capped at 256, Working is the side itself, and Detail is at least 4096: a side of
// 100 gives 100, 100, 4096, and a side of 5000 gives 256, 5000, 5000.
TEST(PreviewTier, SideOfEachTier) {
    struct Case {
        uint32_t max_side;
        uint32_t overview, working, detail;
    } const cases[] = { { 2000, 256, 2000, 4096 }, { 100, 100, 100, 4096 }, { 5000, 256, 5000, 5000 } };
    for (auto const& c : cases) {
        EXPECT_EQ(preview_side_for_tier(PreviewTier::Overview, c.max_side), c.overview);
        EXPECT_EQ(preview_side_for_tier(PreviewTier::Working, c.max_side), c.working);
        EXPECT_EQ(preview_side_for_tier(PreviewTier::Detail, c.max_side), c.detail);
    }
}

TEST(PreviewLoad, MissingPreviewIsRebuiltThenReadFromTheCache) {
    PlacedAsset placed(png_bytes(600, 400));
    auto first = placed.load(PreviewTier::Working, 300, 8192, nullptr, ImportTrace::starting_now());
    auto const& built = expect_kind<ImportResult::Loaded>(first);
    EXPECT_EQ(built.placeholder_id, std::optional<uint64_t>(12));
    EXPECT_EQ(built.source, ImportSourceKind::Existing);
    // The longer side is fitted to 300, which halves 600x400 to 300x200.
    EXPECT_EQ(std::pair(built.preview_width, built.preview_height), std::pair(300u, 200u));
    ASSERT_TRUE(built.diagnostics);
    // Even a load that had to rebuild reports the cache as its source, because it names the file
    // it has just written; backfilled_cache is what tells it from a plain cache hit.
    EXPECT_EQ(built.diagnostics->source_kind, PreviewSourceKind::Cache);
    EXPECT_TRUE(built.diagnostics->backfilled_cache);
    auto const cached = placed.library.storage.find_existing_preview(placed.item.asset.id, 300, PreviewTier::Working);
    ASSERT_TRUE(cached);
    EXPECT_EQ(built.diagnostics->source_path, *cached);
    EXPECT_EQ(built.diagnostics->source_bytes, std::filesystem::file_size(*cached));
    ASSERT_TRUE(built.trace);
    EXPECT_GT(built.trace->worker.count(), 0);

    auto second = placed.load(PreviewTier::Working, 300);
    auto const& reread = expect_kind<ImportResult::Loaded>(second);
    ASSERT_TRUE(reread.diagnostics);
    EXPECT_EQ(reread.diagnostics->source_kind, PreviewSourceKind::Cache);
    EXPECT_FALSE(reread.diagnostics->backfilled_cache);
    // The source measures 300x200 and not 600x400, so the pixels came from the small file and not
    // from the original.
    EXPECT_EQ(std::pair(reread.diagnostics->source_width, reread.diagnostics->source_height), std::pair(300u, 200u));
}

TEST(PreviewLoad, CorruptPreviewIsReplacedWithinTheSameLoad) {
    PlacedAsset placed(png_bytes(600, 400));
    auto const id = placed.item.asset.id;
    // The name is spelled out by hand and has to equal the one that storage looks for.
    auto const path = placed.library.storage.thumbs_dir / fmt::format("asset-{}-canvas-v3-downscale-working-300.jpg", id);
    placed.library.write("library/thumbs/" + path.filename().string(), fixtures::text_bytes("garbage"));
    // Shows that the garbage is what storage finds. Without this check a wrong name would turn the
    // test into one of a missing preview, which passes just as well.
    ASSERT_EQ(placed.library.storage.find_existing_preview(id, 300, PreviewTier::Working), path);
    auto result = placed.load(PreviewTier::Working, 300);
    auto const& loaded = expect_kind<ImportResult::Loaded>(result);
    ASSERT_TRUE(loaded.diagnostics);
    EXPECT_TRUE(loaded.diagnostics->backfilled_cache);
    // Read from disk again, since a load that merely stepped around the bad file would also return
    // good pixels but leave the garbage for next time.
    auto reread = decode_image_file(path);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->width, 300u);
}

TEST(PreviewLoad, PixelsWiderThanTheTextureLimitAreShrunkAndUploaded) {
    PlacedAsset placed(png_bytes(600, 400));
    MemoryGpu gpu;
    // A side of 2000 leaves the 600x400 picture as it is, so the texture limit of 150 alone
    // shrinks it: 600 / 4 = 150 and 400 / 4 = 100.
    auto result = placed.load(PreviewTier::Working, 2000, 150, &gpu);
    auto const& loaded = expect_kind<ImportResult::Loaded>(result);
    EXPECT_EQ(std::pair(loaded.preview_width, loaded.preview_height), std::pair(150u, 100u));
    EXPECT_TRUE(std::holds_alternative<PreviewVisual::Texture>(loaded.visual.kind));
}

TEST(PreviewLoad, AnimatedAssetsDecodeTheOriginalOnlyForExactMimeTypes) {
    // The type is compared with its case: "IMAGE/GIF" over the same four-frame bytes is loaded as
    // a still picture through the cache, with no animation.
    struct Case {
        char const* mime;
        bool animated;
    } const cases[] = { { "image/gif", true }, { "IMAGE/GIF", false } };
    for (auto const& c : cases) {
        PlacedAsset placed(animated_gif(4), "spin.gif", c.mime, 8, 6);
        auto result = placed.load(PreviewTier::Working, 2000);
        auto const& loaded = expect_kind<ImportResult::Loaded>(result);
        ASSERT_TRUE(loaded.diagnostics);
        EXPECT_EQ(loaded.animation.has_value(), c.animated) << c.mime;
        EXPECT_EQ(loaded.diagnostics->source_kind, c.animated ? PreviewSourceKind::Original : PreviewSourceKind::Cache);
        if (c.animated) {
            EXPECT_EQ(loaded.animation->frames.size(), 4u);
            // The first frame doubles as the still preview, so both have to hold the same pixels.
            EXPECT_EQ(loaded.preview_rgba, loaded.animation->frames.front().rgba);
        }
    }
}

TEST(PreviewLoad, FailureNamesTheOriginalAndThePlacement) {
    PlacedAsset placed(png_bytes(10, 10));
    // No preview has been cached for this asset, so with the original gone there is nothing left
    // to load from.
    std::filesystem::remove(placed.item.asset.original_path);
    auto result = placed.load(PreviewTier::Detail);
    auto const& failed = expect_kind<ImportResult::Failed>(result);
    EXPECT_EQ(failed.item_id, std::optional<int64_t>(placed.item.item.id));
    EXPECT_EQ(failed.board_id, std::optional<int64_t>(1));
    EXPECT_EQ(failed.placeholder_id, std::optional<uint64_t>(12));
    EXPECT_EQ(failed.label, placed.item.asset.original_path);
    EXPECT_TRUE(failed.error.starts_with("failed to open image")) << failed.error;
}

// A stored original replaced by a named pipe, with no preview to start from:
// each kind of load used to wait in the pipe's open for a writer, holding its
// worker, and the close that waited for that worker, for ever.
TEST(PreviewLoad, AnOriginalThatIsAPipeIsRefusedAtOnceByEachKindOfLoad) {
    struct Case {
        char const* kind;
        Bytes bytes;
        char const* name;
        char const* mime;
    } const cases[] = {
        { "still", png_bytes(10, 10), "a.png", "image/png" },
        { "animated", animated_gif(2), "spin.gif", "image/gif" },
        { "vector", svg_bytes("5", "5"), "shape.svg", "image/svg+xml" },
    };
    for (auto const& c : cases) {
        PlacedAsset placed(c.bytes, c.name, c.mime, 10, 10);
        // A cached preview could answer the load without the original being opened, and the pipe
        // would go untested.
        ASSERT_TRUE(placed.library.thumbs().empty()) << c.kind;
        // A fatal assertion inside the helper leaves just the helper, so the test has to be told
        // to stop as well.
        ASSERT_NO_FATAL_FAILURE(make_writerless_pipe(placed.item.asset.original_path)) << c.kind;
        auto result = answer_without_waiting_on(placed.item.asset.original_path,
                                                [&] { return placed.load(PreviewTier::Working); });
        ASSERT_TRUE(result) << c.kind << ": the load waited for a writer";
        auto const& failed = expect_kind<ImportResult::Failed>(*result);
        EXPECT_EQ(failed.label, placed.item.asset.original_path) << c.kind;
        EXPECT_EQ(failed.error, ORIGINAL_NOT_REGULAR_ERROR) << c.kind;
        EXPECT_TRUE(placed.library.thumbs().empty()) << c.kind;
    }
}

TEST(PreviewRebuild, StartsFromTheBestExistingFile) {
    PlacedAsset placed(png_bytes(600, 400));
    auto const id = placed.item.asset.id;
    auto& storage = placed.library.storage;
    // A legacy PNG of a different picture shows which file was the source.
    auto const legacy = fixtures::solid_rgba(60, 40, 10, 200, 30);
    placed.library.write("library/thumbs/" + storage.legacy_preview_path(id, 200, PreviewTier::Working).filename().string(),
                         fixtures::encode_png(60, 40, PNG_FORMAT_RGBA, legacy.data()));

    auto working = rebuild_asset_preview(storage, placed.item, 200, PreviewTier::Working);
    ASSERT_TRUE(working) << working.error();
    // 60x40 gives the legacy file away as the source, as the original would give 200x133. It also
    // shows that a source smaller than the side is not enlarged.
    EXPECT_EQ(std::pair(working->width, working->height), std::pair(60u, 40u));
    // Looked up after the rebuild, so this is the file that storage would offer to the next load.
    EXPECT_EQ(working->diagnostics.source_path, storage.find_existing_preview(id, 200, PreviewTier::Working));

    // Overview of side 200 reuses the Working preview of side 200.
    auto overview = rebuild_asset_preview(storage, placed.item, 200, PreviewTier::Overview);
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(overview->rgba, working->rgba);

    // Detail always starts from the original.
    auto detail = rebuild_asset_preview(storage, placed.item, 200, PreviewTier::Detail);
    ASSERT_TRUE(detail) << detail.error();
    // 400 * 200 / 600 is 133.3, cut to 133.
    EXPECT_EQ(std::pair(detail->width, detail->height), std::pair(200u, 133u));
}

// Rebuilds of one preview by several workers must never let a reader see a
// half-written file.
TEST(PreviewRebuild, ConcurrentRebuildsNeverExposeAPartialFile) {
    PlacedAsset placed(png_bytes(900, 600));
    auto const& storage = placed.library.storage;
    // The first rebuild makes the file, so that the path can be looked up and the reader has
    // something to open from its first round.
    ASSERT_TRUE(rebuild_asset_preview(storage, placed.item, 500, PreviewTier::Detail));
    auto const path = *storage.find_existing_preview(placed.item.asset.id, 500, PreviewTier::Detail);
    std::atomic<bool> stop { false };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> writers;
    // Three writers with eight rounds each replace the same file 24 times. Failures are counted in
    // an atomic, and the test thread judges them after the joins.
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            for (int round = 0; round < 8; ++round)
                if (!rebuild_asset_preview(storage, placed.item, 500, PreviewTier::Detail)) ++failures;
        });
    // A plain int is enough: the reader thread alone changes it, and it is read again after that
    // thread was joined.
    int reads = 0;
    std::thread reader([&] {
        while (!stop) {
            if (!decode_image_file(path)) ++failures;
            ++reads;
        }
    });
    // The writers are joined before the stop is set, so reading goes on for as long as anything is
    // written. Joining the reader before setting the stop would wait for ever.
    for (auto& writer : writers) writer.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    // Without a single read, a failure count of zero would say nothing.
    EXPECT_GT(reads, 0);
    // No temporary files are left.
    EXPECT_EQ(placed.library.thumbs().size(), 1u);
}

}  // namespace
