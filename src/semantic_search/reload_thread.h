// The thread a service reloads its Library cache on: one reload at a time,
// and every one joined, never left running on its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ReloadThread {
public:
    ReloadThread() = default;
    ReloadThread(ReloadThread const&) = delete;
    ReloadThread& operator=(ReloadThread const&) = delete;
    ~ReloadThread() { join(); }

    // Joins the previous reload, then runs `reload` on a new thread. A
    // reload only starts after an invalidation made the previous one stale,
    // so waiting for it costs little and reloads never pile up.
    void start(std::function<void()> reload);
    // Waits for the reload under way, if any, and joins it.
    void join();
    // True from `start` until the reload has ended.
    bool running() const { return running_.load(); }

private:
    std::mutex mutex_;  // serialises start and join
    std::thread thread_;
    std::atomic<bool> running_ { false };
};
