#include "app/board_watch.h"

#include <algorithm>
#include <utility>

namespace app {

namespace {

// A read never waits long behind another connection's write: the next
// period asks again.
constexpr std::chrono::milliseconds WATCH_BUSY_WAIT { 50 };

Storage with_short_wait(Storage storage) {
    storage.options.busy_timeout = std::min(storage.options.busy_timeout, WATCH_BUSY_WAIT);
    return storage;
}

}  // namespace

BoardWatch::BoardWatch(Storage storage, std::function<void()> wake, std::chrono::milliseconds period)
    : storage_(with_short_wait(std::move(storage))), wake_(std::move(wake)), period_(period),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// The thread's wait ends with the stop request that `thread_` makes as it
// is destroyed, before any other member goes.
BoardWatch::~BoardWatch() = default;

void BoardWatch::watch(int64_t board_id) {
    std::lock_guard lock(mutex_);
    watched_ = board_id;
    gone_.reset();
    told_ = false;
}

void BoardWatch::check_now() {
    {
        std::lock_guard lock(mutex_);
        check_now_ = true;
    }
    changed_.notify_all();
}

std::optional<int64_t> BoardWatch::take_gone() {
    std::lock_guard lock(mutex_);
    return std::exchange(gone_, std::nullopt);
}

void BoardWatch::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        changed_.wait_for(lock, stop, period_, [&] { return check_now_; });
        if (stop.stop_requested()) return;
        check_now_ = false;
        if (!watched_ || told_) continue;
        int64_t const board_id = *watched_;
        lock.unlock();
        // A failed read (a busy or unreadable library) says nothing about the
        // board: the writes report such failures themselves.
        bool const gone = !storage_.board_is_live(board_id).value_or(true);
        lock.lock();
        if (!gone || watched_ != board_id) continue;
        gone_ = board_id;
        told_ = true;
        lock.unlock();
        if (wake_) wake_();
        lock.lock();
    }
}

}  // namespace app
