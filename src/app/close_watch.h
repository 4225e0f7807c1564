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
#include <memory>
#include <string>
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

// The most names one kind of unstored work lists; the rest are counted.
inline constexpr std::size_t UNSTORED_NAMES_SHOWN = 10;

// Work of one kind left unstored, by name: a file's path, "clipboard image",
// a web address.
struct NamedWork {
    std::vector<std::string> names {};
    // Some of them were still running and may yet be stored.
    bool at_most { false };
    bool operator==(NamedWork const&) const = default;
};

// Work that a close ending now would leave unstored.
struct UnstoredWork {
    NamedWork imports {};       // file and clipboard-image imports
    NamedWork crops {};         // the files being cropped
    NamedWork dropped_files {};   // accepted, not yet queued
    NamedWork addresses {};     // web addresses dropped or pasted, not fetched
    std::size_t edits { 0 };   // board edits not yet saved
    bool operator==(UnstoredWork const&) const = default;
};

// Per kind with any left, a line "{n} imports not stored: {reason}" ("at
// most {n}" when some may yet be stored), then the first
// UNSTORED_NAMES_SHOWN names, one a line, and "and {k} more". Addresses
// give their own reason: a closing window fetches nothing.
std::vector<std::string> unstored_lines(UnstoredWork const& work, std::string_view reason);

// The reason given when the bound is reached.
std::string close_bound_reason();

// Watches one close from its start: SIGTERM, SIGINT or the bound passing end
// the process with status 1 after the unstored work is named on standard
// error. Nothing the other threads or standard error do can hold that end
// back: the watch takes no lock that another thread holds, and writes its
// lines only as far as standard error takes them without waiting. One at a
// time; its signal handlers stand until it goes.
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
    // Names the unstored work, without waiting, and ends the process at once.
    [[noreturn]] void end_now(std::string_view reason);
    // Names `work` on standard error, once, waiting for it to take the
    // lines no later than the deadline: an end of the process from here on
    // names nothing more. True when there was any.
    bool tell_unstored(UnstoredWork const& work, std::string_view reason);

private:
    void watch();
    // True for the one caller that names the unstored work.
    bool take_the_naming();
    // Writes `text` to standard error as far as it takes it by `until`;
    // the rest is dropped.
    void write_until(std::string_view text, std::chrono::steady_clock::time_point until) const;

    std::chrono::steady_clock::time_point deadline_;
    std::atomic<std::shared_ptr<UnstoredWork const>> noted_;
    std::atomic<bool> ended_ { false };
    std::atomic<bool> named_ { false };
    // Standard error as a description of our own that never blocks, when
    // one could be made; see `open_standard_error_without_waiting`.
    int error_out_ { -1 };
    bool error_out_is_socket_ { false };
    int wake_read_ { -1 };
    int wake_write_ { -1 };
    std::thread watcher_;
};

}  // namespace app
