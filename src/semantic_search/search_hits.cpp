// Ranking against stored embeddings in either scope, and turning the ranked
// assets into search hits with their placements, previews and originals.
#include "semantic_search/semantic_search.h"

namespace semantic_search {
namespace {

// Previews are looked for at the default largest cached side only.
constexpr uint32_t PREVIEW_SIDE = 2000;

// Works on a shared pointer copied out under the lock, so ranking runs with the lock released and
// the vectors stay alive even if the cache swaps in a newer set meanwhile.
Result<std::vector<ScoredAsset>> rank_library(Storage const& storage, std::string_view model_key,
                                              LibraryEmbeddingCache& cache, std::span<float const> query, size_t limit) {
    std::shared_ptr<AssetVectors const> vectors;
    {
        auto guard = cache.state.lock();
        if (!guard) return fail(CACHE_POISONED);
        vectors = (*guard)->vectors;
    }
    // A miss reads storage on the calling thread with the lock released, so other users of the
    // cache are not held up by the load.
    if (!vectors) {
        vectors = TRY(load_library_vectors(storage, model_key));
        // The cache keeps whichever set was published first; this call still ranks against the set
        // it loaded itself.
        auto guard = cache.state.lock();
        if (!guard) return fail(CACHE_POISONED);
        (*guard)->loading = false;
        // a reload thread may have published meanwhile
        if (!(*guard)->vectors) (*guard)->vectors = vectors;
    }
    return rank_vectors(query, *vectors, limit);
}

}  // namespace

Result<std::vector<ScoredAsset>> rank_stored_embeddings(int64_t board_id, Storage const& storage,
                                                        std::string_view model_key, std::span<float const> query,
                                                        size_t limit) {
    // Rows are read anew on each call; only the Library scope goes through the cache.
    auto rows = TRY(storage.load_board_embeddings(board_id, model_key));
    return rank_blobs(query, rows, limit);
}

Result<std::vector<ScoredAsset>> rank_embeddings(SearchScope scope, int64_t board_id, Storage const& storage,
                                                 std::string_view model_key, LibraryEmbeddingCache& cache,
                                                 std::span<float const> query, size_t limit) {
    if (scope == SearchScope::Library) return rank_library(storage, model_key, cache, query, limit);
    return rank_stored_embeddings(board_id, storage, model_key, query, limit);
}

// Collects everything by asset id first, then builds the hits in the order of `scored`, best
// first. An asset for which `make_hit` gives nothing is left out, so there can be fewer hits than
// scored assets.
Result<std::vector<SearchHit>> build_hits(Storage const& storage, SearchScope scope, int64_t board_id,
                                          std::vector<ScoredAsset> const& scored) {
    std::vector<int64_t> ids;
    ids.reserve(scored.size());
    for (auto const& entry : scored) ids.push_back(entry.asset_id);

    // Loaded in both scopes, so a Library hit also names its placements on the asking board.
    auto instances = TRY(storage.load_board_search_instances(board_id, ids));
    std::map<int64_t, std::filesystem::path> previews;
    for (int64_t id : ids) {
        // The Working tier is only a fallback; an asset with neither preview gets no entry in the
        // map.
        auto preview = storage.find_existing_preview(id, PREVIEW_SIDE, PreviewTier::Overview);
        if (!preview) preview = storage.find_existing_preview(id, PREVIEW_SIDE, PreviewTier::Working);
        if (preview) previews.emplace(id, std::move(*preview));
    }
    auto originals = TRY(storage.load_asset_paths(ids));
    for (auto& [id, path] : originals) path = storage.original_to_read(path);

    std::map<int64_t, std::vector<int64_t>> placements;
    // An asset placed twice, as items 7 and 9, collects both ids under its one key; an asset not
    // on the board has no key at all.
    for (auto const& instance : instances) placements[instance.asset_id].push_back(instance.item_id);

    std::vector<SearchHit> hits;
    hits.reserve(scored.size());
    for (auto const& entry : scored)
        if (auto hit = make_hit(entry, scope, placements, previews, originals)) hits.push_back(std::move(*hit));
    return hits;
}

}  // namespace semantic_search
