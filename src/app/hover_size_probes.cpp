#include "app/hover_size_probes.h"

#include "support/guarded_work.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace app {

namespace {

struct ProbeJob {
    uint64_t ticket { 0 };
    std::filesystem::path path;
};

struct ProbeAnswer {
    uint64_t ticket { 0 };
    std::filesystem::path path;
    ProbedSize size;
};

using ProbeClock = std::chrono::steady_clock;

// Probes run one at a time; one that has run this long counts as stuck (a
// dead network mount, a file system that hangs), and the next probe starts
// beside it on another thread.
constexpr ProbeClock::duration STUCK_AFTER = std::chrono::milliseconds(300);
// Threads stuck in a probe are left to it; past this many no more start.
constexpr int MAX_PROBE_THREADS = 8;

}  // namespace

// What the main thread and the probe threads share, under one lock.
struct HoverSizeProbes::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ProbeJob> queue;
    std::vector<ProbeAnswer> answers;
    std::function<void()> waker;
    // When each probe under way began.
    std::multiset<ProbeClock::time_point> running_since;
    int threads { 0 };
    int waiting_threads { 0 };
    bool stopping { false };
};

namespace {

// Starts a probe thread, which owns the shared state as much as the
// HoverSizeProbes does: whichever ends last frees it. Called under the lock.
void start_probe_thread(std::shared_ptr<HoverSizeProbes::Shared> const& shared, SizeProbe const& probe);

void run_probes(std::shared_ptr<HoverSizeProbes::Shared> const& shared, SizeProbe const& probe) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->stopping) return;
        if (shared->queue.empty()) {
            ++shared->waiting_threads;
            shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            --shared->waiting_threads;
            continue;
        }
        // The newest probe under way goes on alone until it counts as stuck.
        if (!shared->running_since.empty()) {
            auto const stuck_at = *shared->running_since.rbegin() + STUCK_AFTER;
            if (ProbeClock::now() < stuck_at) {
                ++shared->waiting_threads;
                shared->ready.wait_until(lock, stuck_at);
                --shared->waiting_threads;
                continue;
            }
        }
        ProbeJob job = std::move(shared->queue.front());
        shared->queue.pop_front();
        auto const running = shared->running_since.insert(ProbeClock::now());
        // A thread stands by to take over should this probe get stuck.
        if (shared->waiting_threads == 0 && shared->threads < MAX_PROBE_THREADS) start_probe_thread(shared, probe);
        lock.unlock();
        // A probe that cannot finish (memory running out included) leaves
        // the size unknown, like an unreadable header.
        ProbedSize const size = support::guarded([&] { return probe(job.path); }, [](std::string const&) {
            return ProbedSize {};
        });
        lock.lock();
        shared->running_since.erase(running);
        if (shared->stopping) return;
        shared->answers.push_back({ job.ticket, std::move(job.path), size });
        // A thread standing by looks again at the time it may start.
        shared->ready.notify_all();
        // Woken under the lock: once `stop` has cleared the waker, no thread
        // is still inside it, so it never runs after the window has gone.
        if (shared->waker) shared->waker();
    }
}

void start_probe_thread(std::shared_ptr<HoverSizeProbes::Shared> const& shared, SizeProbe const& probe) {
    ++shared->threads;
    std::thread([shared, probe] { run_probes(shared, probe); }).detach();
}

}  // namespace

HoverSizeProbes::HoverSizeProbes(SizeProbe probe)
    : probe_(std::move(probe))
    , shared_(std::make_shared<Shared>()) { }

HoverSizeProbes& HoverSizeProbes::operator=(HoverSizeProbes&& other) noexcept {
    if (this == &other) return *this;
    stop();
    probe_ = std::move(other.probe_);
    shared_ = std::move(other.shared_);
    entries_ = std::move(other.entries_);
    ended_ = std::move(other.ended_);
    next_ticket_ = other.next_ticket_;
    return *this;
}

HoverSizeProbes::~HoverSizeProbes() { stop(); }

void HoverSizeProbes::stop() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->queue.clear();
        shared_->waker = {};
    }
    shared_->ready.notify_all();
    shared_.reset();
}

void HoverSizeProbes::set_waker(std::function<void()> waker) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->waker = std::move(waker);
}

std::optional<ProbedSize> HoverSizeProbes::size_of(std::filesystem::path const& path) {
    auto [entry, fresh] = entries_.try_emplace(path);
    if (!fresh) return entry->second.size;
    entry->second.ticket = next_ticket_++;
    if (!shared_) return std::nullopt;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back({ entry->second.ticket, path });
        if (shared_->threads == 0) start_probe_thread(shared_, probe_);
    }
    shared_->ready.notify_all();
    return std::nullopt;
}

bool HoverSizeProbes::take_results() {
    if (!shared_) return false;
    std::vector<ProbeAnswer> answers;
    {
        std::lock_guard lock(shared_->mutex);
        answers.swap(shared_->answers);
    }
    bool taken = false;
    for (auto& answer : answers) {
        auto const entry = entries_.find(answer.path);
        // A file that stopped hovering, or hovers again since, asked anew.
        if (entry == entries_.end() || entry->second.ticket != answer.ticket) continue;
        entry->second.size = answer.size;
        taken = true;
    }
    return taken;
}

void HoverSizeProbes::keep_only(std::set<std::filesystem::path> const& hovering) {
    size_t const before = entries_.size();
    std::erase_if(entries_, [&](auto const& entry) { return !hovering.contains(entry.first); });
    if (entries_.size() == before || !shared_) return;
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->queue, [&](ProbeJob const& job) {
        auto const entry = entries_.find(job.path);
        return entry == entries_.end() || entry->second.ticket != job.ticket;
    });
}

void HoverSizeProbes::end_hover() {
    if (entries_.empty()) return;
    for (auto const& [path, entry] : entries_)
        if (entry.size) ended_[path] = *entry.size;
    entries_.clear();
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->queue.clear();
    shared_->answers.clear();
}

void HoverSizeProbes::forget_ended_hover() { ended_.clear(); }

std::optional<ProbedSize> HoverSizeProbes::known_size(std::filesystem::path const& path) const {
    if (auto const entry = entries_.find(path); entry != entries_.end() && entry->second.size) return entry->second.size;
    if (auto const ended = ended_.find(path); ended != ended_.end()) return ended->second;
    return std::nullopt;
}

}  // namespace app
