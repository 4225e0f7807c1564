// Writing the document's pending edits and the session from inside a frame.
// Another connection (an import worker storing a preview) may hold the
// database's write lock; the frame waits for it only briefly. What could not
// be written stays queued and is tried again in the next frame, so nothing is
// lost and no frame stalls behind a worker. Only when the lock has been busy
// for as long as the library's own busy timeout does a save wait that long
// and report the failure.
//
// A large change set (a group move of thousands of images) is written by a
// thread of its own with the library's full busy timeout, in one
// transaction; the frame only takes its answer, and queues again what it
// could not store. While it runs, nothing else is written.
//
// A save that is put off asks for a later frame, so a queued edit does not
// wait for the next input in an idle window. Before the board changes and
// when the window closes, `save_all_changes` waits for everything.
//
// A write that keeps failing (a full disk, a read-only library) stays
// queued and is tried again after a growing delay, not in every frame. Its
// failure is reported when it is new: the first one, one whose text
// differs from the last, and one that holds an edit made since the last
// try, which is tried soon rather than after the whole delay.
#pragma once

#include "canvas/document.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace document {

// How long a frame's save waits for another connection's write lock.
inline constexpr std::chrono::milliseconds FRAME_SAVE_BUSY_WAIT { 2 };
// The wait after a failed save, doubled after each failed retry up to the
// longest; an edit made meanwhile waits only the first.
inline constexpr std::chrono::milliseconds FIRST_RETRY_DELAY { 500 };
inline constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY { 30'000 };
// When a frame found the database busy, the next try.
inline constexpr std::chrono::milliseconds BUSY_RETRY_DELAY { 20 };
// From this many rows on, a change set is written off the frame: fewer
// take the frame at most a few milliseconds.
inline constexpr std::size_t BACKGROUND_SAVE_ROWS { 256 };

struct FrameSaveState {
    // Since when the frame's saves have found the database busy.
    std::optional<std::chrono::steady_clock::time_point> busy_since;
    // Set while the last save failed.
    struct Retry {
        std::chrono::steady_clock::time_point last_try;
        std::chrono::milliseconds delay;   // from the last try to the next
        std::string failure;               // the text of the last failure
    };
    std::optional<Retry> retry;
    // The change set a thread of its own is writing, kept until its answer
    // is taken so that what it could not store is queued again.
    struct InFlight {
        std::shared_ptr<BoardChanges const> changes;
        std::future<UnsavedChanges> unsaved;
    };
    std::optional<InFlight> in_flight;
    // Asks the window for a frame after the delay; the saving thread calls
    // it too. None: no frame is asked for.
    std::function<void(std::chrono::milliseconds)> ask_frame_after;
};

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now);

// Waits for the change set in flight, then writes every queued edit and the
// session with the library's full busy timeout; answers the last failure.
Result<void> save_all_changes(CanvasDocument& document, FrameSaveState& state,
                              std::optional<SessionSnapshot>& last_saved_session,
                              std::optional<Storage> const& storage, SessionSnapshot snapshot);

}  // namespace document
