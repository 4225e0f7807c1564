// The request lists of the import workers and the pool that serves them.
// Interactive work (imports, crops) has its own list, served first; one
// worker stays free for background previews on multi-processor machines;
// web addresses wait for the network on workers of their own.
#include "jobs/jobs.h"
#include "jobs/worker_priority.h"
#include "support/guarded_work.h"
#include "support/leak_on_purpose.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

// Requests are sorted by kind into four lists behind one mutex, and worker threads take them in an
// order fixed by their role. Each worker loops through take, run_import_request, the push of the
// result into a channel, and job_done. submit_all raises the local-work counts and job_done lowers
// them, so both must classify a request alike. The phase moves from Open to Finishing or Closed
// and never back, and waiting workers hear of it through ready_. The pool closes the queue first,
// then joins its threads, and only then destroys their GPU contexts.
enum class RequestList { Shared, Interactive, Background, Web };

// File, clipboard and crop requests reach the last branch, and so would a kind added later, which
// would then also count as local work. job_done asks again after the job took the contents. The
// answer still holds, because a moved-from variant keeps its alternative and the background flag
// is a plain bool.
RequestList list_for(ImportRequest const& request) {
    return std::visit(
        [](auto const& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ImportRequest::LoadPreview>)
                return kind.background ? RequestList::Background : RequestList::Shared;
            else if constexpr (std::is_same_v<Kind, ImportRequest::RebuildPreview>)
                return RequestList::Background;
            else if constexpr (std::is_same_v<Kind, ImportRequest::Url>)
                return RequestList::Web;
            else
                return RequestList::Interactive;
        },
        request.kind);
}

bool is_address(ImportRequest const& request) { return std::holds_alternative<ImportRequest::Url>(request.kind); }

}  // namespace

// Crops and previews get no name, which keeps them out of running_ and the unfinished lists. Names
// are not unique: two pasted images are both "clipboard image".
std::optional<std::string> unfinished_name(ImportRequest const& request) {
    if (auto const* file = std::get_if<ImportRequest::File>(&request.kind)) return file->path.string();
    if (std::holds_alternative<ImportRequest::ClipboardImage>(request.kind)) return "clipboard image";
    if (auto const* address = std::get_if<ImportRequest::Url>(&request.kind)) return address->url;
    return std::nullopt;
}

WorkerCounts worker_counts_for(unsigned processors) {
    if (processors < 2) return { 1, 0, 0, WEB_WORKERS };
    // The test above keeps the subtraction from wrapping at zero. Two processors give 1
    // Interactive and 1 Background worker; eight give min(7, 4) = 4 Interactive and 1 Background,
    // nine threads with the Web workers.
    return { 0, std::min(processors - 1, 4u), 1, WEB_WORKERS };
}

Result<void> ImportQueue::submit(ImportRequest request) {
    // Filled with push_back because a braced list would copy the request, pixels included.
    std::vector<ImportRequest> one;
    one.push_back(std::move(request));
    return submit_all(std::move(one));
}

// The requests are moved out one by one, but the vector keeps its length, so the test after the
// block still tells whether anything was queued. All waiters are woken because a single wake-up
// could reach a worker whose role does not serve the list that grew.
Result<void> ImportQueue::submit_all(std::vector<ImportRequest> requests) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock that covers the pushes, so a close cannot fall in the middle of a
        // batch.
        if (phase_ != Phase::Open) return fail(std::string(SHUTTING_DOWN_ERROR));
        for (auto& request : requests) {
            switch (list_for(request)) {
            case RequestList::Shared: shared_queue_.push_back(std::move(request)); break;
            case RequestList::Interactive:
                // Counted before the lock is released, so a fast worker cannot report the job done
                // before it was counted.
                ++(std::holds_alternative<ImportRequest::Crop>(request.kind) ? local_left_.crops : local_left_.imports);
                interactive_queue_.push_back(std::move(request));
                break;
            case RequestList::Background: background_queue_.push_back(std::move(request)); break;
            case RequestList::Web: web_queue_.push_back(std::move(request)); break;
            }
        }
    }
    // Each waiting worker re-checks its own lists.
    if (!requests.empty()) ready_.notify_all();
    return {};
}

