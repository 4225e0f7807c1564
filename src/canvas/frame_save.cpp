#include "canvas/frame_save.h"

#include <string_view>

namespace document {

namespace {

bool is_busy(std::string_view error) {
    return error.find("database is locked") != std::string_view::npos ||
           error.find("database table is locked") != std::string_view::npos;
}

}  // namespace

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now) {
    if (!storage) return document.save_changes(last_saved_session, storage, std::move(snapshot));
    bool const waited_long = state.busy_since && now - *state.busy_since >= storage->options.busy_timeout;
    if (waited_long) {
        state.busy_since.reset();
        return document.save_changes(last_saved_session, storage, std::move(snapshot));
    }
    std::optional<Storage> quick = storage;
    quick->options.busy_timeout = std::min(quick->options.busy_timeout, FRAME_SAVE_BUSY_WAIT);
    auto saved = document.save_changes(last_saved_session, quick, std::move(snapshot));
    if (!saved && is_busy(saved.error())) {
        if (!state.busy_since) state.busy_since = now;
        // Not reported: the next frame tries again, and a lock that outlasts
        // the busy timeout is reported then.
        document.forget_reported_save_error();
        return {};
    }
    state.busy_since.reset();
    return saved;
}

}  // namespace document
