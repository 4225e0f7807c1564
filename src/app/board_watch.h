// Notices that another window (another process on the same library) deleted
// the board this window shows. A thread of its own asks the library about
// that one board every `period`, with one indexed query on a fresh
// connection, so no frame waits on the database for it, and an idle window
// needs no frames. When the board is no longer live it calls `wake` once;
// the frame then takes the news with `take_gone`.
#pragma once

#include "storage/storage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace app {

inline constexpr std::chrono::milliseconds BOARD_WATCH_PERIOD { 400 };

class BoardWatch {
public:
    // Watches nothing until `watch` names a board.
    BoardWatch(Storage storage, std::function<void()> wake, std::chrono::milliseconds period = BOARD_WATCH_PERIOD);
    // Stops the thread without waiting for its period.
    ~BoardWatch();
    BoardWatch(BoardWatch const&) = delete;
    BoardWatch& operator=(BoardWatch const&) = delete;

    // The board this window now shows; news of an earlier board is dropped.
    void watch(int64_t board_id);
    // Asks again at once, for example after a write found the board gone.
    void check_now();
    // The watched board, once, when it was found archived or missing.
    std::optional<int64_t> take_gone();

private:
    void run(std::stop_token stop);

    Storage storage_;
    std::function<void()> wake_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<int64_t> watched_;
    std::optional<int64_t> gone_;
    bool told_ { false };  // the watched board was found gone; it is not asked about again
    bool check_now_ { false };
    std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace app