// The caller must hold mutex_. A named request moves from its list to running_ under that one
// lock, so unfinished() cannot catch it between the two.
std::optional<ImportRequest> ImportQueue::take_locked(ImportWorkerRole role) {
    auto pop = [](std::deque<ImportRequest>& list) -> std::optional<ImportRequest> {
        if (list.empty()) return std::nullopt;
        ImportRequest request = std::move(list.front());
        list.pop_front();
        return request;
    };
    // Slots a role does not fill stay null and are skipped by the loop below.
    std::deque<ImportRequest>* order[4] = {};
    switch (role) {
    case ImportWorkerRole::General:
        order[0] = &interactive_queue_, order[1] = &shared_queue_, order[2] = &background_queue_, order[3] = &web_queue_;
        break;
    // Background previews are not in this order, so they wait for a Background or General worker
    // even when Interactive workers are idle.
    case ImportWorkerRole::Interactive: order[0] = &interactive_queue_, order[1] = &shared_queue_; break;
    case ImportWorkerRole::Background: order[0] = &shared_queue_, order[1] = &background_queue_; break;
    case ImportWorkerRole::Web: order[0] = &web_queue_; break;
    }
    for (auto* list : order)
        if (list)
            if (auto request = pop(*list)) {
                if (auto name = unfinished_name(*request)) running_.emplace_back(std::move(*name), is_address(*request));
                return request;
            }
    return std::nullopt;
}

std::optional<ImportRequest> ImportQueue::try_take(ImportWorkerRole role) {
    std::lock_guard lock(mutex_);
    // Only Closed refuses here; during Finishing the remaining local requests are still handed
    // out.
    if (phase_ == Phase::Closed) return std::nullopt;
    return take_locked(role);
}

std::optional<ImportRequest> ImportQueue::take(ImportWorkerRole role) {
    std::unique_lock lock(mutex_);
    // The order of the checks makes the difference between the two closes. Closed is tested before
    // the lists, so queued requests are abandoned; Finishing is tested after them, so local work
    // drains first. Looping also covers wake-ups that bring nothing for this role.
    for (;;) {
        if (phase_ == Phase::Closed) return std::nullopt;
        if (auto request = take_locked(role)) return request;
        // Nothing more comes once the local work runs out.
        if (phase_ == Phase::Finishing) return std::nullopt;
        ready_.wait(lock);
    }
}

void ImportQueue::finish_local_work() {
    {
        std::lock_guard lock(mutex_);
        // A call after shut_down must not turn Closed back into Finishing, which would let workers
        // take requests again.
        if (phase_ != Phase::Open) return;
        phase_ = Phase::Finishing;
        // Previews are made again from the stored files at the next open.
        shared_queue_.clear();
        background_queue_.clear();
        // The names are kept in dropped_ before the list is cleared, so unfinished() can still
        // report these addresses.
        for (auto const& request : web_queue_)
            if (auto name = unfinished_name(request)) dropped_.addresses.push_back(std::move(*name));
        web_queue_.clear();
    }
    ready_.notify_all();
    // stop_ is left alone, so running file imports go on. The request is made outside the lock
    // because stop callbacks run on the calling thread and could need the mutex.
    downloads_stop_.request_stop();
}

bool ImportQueue::wait_for_local_work(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns at once when both counts are already zero; running previews and downloads do not
    // matter. Call it before shut_down: imports still queued then are no longer taken, so their
    // count stays above zero until the timeout.
    return local_done_.wait_for(lock, timeout, [this] { return local_left_ == LocalWorkLeft {}; });
}

LocalWorkLeft ImportQueue::local_work_left() {
    std::lock_guard lock(mutex_);
    return local_left_;
}

UnfinishedImports ImportQueue::unfinished() {
    std::lock_guard lock(mutex_);
    // Works on a copy, so the report can be asked for repeatedly. The shared and background lists
    // are not searched, because they hold only previews, which have no name.
    UnfinishedImports left = dropped_;
    for (auto const* list : { &interactive_queue_, &web_queue_ })
        for (auto const& request : *list)
            if (auto name = unfinished_name(request))
                (is_address(request) ? left.addresses : left.imports).push_back(std::move(*name));
    for (auto const& [name, address] : running_)
        (address ? left.running_addresses : left.running_imports).push_back(name);
    return left;
}

void ImportQueue::job_done(ImportRequest const& request, JobEnd end) {
    // The worker passes the name it saved before the job ran, since the request may have been
    // emptied by then.
    if (!end.name) end.name = unfinished_name(request);
    bool const local = list_for(request) == RequestList::Interactive;
    {
        std::lock_guard lock(mutex_);
        if (end.name) {
            bool const address = is_address(request);
            auto const running = std::ranges::find(running_, std::pair(*end.name, address));
            // Erases one entry only. With two clipboard images running, the first to end leaves
            // the other's equal entry in place.
            if (running != running_.end()) running_.erase(running);
            // Moved to dropped_ under the same lock that removed it from running_, so a stopped
            // import is reported once, as unfinished and not as running.
            if (end.stopped) (address ? dropped_.addresses : dropped_.imports).push_back(std::move(*end.name));
        }
        if (local) {
            size_t& left = std::holds_alternative<ImportRequest::Crop>(request.kind) ? local_left_.crops : local_left_.imports;
            // Keeps the unsigned count from wrapping when a request is reported that was never
            // submitted.
            if (left > 0) --left;
        }
    }
    if (local) local_done_.notify_all();
}

