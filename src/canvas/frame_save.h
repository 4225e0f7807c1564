// Writing the document's pending edits and the session from inside a frame.
// Another connection (an import worker storing a preview) may hold the
// database's write lock; the frame waits for it only briefly. What could not
// be written stays queued and is tried again in the next frame, so nothing is
// lost and no frame stalls behind a worker. Only when the lock has been busy
// for as long as the library's own busy timeout does a save wait that long
// and report the failure.
#pragma once

#include "canvas/document.h"

#include <chrono>
#include <optional>

namespace document {

// How long a frame's save waits for another connection's write lock.
inline constexpr std::chrono::milliseconds FRAME_SAVE_BUSY_WAIT { 2 };

struct FrameSaveState {
    // Since when the frame's saves have found the database busy.
    std::optional<std::chrono::steady_clock::time_point> busy_since;
};

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now);

}  // namespace document
