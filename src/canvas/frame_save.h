// Writing the document's pending edits and the session from inside a frame.
// Another connection (an import worker storing a preview) may hold the
// database's write lock; the frame waits for it only briefly. What could not
// be written stays queued and is tried again in the next frame, so nothing is
// lost and no frame stalls behind a worker. Only when the lock has been busy
// for as long as the library's own busy timeout does a save wait that long
// and report the failure.
//
// A write that keeps failing (a full disk, a read-only library) stays
// queued and is tried again after a growing delay, not in every frame. Its
// failure is reported when it is new: the first one, one whose text
// differs from the last, and one that holds an edit made since the last
// try, which is tried soon rather than after the whole delay.
#pragma once

#include "canvas/document.h"

#include <chrono>
#include <optional>
#include <string>

namespace document {

// How long a frame's save waits for another connection's write lock.
inline constexpr std::chrono::milliseconds FRAME_SAVE_BUSY_WAIT { 2 };
// The wait after a failed save, doubled after each failed retry up to the
// longest; an edit made meanwhile waits only the first.
inline constexpr std::chrono::milliseconds FIRST_RETRY_DELAY { 500 };
inline constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY { 30'000 };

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
};

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now);

}  // namespace document