void ImportQueue::shut_down() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker between its phase check and its wait cannot miss the
        // wake-up. The lists are not cleared, because unfinished() reads the abandoned names from
        // them. A second call changes nothing.
        phase_ = Phase::Closed;
    }
    ready_.notify_all();
    downloads_stop_.request_stop();
    stop_.request_stop();
}

// ---------------------------------------------------------------------------

namespace {

// The workers still running. A thread cannot be joined with a deadline, so
// a shutdown that may not wait for ever waits on this count instead.
class RunningWorkers {
public:
    // The count must be the full number of workers before the first thread starts, or it could
    // reach zero early.
    explicit RunningWorkers(size_t count) : count_(count) {}

    void one_ended() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        ended_.notify_all();
    }

    bool wait_for_all(std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, grace, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    size_t count_;
};

}  // namespace

// The queue, count and channel are shared with every worker, so a detached thread can go on using
// them after this object is gone.
struct ImportWorkers::State {
    std::shared_ptr<ImportQueue> queue;
    std::shared_ptr<RunningWorkers> running;
    std::shared_ptr<support::Channel<ImportResult>> results;
    std::vector<std::thread> handles;
    // Made and destroyed on the main thread; each used by one worker.
    std::vector<std::unique_ptr<WorkerGpuContext>> gpu_contexts;
};

namespace {

struct WorkerContext {
    std::shared_ptr<support::Channel<ImportResult>> results;
    Storage storage;
    std::shared_ptr<ImportQueue> queue;
    std::shared_ptr<RunningWorkers> running;
    RepaintWaker waker;
    // Borrowed from State::gpu_contexts, which must keep the context alive until the thread is
    // joined.
    WorkerGpuContext* gpu { nullptr };
    ImportWorkerRole role { ImportWorkerRole::General };
};

void run_import_worker(WorkerContext context) {
    // Not fatal: a worker that keeps its priority still does its work.
    (void)lower_current_thread_priority(IMPORT_WORKER_NICENESS);
    // Stays null when there is no context or attaching failed, so the detach at the end runs only
    // after a successful attach.
    WorkerGpuContext* render_state = nullptr;
    if (context.gpu && context.gpu->attach_to_current_thread()) render_state = context.gpu;
    std::stop_token const stop = context.queue->stop_token();
    std::stop_token const download_stop = context.queue->download_stop_token();
    while (auto request = context.queue->take(context.role)) {
        bool const download = std::holds_alternative<ImportRequest::Url>(request->kind);
        // The job takes the request's contents, its name with them.
        JobEnd end { unfinished_name(*request) };
        ImportResult result =
            run_import_request(context.storage, std::move(*request), render_state, download ? download_stop : stop);
        auto const* failed = std::get_if<ImportResult::Failed>(&result.kind);
        // The error text is what tells a stopped import from one that failed by itself. It is read
        // before the result is moved into the channel.
        end.stopped = failed && failed->error == IMPORT_CANCELLED_ERROR;
        // Without a receiver the result is dropped and nobody is woken. A
        // result that finds no memory to be handed over is lost, not the
        // program with it.
        support::guarded(
            [&] {
                if (context.results->push(std::move(result)) && context.waker) context.waker();
            },
            [](std::string const& text) { std::fprintf(stderr, "failed to hand over an import result: %s\n", text.c_str()); });
        // A moved-from request still holds its kind.
        context.queue->job_done(*request, std::move(end));
    }
    // Detached before the worker reports its end, so a count of zero means that no worker still
    // has its context current.
    if (render_state) render_state->detach_from_current_thread();
    context.running->one_ended();
}

}  // namespace

ImportWorkers::ImportWorkers(std::unique_ptr<State> state) : state_(std::move(state)) {}
ImportWorkers::ImportWorkers(ImportWorkers&&) noexcept = default;
ImportWorkers& ImportWorkers::operator=(ImportWorkers&& other) noexcept {
    if (this != &other) {
        // The threads must be joined before the old state is replaced, since destroying a joinable
        // std::thread terminates the program.
        shutdown();
        state_ = std::move(other.state_);
    }
    return *this;
}
ImportWorkers::~ImportWorkers() { shutdown(); }

