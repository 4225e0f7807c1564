// The Library embedding cache and its reload threads. The lock is held only
// to read or write the cache's fields, never during database work or
// decoding; the generation number orders reloads against invalidations.
#include "semantic_search/semantic_search.h"
#include "support/guarded_work.h"

void LibraryEmbeddingCache::invalidate() {
    auto guard = state.lock();
    if (!guard) return;
    (*guard)->vectors.reset();
    (*guard)->loading = false;
    (*guard)->generation += 1;
}

namespace semantic_search {

void start_cache_reload(ReloadThread& thread, Storage storage, std::string model_key,
                        std::shared_ptr<LibraryEmbeddingCache> cache) {
    uint64_t generation = 0;
    {
        auto guard = cache->state.lock();
        if (!guard || (*guard)->vectors || (*guard)->loading) return;
        (*guard)->loading = true;
        generation = (*guard)->generation;
    }
    thread.start([storage = std::move(storage), model_key = std::move(model_key), cache = std::move(cache), generation] {
        embedding_cache_reload(storage, model_key, cache, generation);
    });
}

void embedding_cache_reload(Storage const& storage, std::string const& model_key,
                            std::shared_ptr<LibraryEmbeddingCache> const& cache, uint64_t generation) {
    // A reload that cannot finish (memory running out) fails as a read
    // error does: the cache stays empty until the next reload.
    auto loaded = support::guarded_result([&] { return load_library_vectors(storage, model_key); });
    auto guard = cache->state.lock();
    if (!guard) return;
    // After an invalidation the newer reload owns `loading`; drop this one.
    if ((*guard)->generation != generation) return;
    (*guard)->loading = false;
    if (loaded) (*guard)->vectors = std::move(*loaded);
}

Result<std::shared_ptr<AssetVectors const>> load_library_vectors(Storage const& storage, std::string_view model_key) {
    auto rows = TRY(storage.load_library_embeddings(model_key));
    auto vectors = std::make_shared<AssetVectors>();
    vectors->reserve(rows.size());
    for (auto const& row : rows) {
        auto vector = decode_normalized_embedding(row.embedding_blob);
        if (vector) {
            vectors->emplace_back(row.asset_id, std::move(*vector));
            continue;
        }
        // One broken row must not keep the whole Library unsearchable: it is
        // left out and marked failed, so the next backfill embeds it again.
        (void)storage.set_embedding_status(row.asset_id, model_key, static_cast<int64_t>(row.embedding_blob.size() / 4),
                                           EmbeddingStatus::Failed, vector.error());
    }
    return std::shared_ptr<AssetVectors const>(std::move(vectors));
}

}  // namespace semantic_search
