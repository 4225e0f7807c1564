// The index worker: loads the model once, embeds assets' originals and keeps
// their embedding rows current, one job at a time in the order queued.
#include "semantic_search/model_hub.h"
#include "semantic_search/semantic_search.h"
#include "support/guarded_work.h"

Result<std::shared_ptr<SemanticModel const>> ModelState::ensure_loaded(ModelState& state, SemanticModelSpec const& spec,
                                                                       ChannelSender<SemanticIndexEvent> const& events,
                                                                       SemanticBackend const& backend) {
    // Answers a settled state; nothing for one that still needs a look.
    auto settled = [](Value const& value) -> std::optional<Result<std::shared_ptr<SemanticModel const>>> {
        if (auto const* ready = std::get_if<Ready>(&value)) return ready->model;
        if (auto const* failed = std::get_if<Failed>(&value)) return fail(failed->error);
        return std::nullopt;
    };
    {
        auto guard = state.value.lock();
        if (!guard) return fail(MODEL_STATE_POISONED);
        if (auto answer = settled(**guard)) return *answer;
    }
    {
        auto guard = state.value.lock();
        if (!guard) return fail(MODEL_STATE_POISONED);
        if (auto answer = settled(**guard)) return *answer;
        if (std::holds_alternative<Loading>(**guard)) return fail(LOADING_MODEL);
        **guard = Loading {};
    }
    // A load that cannot finish (memory running out) fails the model, which
    // would otherwise stay loading for good.
    auto loaded = support::guarded_result([&] {
        return backend.load_model(spec, [&events](std::string text) {
            (void)events.send(index_event::Message { std::move(text) });
        });
    });
    auto guard = state.value.lock();
    if (!guard) return fail(MODEL_STATE_POISONED);
    if (!loaded) {
        **guard = Failed { loaded.error() };
        return fail(loaded.error());
    }
    **guard = Ready { *loaded };
    (void)events.send(index_event::ModelReady {});
    return *loaded;
}

namespace semantic_search {

Result<void> index_asset(Storage const& storage, ModelState& model_state, SemanticModelSpec const& spec,
                         ChannelSender<SemanticIndexEvent> const& events, SemanticBackend const& backend,
                         int64_t asset_id, std::filesystem::path const& original_path) {
    TRY(storage.set_embedding_status(asset_id, spec.model_key, static_cast<int64_t>(spec.embedding_dim),
                                     EmbeddingStatus::Pending, std::nullopt));
    auto model = TRY(ModelState::ensure_loaded(model_state, spec, events, backend));
    auto const original = TRY(storage.readable_original(original_path));
    auto vector = TRY(backend.embed_image(*model, original));
    TRY(storage.store_embedding(asset_id, spec.model_key, vector));
    return {};
}

namespace {

void index_one(IndexWorker const& worker, int64_t asset_id, std::filesystem::path const& original_path) {
    auto indexed = support::guarded_result([&] {
        return index_asset(worker.storage, *worker.model_state, worker.spec, worker.events, worker.backend, asset_id,
                           original_path);
    });
    if (indexed) {
        worker.library_cache->invalidate();
        start_cache_reload(*worker.reload, worker.storage, worker.spec.model_key, worker.library_cache);
        (void)worker.events.send(index_event::Indexed {});
        return;
    }
    (void)worker.storage.set_embedding_status(asset_id, worker.spec.model_key,
                                              static_cast<int64_t>(worker.spec.embedding_dim), EmbeddingStatus::Failed,
                                              indexed.error());
    (void)worker.events.send(index_event::Error { indexed.error() });
}

void backfill(IndexWorker const& worker, std::stop_token const& stop) {
    auto model = ModelState::ensure_loaded(*worker.model_state, worker.spec, worker.events, worker.backend);
    if (!model) {
        (void)worker.events.send(index_event::Error { model.error() });
        return;
    }
    auto jobs = worker.storage.embedding_backfill_jobs(worker.spec.model_key);
    if (!jobs) {
        (void)worker.events.send(index_event::Error { jobs.error() });
        return;
    }
    for (auto const& job : *jobs) {
        // Only the end of the program stops a backfill half-way; closing
        // the channel lets it finish.
        if (stop.stop_requested()) return;
        index_one(worker, job.asset_id, job.original_path);
    }
}

}  // namespace

void index_worker_loop(IndexWorker worker, std::stop_token stop) {
    // A model download gives up when the worker is asked to stop.
    hub::DownloadStopScope const download_stop(stop);
    while (!stop.stop_requested()) {
        auto job = worker.jobs->pop(stop);
        if (!job) break;
        // A job that cannot finish (memory running out) reports why, and
        // the worker takes the next.
        support::guarded(
            [&] {
                if (std::holds_alternative<index_job::PrepareModel>(*job)) {
                    (void)ModelState::ensure_loaded(*worker.model_state, worker.spec, worker.events, worker.backend);
                } else if (auto const* asset = std::get_if<index_job::IndexAsset>(&*job)) {
                    // An asset that is ready already is not indexed again.
                    auto existing = worker.storage.load_asset_embedding(asset->asset_id, worker.spec.model_key);
                    if (!existing) (void)worker.events.send(index_event::Error { existing.error() });
                    else if (!*existing) index_one(worker, asset->asset_id, asset->original_path);
                } else {
                    backfill(worker, stop);
                }
            },
            [&](std::string text) { (void)worker.events.send(index_event::Error { std::move(text) }); });
    }
    // Later jobs are refused instead of waiting for a worker that is gone.
    worker.jobs->close();
}

}  // namespace semantic_search