ImportWorkers ImportWorkers::start(Storage storage, RepaintWaker waker, GpuContextFactory gpu) {
    return spawn(std::move(storage), std::move(waker), std::move(gpu),
                 worker_counts_for(std::thread::hardware_concurrency()));
}

// Call it on the main thread, because the GPU factory runs here.
ImportWorkers ImportWorkers::spawn(Storage storage, RepaintWaker waker, GpuContextFactory gpu, WorkerCounts counts) {
    auto state = std::make_unique<State>();
    state->queue = std::make_shared<ImportQueue>();
    state->results = std::make_shared<support::Channel<ImportResult>>();
    std::vector<ImportWorkerRole> roles;
    roles.insert(roles.end(), counts.general, ImportWorkerRole::General);
    roles.insert(roles.end(), counts.interactive, ImportWorkerRole::Interactive);
    roles.insert(roles.end(), counts.background, ImportWorkerRole::Background);
    roles.insert(roles.end(), counts.web, ImportWorkerRole::Web);
    state->running = std::make_shared<RunningWorkers>(roles.size());
    for (ImportWorkerRole role : roles) {
        // A web import's one small preview goes to the window as pixels: no
        // GL context is spent on a thread that mostly waits.
        std::unique_ptr<WorkerGpuContext> context = gpu && role != ImportWorkerRole::Web ? gpu() : nullptr;
        WorkerContext worker { state->results, storage, state->queue, state->running, waker, context.get(), role };
        // The context is owned by the state before its thread starts. The raw pointer taken above
        // stays valid, as moving the unique_ptr does not move the object.
        state->gpu_contexts.push_back(std::move(context));
        try {
            state->handles.emplace_back(run_import_worker, std::move(worker));
        } catch (std::system_error const& error) {
            std::fprintf(stderr, "failed to spawn import worker: %s\n", error.what());
            std::abort();
        }
    }
    return ImportWorkers(std::move(state));
}

Result<void> ImportWorkers::submit(ImportRequest request) {
    if (!state_) return fail(std::string(SHUTTING_DOWN_ERROR));
    return state_->queue->submit(std::move(request));
}

Result<void> ImportWorkers::submit_all(std::vector<ImportRequest> requests) {
    if (!state_) return fail(std::string(SHUTTING_DOWN_ERROR));
    return state_->queue->submit_all(std::move(requests));
}

std::optional<ImportResult> ImportWorkers::try_take_result() {
    if (!state_) return std::nullopt;
    return state_->results->try_pop();
}

void ImportWorkers::close_results() {
    if (state_) state_->results->close();
}

size_t ImportWorkers::worker_count() const { return state_ ? state_->handles.size() : 0; }

void ImportWorkers::finish_local_work() {
    if (state_) state_->queue->finish_local_work();
}

bool ImportWorkers::wait_for_local_work(std::chrono::milliseconds timeout) {
    // An empty pool, such as one moved from or shut down, has nothing left to wait for.
    return !state_ || state_->queue->wait_for_local_work(timeout);
}

UnfinishedImports ImportWorkers::unfinished() const { return state_ ? state_->queue->unfinished() : UnfinishedImports {}; }

bool ImportWorkers::shutdown_within(std::chrono::milliseconds grace, UnfinishedImports* unfinished) {
    if (!state_) return true;
    state_->queue->shut_down();
    bool const ended = state_->running->wait_for_all(grace);
    // Read before the state is released below, and after the wait, so jobs that ended within the
    // grace are no longer listed as running.
    if (unfinished) *unfinished = state_->queue->unfinished();
    if (ended) {
        // Each worker has already passed its last step, so these joins wait only for the threads
        // to exit.
        shutdown();
        return true;
    }
    // Whatever the stragglers still answer has no receiver and wakes no window.
    state_->results->close();
    // Must come before the state is reset, which would otherwise destroy joinable threads.
    for (auto& handle : state_->handles) handle.detach();
    // A straggler may still have its GPU context current: it is never destroyed.
    for (auto& context : state_->gpu_contexts) support::leak_on_purpose(std::move(context));
    state_.reset();
    return false;
}

void ImportWorkers::shutdown() {
    // Makes repeated calls harmless: the destructor often runs after an explicit shutdown.
    if (!state_) return;
    state_->queue->shut_down();
    // Waits without a limit for each running job to end.
    for (auto it = state_->handles.rbegin(); it != state_->handles.rend(); ++it)
        if (it->joinable()) it->join();
    state_->queue.reset();
    state_->results.reset();
    state_->handles.clear();
    // Only after the joins, since the workers use these contexts through plain pointers.
    state_->gpu_contexts.clear();
    state_.reset();
}
