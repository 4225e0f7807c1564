// The service handle: starting the workers, queueing jobs and queries, and
// ending the threads deterministically.
#include "semantic_search/semantic_search.h"

#include <fmt/format.h>

// --- workers ---

SearchWorkers::~SearchWorkers() {
    // Ask both to stop after the message at hand, then join them; the
    // reload they started last is joined by `reload_`.
    request_stop();
    // The query worker is joined first because it holds a job sender, which keeps the job channel
    // open for the index worker until it ends.
    if (query_worker_.joinable()) query_worker_.join();
    if (index_worker_.joinable()) index_worker_.join();
}

// --- the handle ---

SemanticSearchService SemanticSearchService::start(Storage const& storage, SemanticModelSpec spec, bool preload_model,
                                                   SemanticBackend backend) {
    auto jobs = std::make_shared<support::Channel<SemanticIndexJob>>();
    auto events = std::make_shared<support::Channel<SemanticIndexEvent>>();
    auto queries = std::make_shared<support::Channel<SemanticQuery>>();
    auto results = std::make_shared<support::Channel<SemanticQueryResult>>();

    // The constructor takes its own copy of the storage, and both workers below get copies too, so
    // no thread depends on the caller's object.
    SemanticSearchService service(storage);
    service.model_key_ = spec.model_key;
    service.model_state_ = std::make_shared<ModelState>();
    service.text_cache_ = std::make_shared<TextEmbeddingCache>();
    service.library_cache_ = std::make_shared<LibraryEmbeddingCache>();
    service.events_ = events;
    service.results_ = results;
    service.index_jobs_.emplace(jobs);
    service.queries_.emplace(queries);
    service.workers_ = std::make_unique<SearchWorkers>();
    // The group lives on the heap, so the address of `reload_` given to the index worker stays
    // valid when the service handle is moved.
    SearchWorkers& workers = *service.workers_;

    semantic_search::IndexWorker index {
        .jobs = jobs,
        .events = ChannelSender<SemanticIndexEvent>(events),
        .storage = storage,
        .spec = spec,
        .model_state = service.model_state_,
        .library_cache = service.library_cache_,
        .reload = &workers.reload_,
        .backend = backend,
    };
    // The loop takes the worker by value, so its channel ends are released before the done flag is
    // set. The flag is shared and set last, which lets `SearchWorkers::finished` test for the end
    // without joining.
    workers.index_worker_ = std::jthread([index = std::move(index), done = workers.index_done_](std::stop_token stop) mutable {
        semantic_search::index_worker_loop(std::move(index), stop);
        done->store(true);
    });

    // Fills the Library cache ahead of the first query; until it is filled, `rank_library` loads
    // the vectors itself.
    semantic_search::start_cache_reload(workers.reload_, storage, spec.model_key, service.library_cache_);

    // The job sender must be a copy of the handle's. A second sender built from the channel would
    // keep its own count and close the channel as soon as either side let go.
    semantic_search::QueryWorker query {
        .queries = queries,
        .jobs = *service.index_jobs_,
        .results = ChannelSender<SemanticQueryResult>(results),
        .storage = storage,
        .model_key = spec.model_key,
        .model_state = service.model_state_,
        .text_cache = service.text_cache_,
        .library_cache = service.library_cache_,
        .backend = std::move(backend),
    };
    workers.query_worker_ = std::jthread([query = std::move(query), done = workers.query_done_](std::stop_token stop) mutable {
        semantic_search::query_worker_loop(std::move(query), stop);
        done->store(true);
    });

    // A failed send is ignored here.
    if (preload_model) (void)service.index_jobs_->send(index_job::PrepareModel {});
    return service;
}

// Also runs a second time when the destructor follows `release_workers`, and on a moved-from
// handle. Resetting an empty sender does nothing, and the null checks cover the two receiving
// ends.
void SemanticSearchService::close_channels() {
    // The query channel closes first; the query worker drains it and drops
    // its job sender, and only then does the job channel close.
    queries_.reset();
    // Drops only the handle's copy. Queries still being drained can go on sending jobs through the
    // query worker's copy.
    index_jobs_.reset();
    if (events_) events_->close();
    if (results_) results_->close();
}

SemanticSearchService::~SemanticSearchService() {
    close_channels();
    // Blocks until both threads are joined. After `release_workers` the pointer is null and
    // nothing is waited for.
    workers_.reset();
}

// Leaves the handle without senders, so later `queue_` calls on it fail with the closed-channel
// text.
std::unique_ptr<SearchWorkers> SemanticSearchService::release_workers() && {
    close_channels();
    return std::move(workers_);
}

Result<void> SemanticSearchService::queue_asset_indexing(int64_t asset_id, std::filesystem::path original_path) const {
    // Whether the asset is indexed already is asked by the index worker: a
    // board load queues every image it shows, from the UI thread.
    if (!index_jobs_ || !index_jobs_->send(index_job::IndexAsset { std::move(original_path), asset_id }))
        return fail(fmt::format("failed to queue asset indexing: {}", CLOSED_CHANNEL));
    return {};
}

Result<void> SemanticSearchService::queue_backfill() const {
    if (!index_jobs_ || !index_jobs_->send(index_job::BackfillEmbeddings {}))
        return fail(fmt::format("failed to queue embedding backfill: {}", CLOSED_CHANNEL));
    return {};
}

Result<void> SemanticSearchService::queue_text_search(uint64_t request_id, SearchScope scope, int64_t board_id,
                                                      std::string_view text, size_t limit) const {
    // The fields are set by position and several are integers, so a change of their order in the
    // struct could still compile and mix up the values. The text is copied because the worker
    // reads it after this call has returned.
    if (!queries_
        || !queries_->send(semantic_query::TextSearch { std::string(text), request_id, limit, scope, board_id }))
        return fail(fmt::format("failed to queue semantic search: {}", CLOSED_CHANNEL));
    return {};
}

Result<void> SemanticSearchService::queue_image_search(uint64_t request_id, SearchScope scope, int64_t board_id,
                                                       int64_t source_asset_id,
                                                       std::optional<std::string_view> refine_text, size_t limit) const {
    std::optional<std::string> refine;
    if (refine_text) refine.emplace(*refine_text);
    if (!queries_ ||
        !queries_->send(
            semantic_query::ImageSearch { std::move(refine), request_id, source_asset_id, limit, scope, board_id }))
        return fail(fmt::format("failed to queue semantic image search: {}", CLOSED_CHANNEL));
    return {};
}

// A poisoned lock reads as no failure. The text is copied out while the lock is still held.
std::optional<std::string> SemanticSearchService::model_load_failure() const {
    auto guard = model_state_->value.lock();
    if (!guard) return std::nullopt;
    if (auto const* failed = std::get_if<ModelState::Failed>(&**guard)) return failed->error;
    return std::nullopt;
}

bool SemanticSearchService::is_model_ready() const {
    auto guard = model_state_->value.lock();
    return guard && std::holds_alternative<ModelState::Ready>(**guard);
}
