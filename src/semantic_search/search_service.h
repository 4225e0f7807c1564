// The background half of semantic search: the index worker (loads the model
// once, embeds assets, keeps the embedding rows current), the query worker
// (answers text and image queries with ranked hits) and the handle the
// interface thread keeps. Included through semantic_search.h. Threads meet
// only through channels and the shared, lock-guarded model state and caches;
// everything crosses by value.
#pragma once

#include "semantic_search/semantic_search.h"
#include "support/channel.h"

#include <atomic>
#include <stop_token>
#include <thread>
#include <variant>

// The sending end of a channel. Copies share one count; when the last copy
// goes, the channel closes, so its receiver ends once it drained the rest.
template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<support::Channel<T>> channel)
        : channel_(channel), closer_(std::make_shared<Closer>(std::move(channel))) {}

    // False when the receiving side has ended.
    bool send(T value) const { return channel_ && channel_->push(std::move(value)); }

    void reset() {
        channel_.reset();
        closer_.reset();
    }

private:
    struct Closer {
        std::shared_ptr<support::Channel<T>> channel;
        ~Closer() {
            if (channel) channel->close();
        }
    };
    std::shared_ptr<support::Channel<T>> channel_;
    std::shared_ptr<Closer> closer_;
};

inline constexpr char const* CLOSED_CHANNEL = "sending on a closed channel";
inline constexpr char const* LOADING_MODEL = "Loading model\u2026";
inline constexpr char const* MODEL_STATE_POISONED = "semantic-search model state poisoned";
inline constexpr char const* TEXT_CACHE_POISONED = "semantic-search text embedding cache poisoned";
inline constexpr char const* SOURCE_NOT_INDEXED = "Source image not indexed yet";
// An image query ranks this many candidates before its own rescoring.
inline constexpr size_t IMAGE_QUERY_POOL = 50;

// Messages of the job channel.
namespace index_job {
struct PrepareModel {};
struct IndexAsset {
    std::filesystem::path original_path;
    int64_t asset_id;
};
struct BackfillEmbeddings {};
}  // namespace index_job
using SemanticIndexJob = std::variant<index_job::PrepareModel, index_job::IndexAsset, index_job::BackfillEmbeddings>;

// Messages of the query channel.
namespace semantic_query {
struct TextSearch {
    std::string text;  // as typed
    uint64_t request_id;
    size_t limit;
    SearchScope scope;
    int64_t board_id;  // the asking window's board
};
struct ImageSearch {
    std::optional<std::string> refine_text;
    uint64_t request_id;
    int64_t source_asset_id;
    size_t limit;
    SearchScope scope;
    int64_t board_id;  // the asking window's board
};
}  // namespace semantic_query
using SemanticQuery = std::variant<semantic_query::TextSearch, semantic_query::ImageSearch>;

// Messages of the event channel.
namespace index_event {
struct Indexed {
    bool operator==(Indexed const&) const = default;
};
struct Error {
    std::string text;
    bool operator==(Error const&) const = default;
};
struct Message {
    std::string text;
    bool operator==(Message const&) const = default;
};
struct ModelReady {
    bool operator==(ModelReady const&) const = default;
};
}  // namespace index_event
using SemanticIndexEvent = std::variant<index_event::Indexed, index_event::Error, index_event::Message, index_event::ModelReady>;

// The answer to one query: the hits, best first, or an error text.
struct SemanticQueryResult {
    uint64_t request_id;
    Result<std::vector<SearchHit>> outcome;
};

// What the workers ask of the model: loading it and running its encoders.
// The service uses the real model; tests put stand-ins in.
struct SemanticBackend {
    std::function<Result<std::shared_ptr<SemanticModel const>>(SemanticModelSpec, StatusSink const&)> load_model;
    std::function<Result<std::vector<float>>(SemanticModel const&, std::string_view)> embed_text;
    std::function<Result<std::vector<float>>(SemanticModel const&, support::FileToRead const&)> embed_image;

    static SemanticBackend real();
};

// The shared load state of the model. Moves NotLoaded -> Loading -> Ready or
// Failed and never back; a failed load is not retried while it lives.
struct ModelState {
    struct NotLoaded {};
    struct Loading {};
    struct Ready {
        std::shared_ptr<SemanticModel const> model;
    };
    struct Failed {
        std::string error;
    };
    using Value = std::variant<NotLoaded, Loading, Ready, Failed>;

    Poisonable<Value> value;

    // The loaded model, loading it on this thread when nobody has started
    // yet; "Loading model…" while another caller loads. Called only by the
    // index worker.
    static Result<std::shared_ptr<SemanticModel const>> ensure_loaded(ModelState& state, SemanticModelSpec const& spec,
                                                                      ChannelSender<SemanticIndexEvent> const& events,
                                                                      SemanticBackend const& backend);
};

// The threads of one service. They end by themselves once their channels
// close and drain; destroying this group asks them to stop after the job at
// hand (a running backfill stops between assets) and joins every one of them.
class SearchWorkers {
public:
    SearchWorkers() = default;
    SearchWorkers(SearchWorkers const&) = delete;
    SearchWorkers& operator=(SearchWorkers const&) = delete;
    ~SearchWorkers();

