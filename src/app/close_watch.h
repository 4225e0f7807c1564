// The bound of a close and the ways to cut it short. A close waits for the
// work the person already saw (imports being stored, crops) and saves the
// edits; it never waits longer than CLOSE_BOUND, and a second close request,
// a SIGTERM or a SIGINT during it ends the process at once. What was
// committed stays: every write is a transaction, and a half-written
// original is a temporary file that the next start sweeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace app {

// The longest a close takes, from the close request to the process's end:
// a large picture pasted or dropped just before it is still stored on a
// loaded machine.
inline constexpr std::chrono::seconds CLOSE_BOUND { 10 };
// The part of it kept for what follows the wait for imports and crops: the
// saves, and the workers' half second to stop.
inline constexpr std::chrono::milliseconds CLOSE_SAVE_SHARE { 1500 };

// Work that a close ending now would leave unstored.
struct UnstoredWork {
    std::size_t imports { 0 };         // file, dropped and clipboard-image imports
    std::size_t crops { 0 };
    std::size_t dropped_files { 0 };   // accepted, not yet queued
    std::size_t edits { 0 };           // board edits not yet saved
    bool operator==(UnstoredWork const&) const = default;
};

// One line per kind with any left: "{n} imports not stored: {reason}".
std::vector<std::string> unstored_lines(UnstoredWork const& work, std::string_view reason);

// The reason given when the bound is reached.
std::string close_bound_reason();

// Watches one close from its start: SIGTERM, SIGINT or the bound passing end
// the process with status 1 after the unstored work is named on standard
// error. One at a time; its signal handlers stand until it goes.
class CloseWatch {
public:
    explicit CloseWatch(std::chrono::milliseconds bound = CLOSE_BOUND);
    // Stops watching; the earlier signal handlers come back.
    ~CloseWatch();
    CloseWatch(CloseWatch const&) = delete;
    CloseWatch& operator=(CloseWatch const&) = delete;

    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    // What would be lost if the process ended now; the closing thread keeps it current.
    void note_unstored(UnstoredWork work);
    // Names the unstored work and ends the process at once.
    [[noreturn]] void end_now(std::string_view reason);
    // Names `work` on standard error, once: an end of the process from here
    // on names nothing more. True when there was any.
    bool tell_unstored(UnstoredWork const& work, std::string_view reason);

private:
    void watch();
    UnstoredWork noted() const;
    // True for the one caller that tells the loss; later callers only wait
    // for the process to end.
    bool take_the_end();

    std::chrono::steady_clock::time_point deadline_;
    std::atomic<std::size_t> imports_ { 0 }, crops_ { 0 }, dropped_files_ { 0 }, edits_ { 0 };
    std::atomic<bool> ended_ { false };
    // Held while the unstored work is named, so that it is named once.
    std::mutex telling_;
    int wake_read_ { -1 };
    int wake_write_ { -1 };
    std::thread watcher_;
};

}  // namespace app
