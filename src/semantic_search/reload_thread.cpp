#include "semantic_search/reload_thread.h"

ReloadThread::~ReloadThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReloadThread::start(std::function<void()> reload) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_.load(); });
    // A thread that cannot be created throws here: fatal for the caller.
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    running_.store(true);
    next_ = std::move(reload);
    lock.unlock();
    changed_.notify_all();
}

void ReloadThread::join() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_.load(); });
}

void ReloadThread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return next_ || stopping_; });
        if (!next_) return;
        auto reload = std::move(next_);
        next_ = nullptr;
        lock.unlock();
        reload();
        // The reload's captures go before a waiter learns that it ended.
        reload = nullptr;
        lock.lock();
        running_.store(false);
        changed_.notify_all();
    }
}