    // Both workers ended (they drained and closed their channels, or
    // stopped) and so did the last cache reload they started.
    bool finished() const { return index_done_->load() && query_done_->load() && !reload_.running(); }
    // Both workers stop after the message at hand.
    void request_stop() {
        index_worker_.request_stop();
        query_worker_.request_stop();
    }

private:
    friend class SemanticSearchService;
    // Declared first: the reload thread is joined after the workers that
    // start reloads.
    ReloadThread reload_;
    std::shared_ptr<std::atomic<bool>> index_done_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> query_done_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread index_worker_;
    std::jthread query_worker_;
};

// The interface thread's handle of the running service.
class SemanticSearchService {
public:
    // Creates the channels, the model state and both caches, starts the index
    // worker, the first Library-cache reload and the query worker, and asks
    // for the model when `preload_model` is set.
    static SemanticSearchService start(Storage const& storage, SemanticModelSpec spec, bool preload_model,
                                       SemanticBackend backend = SemanticBackend::real());

    SemanticSearchService(SemanticSearchService&&) noexcept = default;
    SemanticSearchService& operator=(SemanticSearchService&&) noexcept = default;
    // Closes this handle's channel ends, then stops and joins the workers
    // unless they were released with `release_workers`.
    ~SemanticSearchService();

    // Closes this handle's channel ends and hands over the workers, which
    // finish the jobs and queries already queued (a running backfill
    // included) and end by themselves; the caller keeps the group until it
    // is finished, or destroys it to stop and join them.
    std::unique_ptr<SearchWorkers> release_workers() &&;

    Result<void> queue_asset_indexing(int64_t asset_id, std::filesystem::path original_path) const;
    Result<void> queue_backfill() const;
    // `board_id` is the board the asking window shows: This Board searches
    // it, and every hit names its placements there.
    Result<void> queue_text_search(uint64_t request_id, SearchScope scope, int64_t board_id, std::string_view text,
                                   size_t limit) const;
    Result<void> queue_image_search(uint64_t request_id, SearchScope scope, int64_t board_id, int64_t source_asset_id,
                                    std::optional<std::string_view> refine_text, size_t limit) const;

    bool is_model_ready() const;
    // The stored text of a failed model load; none in every other state.
    std::optional<std::string> model_load_failure() const;

    // Non-blocking receives; the search state drains both every frame.
    std::optional<SemanticIndexEvent> try_event() const { return events_->try_pop(); }
    std::optional<SemanticQueryResult> try_result() const { return results_->try_pop(); }

    std::string const& model_key() const { return model_key_; }
    std::shared_ptr<ModelState> const& model_state() const { return model_state_; }
    std::shared_ptr<TextEmbeddingCache> const& text_cache() const { return text_cache_; }
    std::shared_ptr<LibraryEmbeddingCache> const& library_cache() const { return library_cache_; }
    // The threads, for whoever must wait on them (tests).
    SearchWorkers& workers() const { return *workers_; }

private:
    SemanticSearchService(Storage storage) : storage_(std::move(storage)) {}
    void close_channels();

    std::optional<ChannelSender<SemanticIndexJob>> index_jobs_;
    std::shared_ptr<support::Channel<SemanticIndexEvent>> events_;
    std::optional<ChannelSender<SemanticQuery>> queries_;
    std::shared_ptr<support::Channel<SemanticQueryResult>> results_;
    Storage storage_;
    std::string model_key_;
    std::shared_ptr<ModelState> model_state_;
    std::shared_ptr<TextEmbeddingCache> text_cache_;
    std::shared_ptr<LibraryEmbeddingCache> library_cache_;
    std::unique_ptr<SearchWorkers> workers_;
};

namespace semantic_search {

// Embeds one asset's original and stores the vector, marking the row
// pending first.
Result<void> index_asset(Storage const& storage, ModelState& model_state, SemanticModelSpec const& spec,
                         ChannelSender<SemanticIndexEvent> const& events, SemanticBackend const& backend,
                         int64_t asset_id, std::filesystem::path const& original_path);

// The normalised vector of the trimmed text, from the cache or the loaded
// model; asks the index worker for the model and answers "Loading model…"
// while it is not loaded. Never loads the model itself.
Result<std::vector<float>> text_query_embedding(std::string_view text, ModelState& model_state,
                                                TextEmbeddingCache& text_cache,
                                                ChannelSender<SemanticIndexJob> const& jobs,
                                                SemanticBackend const& backend);

struct IndexWorker {
    std::shared_ptr<support::Channel<SemanticIndexJob>> jobs;
    ChannelSender<SemanticIndexEvent> events;
    Storage storage;
    SemanticModelSpec spec;
    std::shared_ptr<ModelState> model_state;
    std::shared_ptr<LibraryEmbeddingCache> library_cache;
    ReloadThread* reload;
    SemanticBackend backend;
};

struct QueryWorker {
    std::shared_ptr<support::Channel<SemanticQuery>> queries;
    ChannelSender<SemanticIndexJob> jobs;
    ChannelSender<SemanticQueryResult> results;
    Storage storage;
    std::string model_key;
    std::shared_ptr<ModelState> model_state;
    std::shared_ptr<TextEmbeddingCache> text_cache;
    std::shared_ptr<LibraryEmbeddingCache> library_cache;
    SemanticBackend backend;
};

// Thread bodies: one message at a time until the channel is closed and
// drained, or until `stop` is requested.
void index_worker_loop(IndexWorker worker, std::stop_token stop);
void query_worker_loop(QueryWorker worker, std::stop_token stop);

// The outcome of one query, as the query worker computes it.
Result<std::vector<SearchHit>> answer_query(QueryWorker const& worker, SemanticQuery const& query);

}  // namespace semantic_search
