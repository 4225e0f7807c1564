/*
 * Checks how stored embeddings become ranked search hits. Vectors go from the library's storage
 * through rank_embeddings into a list of scored assets, which build_hits turns into hits with
 * placements, previews and originals. The Library scope ranks from a cache that it fills itself
 * when empty, while the board scope compares just the placed assets. The cached vectors share one
 * lock with a generation number, so a test must let go of its guard before it calls anything that
 * takes that lock again.
 */
#include "semantic_search/semantic_search.h"

#include "search_service_fakes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using search_test::KEY;
using search_test::Library;
namespace fs = std::filesystem;

std::vector<int64_t> ids_of(std::vector<ScoredAsset> const& scored) {
    std::vector<int64_t> ids;
    for (auto const& s : scored) ids.push_back(s.asset_id);
    return ids;
}

// The cache's state once a reload started on it has ended.
LibraryEmbeddingCache::State reloaded(Library& library, std::shared_ptr<LibraryEmbeddingCache> const& cache) {
    // Joining before the lock is taken means the state is the one after the reload. It is returned
    // as a copy, so the caller holds no lock.
    ReloadThread thread;
    semantic_search::start_cache_reload(thread, library.storage, KEY, cache);
    thread.join();
    auto guard = cache->state.lock();
    if (!guard) ADD_FAILURE() << "cache poisoned";
    return guard ? **guard : LibraryEmbeddingCache::State {};
}

// The dot products with the query are 6 for b, 3 for c and 0 for a, and dividing by the lengths
// keeps that order. The second ranking starts from the filled cache and must equal the first.
TEST(SearchRanking, LibraryScopeLoadsAnEmptyCacheAndRanksAsAFilledOne) {
    Library library;
    int64_t a = library.add_embedded("a.png", { 1, 0, 0 });
    int64_t b = library.add_embedded("b.png", { 0, 2, 0 });
    int64_t c = library.add_embedded("c.png", { 1, 1, 0 });
    LibraryEmbeddingCache cache;
    std::vector<float> query { 0, 3, 0.5f };

    auto first = semantic_search::rank_embeddings(SearchScope::Library, 1, library.storage, KEY, cache, query, 10);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(ids_of(*first), (std::vector<int64_t> { b, c, a }));
    {
        auto guard = cache.state.lock();
        ASSERT_TRUE((*guard)->vectors) << "the query filled the cache";
        EXPECT_EQ((*guard)->vectors->size(), 3u);
    }
    auto second = semantic_search::rank_embeddings(SearchScope::Library, 1, library.storage, KEY, cache, query, 10);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);

    // an empty Library is a present, empty list
    Library empty;
    LibraryEmbeddingCache empty_cache;
    auto none = semantic_search::rank_embeddings(SearchScope::Library, 1, empty.storage, KEY, empty_cache, query, 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto guard = empty_cache.state.lock();
    // A null list means not loaded yet, an empty one means loaded with nothing in it. If the two
    // were the same, an empty library would look unloaded to every query.
    ASSERT_TRUE((*guard)->vectors);
    EXPECT_TRUE((*guard)->vectors->empty());
}

// Invalidating drops the vectors and raises the generation. A reload carries the generation it was
// started for and publishes only if that is still the current one.
TEST(SearchRanking, ReloadsPublishOnlyWithoutALaterInvalidation) {
    Library library;
    auto cache = std::make_shared<LibraryEmbeddingCache>();
    library.add_embedded("a.png", { 1, 0 });
    auto state = reloaded(library, cache);
    ASSERT_TRUE(state.vectors);
    EXPECT_EQ(state.vectors->size(), 1u);

    // three indexing steps: each invalidates; a reload noted before a later
    // invalidation publishes nothing
    uint64_t stale = 0;
    for (char const* name : { "b.png", "c.png", "d.png" }) {
        library.add_embedded(name, { 0, 1 });
        {
            auto guard = cache->state.lock();
            // Read before the invalidation, so after three rounds stale is 2 while the generation
            // is 3.
            stale = (*guard)->generation;
        }
        cache->invalidate();
    }
    semantic_search::embedding_cache_reload(library.storage, KEY, cache, stale);
    {
        auto guard = cache->state.lock();
        EXPECT_FALSE((*guard)->vectors);
        EXPECT_EQ((*guard)->generation, 3u);
    }
    state = reloaded(library, cache);
    ASSERT_TRUE(state.vectors);
    EXPECT_EQ(state.vectors->size(), 4u);
}

TEST(SearchRanking, ABrokenBlobIsLeftOutOfTheLibraryAndMarkedForBackfill) {
    Library library;
    int64_t good = library.add_embedded("a.png", { 1, 0 });
    int64_t broken = library.add_embedded("b.png", { 0, 1 });
    // Five bytes are not a whole number of four-byte floats, so this blob cannot be decoded.
    library.exec("UPDATE asset_embeddings SET embedding_blob = x'0102030405' WHERE asset_id = " + std::to_string(broken));
    auto cache = std::make_shared<LibraryEmbeddingCache>();
    auto state = reloaded(library, cache);
    ASSERT_TRUE(state.vectors) << "the reload still publishes the decodable rows";
    EXPECT_EQ(state.vectors->size(), 1u);
    // Drops the published list, so the first round below has to load from storage inside
    // rank_embeddings and meets the broken row there. The second round finds the cache filled.
    cache->invalidate();
    for (int i = 0; i < 2; ++i) {
        auto ranked = semantic_search::rank_embeddings(SearchScope::Library, 1, library.storage, KEY, *cache,
                                                       std::vector<float> { 1, 0 }, 10);
        ASSERT_TRUE(ranked) << ranked.error();
        EXPECT_EQ(ids_of(*ranked), (std::vector<int64_t> { good }));
    }
    auto jobs = library.storage.embedding_backfill_jobs(KEY);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u) << "the broken row is embedded again by the next backfill";
    EXPECT_EQ((*jobs)[0].asset_id, broken);
}

