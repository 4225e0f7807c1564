// The query worker: answers text and image queries with ranked hits, one at
// a time in the order queued. It never loads the model; it asks the index
// worker to.
#include "semantic_search/semantic_search.h"
#include "support/guarded_work.h"
#include "support/utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace semantic_search {

// Tries three stages in turn: a cached vector, then the model state, then an embedding made here
// and stored for next time. While the model is still loading it returns LOADING_MODEL at once
// instead of waiting, so the caller must ask again later.
Result<std::vector<float>> text_query_embedding(std::string_view text, ModelState& model_state,
                                                TextEmbeddingCache& text_cache,
                                                ChannelSender<SemanticIndexJob> const& jobs,
                                                SemanticBackend const& backend) {
    // The trimmed text is both the cache key and what gets embedded, so " cat " and "cat" share
    // one entry.
    std::string key(support::utf8::trim_white_space(text));
    {
        auto guard = text_cache.entries.lock();
        if (!guard) return fail(TEXT_CACHE_POISONED);
        if (auto found = (*guard)->find(key); found != (*guard)->end()) return found->second;
    }
    // A state that is neither Ready nor Failed leaves this loading error in place.
    Result<std::shared_ptr<SemanticModel const>> model = fail(LOADING_MODEL);
    {
        auto guard = model_state.value.lock();
        if (!guard) return fail(MODEL_STATE_POISONED);
        // Copying the shared pointer keeps the model alive after the lock is released, so the
        // mutex isn't held while embedding.
        if (auto const* ready = std::get_if<ModelState::Ready>(&**guard)) model = ready->model;
        else if (auto const* failed = std::get_if<ModelState::Failed>(&**guard)) model = fail(failed->error);
    }
    if (!model) {
        // Only the loading case asks for the model; a failed state is returned as it is, without a
        // new attempt. The outcome of the send is ignored because the caller gets the loading
        // error either way.
        if (model.error() == LOADING_MODEL) (void)jobs.send(index_job::PrepareModel {});
        return fail(model.error());
    }
    // No lock is held here, so another caller may embed the same text meanwhile; the later store
    // then overwrites the earlier one.
    auto vector = TRY(backend.embed_text(**model, key));
    auto guard = text_cache.entries.lock();
    if (!guard) return fail(TEXT_CACHE_POISONED);
    (**guard)[key] = vector;
    return vector;
}

namespace {

// Cosine similarity in f32; 0 when either squared norm is at most epsilon.
float cosine(std::span<float const> a, std::span<float const> b) {
    float dot = 0, a_sq = 0, b_sq = 0;
    // The length comes from `a` alone, so `b` must be at least as long; refine checks that the
    // sizes match first.
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        a_sq += a[i] * a[i];
        b_sq += b[i] * b[i];
    }
    float constexpr EPSILON = std::numeric_limits<float>::epsilon();
    if (a_sq <= EPSILON || b_sq <= EPSILON) return 0;
    return dot / (std::sqrt(a_sq) * std::sqrt(b_sq));
}

Result<std::vector<SearchHit>> text_search(QueryWorker const& worker, semantic_query::TextSearch const& query) {
    std::string_view text = support::utf8::trim_white_space(query.text);
    // Blank text gives an empty answer without touching the cache or the model.
    if (text.empty()) return std::vector<SearchHit> {};
    auto vector = TRY(text_query_embedding(text, *worker.model_state, *worker.text_cache, worker.jobs, worker.backend));
    auto ranked = TRY(rank_embeddings(query.scope, query.board_id, worker.storage, worker.model_key,
                                      *worker.library_cache, vector, query.limit));
    return build_hits(worker.storage, query.scope, query.board_id, ranked);
}

// Rescores the candidates by their stored vectors' similarity to the refine
// text; candidates without a stored vector keep their image score.
Result<void> refine(QueryWorker const& worker, std::string_view refine_text, std::vector<ScoredAsset>& candidates) {
    auto refine_vector = TRY(
        text_query_embedding(refine_text, *worker.model_state, *worker.text_cache, worker.jobs, worker.backend));
    for (auto& candidate : candidates) {
        auto blob = TRY(worker.storage.load_asset_embedding(candidate.asset_id, worker.model_key));
        if (!blob) continue;
        auto vector = TRY(decode_embedding_blob(*blob));
        // One stored vector of another size fails the whole query.
        if (vector.size() != refine_vector.size()) return fail("embedding dimensions do not match");
        candidate.score = cosine(vector, refine_vector);
    }
    // Equal scores keep their order from the image ranking, and strong_order keeps the comparison
    // valid even for NaN.
    std::stable_sort(candidates.begin(), candidates.end(), [](ScoredAsset const& a, ScoredAsset const& b) {
        return std::strong_order(a.score, b.score) > 0;
    });
    return {};
}

Result<std::vector<SearchHit>> image_search(QueryWorker const& worker, semantic_query::ImageSearch const& query) {
    auto blob = TRY(worker.storage.load_asset_embedding(query.source_asset_id, worker.model_key));
    if (!blob) return fail(SOURCE_NOT_INDEXED);
    auto vector = TRY(decode_normalized_embedding(*blob));
    // The pool is ranked instead of query.limit because the source is dropped and the refine text
    // may reorder the rest; an early cut could lose hits that belong in the answer.
    auto candidates = TRY(rank_embeddings(query.scope, query.board_id, worker.storage, worker.model_key,
                                          *worker.library_cache, vector, IMAGE_QUERY_POOL));
    std::erase_if(candidates, [&](ScoredAsset const& c) { return c.asset_id == query.source_asset_id; });
    if (query.refine_text) {
        std::string_view refine_text = support::utf8::trim_white_space(*query.refine_text);
        if (!refine_text.empty()) TRY(refine(worker, refine_text, candidates));
    }
    if (candidates.size() > query.limit) candidates.resize(query.limit);
    return build_hits(worker.storage, query.scope, query.board_id, candidates);
}

}  // namespace

Result<std::vector<SearchHit>> answer_query(QueryWorker const& worker, SemanticQuery const& query) {
    if (auto const* text = std::get_if<semantic_query::TextSearch>(&query)) return text_search(worker, *text);
    return image_search(worker, std::get<semantic_query::ImageSearch>(query));
}

void query_worker_loop(QueryWorker worker, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto query = worker.queries->pop(stop);
        if (!query) break;
        // The id is taken before answering, so an error goes out under the same id as hits would.
        uint64_t id = std::visit([](auto const& q) { return q.request_id; }, *query);
        auto answer = support::guarded_result([&] { return answer_query(worker, *query); });
        (void)worker.results.send(SemanticQueryResult { id, std::move(answer) });
    }
    // Both ways out of the loop, a stop request and a pop that yields nothing, reach this close.
    worker.queries->close();
}

}  // namespace semantic_search
