#include "app/hover_size_probes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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

}  // namespace

// What the main thread and the probe thread share, under one lock.
struct HoverSizeProbes::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ProbeJob> queue;
    std::vector<ProbeAnswer> answers;
    std::function<void()> waker;
    bool thread_started { false };
    bool stopping { false };
};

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
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back({ entry->second.ticket, path });
        start = !std::exchange(shared_->thread_started, true);
    }
    if (start) {
        // Owned by the thread as much as by this object: whichever ends
        // last frees it.
        std::shared_ptr<Shared> shared = shared_;
        std::thread([shared, probe = probe_] {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
                if (shared->stopping) return;
                ProbeJob job = std::move(shared->queue.front());
                shared->queue.pop_front();
                lock.unlock();
                ProbedSize size;
                try {
                    size = probe(job.path);
                } catch (...) {
                    // A probe that cannot finish leaves the size unknown,
                    // like an unreadable header.
                }
                lock.lock();
                if (shared->stopping) return;
                shared->answers.push_back({ job.ticket, std::move(job.path), size });
                if (auto waker = shared->waker) {
                    lock.unlock();
                    waker();
                    lock.lock();
                }
            }
        }).detach();
    } else {
        shared_->ready.notify_one();
    }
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
