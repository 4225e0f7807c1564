// The thread a service reloads its Library cache on: one reload at a time,
// and every one waited for, never left running on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ReloadThread {
public:
    ReloadThread() = default;
    ReloadThread(ReloadThread const&) = delete;
    ReloadThread& operator=(ReloadThread const&) = delete;
    // Runs the reload handed over last, then ends and joins the thread.
    ~ReloadThread();

    // Waits for the previous reload, then runs `reload` on this object's
    // thread. A reload only starts after an invalidation made the previous
    // one stale, so waiting for it costs little and reloads never pile up.
    void start(std::function<void()> reload);
    // Waits for the reload under way, if any.
    void join();
    // True from `start` until the reload has ended.
    bool running() const { return running_.load(); }

private:
    void serve();

    // One thread serves every reload and waits for the next between them,
    // so no ended thread is ever left unjoined: a process that ends at once
    // (`_exit` when the display is lost) leaves nothing behind to report.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> next_;  // handed over, not yet taken; guarded by mutex_
    bool stopping_ = false;       // guarded by mutex_
    std::atomic<bool> running_ { false };
    std::thread thread_;
};
