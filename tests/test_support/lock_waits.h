// Tells a test when a connection of this process is waiting for another
// connection's lock. The engine's busy handler sleeps through its file
// system layer between tries; that layer's sleep is wrapped here and
// counted, for every connection opened once `LockWaits` exists.
#pragma once

#include "test_support/poll_until.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace test_support {

class LockWaits {
public:
    // The first one made becomes the default for connections opened after
    // it and stays so for the rest of the process.
    LockWaits() {
        static bool const registered = [] {
            base_ = sqlite3_vfs_find(nullptr);
            if (!base_) throw std::runtime_error("no default sqlite file system");
            counting_ = *base_;
            counting_.zName = "counting_lock_waits";
            counting_.xSleep = [](sqlite3_vfs*, int microseconds) {
                sleeps_.fetch_add(1);
                return base_->xSleep(base_, microseconds);
            };
            if (sqlite3_vfs_register(&counting_, 1) != SQLITE_OK)
                throw std::runtime_error("failed to register the counting sqlite file system");
            return true;
        }();
        (void)registered;
        seen_ = sleeps_.load();
    }

    // Whether some connection slept on a lock since this was made (or last
    // asked), waiting for it up to `timeout`.
    bool wait_for_a_waiter(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        bool const waited = poll_until([&] { return sleeps_.load() != seen_; }, timeout);
        seen_ = sleeps_.load();
        return waited;
    }

private:
    static inline sqlite3_vfs* base_ { nullptr };
    static inline sqlite3_vfs counting_ {};
    static inline std::atomic<uint64_t> sleeps_ { 0 };
    uint64_t seen_ { 0 };
};

}  // namespace test_support