// A guard destroyed while an exception unwinds poisons the state, and later rankings get an error
// instead of data that may be half changed.
TEST(SearchRanking, APoisonedCacheIsReported) {
    Library library;
    LibraryEmbeddingCache cache;
    try {
        auto guard = cache.state.lock();
        throw std::runtime_error("a holder fails half-way");
    } catch (std::runtime_error const&) {
    }
    auto ranked = semantic_search::rank_embeddings(SearchScope::Library, 1, library.storage, KEY, cache,
                                                   std::vector<float> { 1, 0 }, 10);
    ASSERT_FALSE(ranked);
    EXPECT_EQ(ranked.error(), "semantic-search embedding cache poisoned");
    cache.invalidate();  // does nothing, and does not stop
}

// Each asset has the dot product 2 with the query { 2, 2, 0 }, so all scores tie and the expected
// orders are simply by rising id.
TEST(SearchRanking, ThisBoardComparesOnlyPlacedAssetsAndHitsCarryTheirPlacements) {
    Library library;
    int64_t thrice = library.add_embedded("thrice.png", { 1, 0, 0 });
    int64_t unplaced = library.add_embedded("unplaced.png", { 1, 0, 0 });
    int64_t tied = library.add_embedded("tied.png", { 0, 1, 0 });
    int64_t tied_later = library.add_embedded("tied-later.png", { 0, 1, 0 });
    // two more placements of the first asset, the newer one lower in the stack
    auto second = library.storage.create_pasted_board_item(1, thrice, 5, 5, 1, 0, 100);
    auto third = library.storage.create_pasted_board_item(1, thrice, 6, 6, 1, 0, -5);
    ASSERT_TRUE(second && third);
    // Adding an asset also places it on board 1; archiving that placement leaves the asset in the
    // library alone.
    library.exec("UPDATE board_items SET archived = 1 WHERE asset_id = " + std::to_string(unplaced));
    library.preview(thrice, "detail");
    library.preview(tied, "working");
    fs::path overview = library.preview(tied, "overview");

    LibraryEmbeddingCache cache;
    std::vector<float> query { 2, 2, 0 };  // not normalised: the board scope uses it as given
    auto board = semantic_search::rank_embeddings(SearchScope::ThisBoard, 1, library.storage, KEY, cache, query, 10);
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(ids_of(*board), (std::vector<int64_t> { thrice, tied, tied_later }));
    auto library_scope = semantic_search::rank_embeddings(SearchScope::Library, 1, library.storage, KEY, cache, query, 10);
    ASSERT_TRUE(library_scope);
    EXPECT_EQ(ids_of(*library_scope), (std::vector<int64_t> { thrice, unplaced, tied, tied_later }));

    // The library ranking is passed in, which contains the unplaced asset, so it is build_hits
    // that has to drop it for the board scope.
    auto hits = semantic_search::build_hits(library.storage, SearchScope::ThisBoard, 1, *library_scope);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 3u) << "the unplaced asset is no board hit";
    SearchHit const& first = (*hits)[0];
    EXPECT_EQ(first.asset_id, thrice);
    EXPECT_EQ(first.instance_count, 3u);
    ASSERT_EQ(first.instance_ids.size(), 3u);
    EXPECT_EQ(first.instance_ids[0], third->item.id) << "stacking order: z -5 first";
    EXPECT_EQ(first.instance_ids[2], second->item.id);
    EXPECT_FALSE(first.preview_path) << "a detail-tier preview is not looked at";
    EXPECT_EQ(first.original_path, library.storage.originals_dir / "thrice.png");
    EXPECT_EQ((*hits)[1].preview_path, overview) << "the overview tier comes first";

    auto library_hits = semantic_search::build_hits(library.storage, SearchScope::Library, 1, *library_scope);
    ASSERT_TRUE(library_hits);
    ASSERT_EQ(library_hits->size(), 4u);
    EXPECT_EQ((*library_hits)[1].asset_id, unplaced);
    EXPECT_TRUE((*library_hits)[1].instance_ids.empty());
    EXPECT_EQ((*library_hits)[1].instance_count, 0u);
}

// One row of 512 values among rows of 768 fails the whole ranking, whereas a blob that cannot be
// decoded is left out. The length is not fixed at 768, since the tests above rank vectors of two
// and three values.
TEST(SearchRanking, AStoredVectorOfAnotherLengthFailsBothScopes) {
    Library library;
    library.add_embedded("a.png", std::vector<float>(768, 0.1f));
    library.add_embedded("b.png", std::vector<float>(512, 0.1f));
    library.add_embedded("c.png", std::vector<float>(768, 0.2f));
    std::vector<float> query(768, 0.3f);
    for (auto scope : { SearchScope::ThisBoard, SearchScope::Library }) {
        LibraryEmbeddingCache cache;
        auto ranked = semantic_search::rank_embeddings(scope, 1, library.storage, KEY, cache, query, 10);
        ASSERT_FALSE(ranked);
        EXPECT_EQ(ranked.error(), "embedding dimensions do not match");
    }
}

}  // namespace
