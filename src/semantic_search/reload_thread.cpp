#include "semantic_search/reload_thread.h"

void ReloadThread::start(std::function<void()> reload) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    // A thread that cannot be created throws here: fatal for the caller.
    thread_ = std::thread([this, reload = std::move(reload)] {
        reload();
        running_.store(false);
    });
}

void ReloadThread::join() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}
