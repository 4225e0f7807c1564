#include "canvas/frame_save.h"

#include <algorithm>
#include <string_view>

namespace document {

namespace {

bool is_busy(std::string_view error) {
    return error.find("database is locked") != std::string_view::npos ||
           error.find("database table is locked") != std::string_view::npos;
}

// The save itself, waiting for a busy database only once the lock has
// lasted the library's busy timeout; none when the database was busy.
std::optional<Result<void>> save_unless_busy(CanvasDocument& document, FrameSaveState& state,
                                             std::optional<SessionSnapshot>& last_saved_session,
                                             Storage const& storage, SessionSnapshot snapshot,
                                             std::chrono::steady_clock::time_point now) {
    bool const waited_long = state.busy_since && now - *state.busy_since >= storage.options.busy_timeout;
    std::optional<Storage> quick = storage;
    if (!waited_long) quick->options.busy_timeout = std::min(quick->options.busy_timeout, FRAME_SAVE_BUSY_WAIT);
    auto saved = document.save_changes(last_saved_session, quick, std::move(snapshot));
    if (!saved && !waited_long && is_busy(saved.error())) {
        if (!state.busy_since) state.busy_since = now;
        return std::nullopt;
    }
    state.busy_since.reset();
    return saved;
}

}  // namespace

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now) {
    if (!storage) return document.save_changes(last_saved_session, storage, std::move(snapshot));

    // While a failure lasts: the queued writes wait for their retry, an edit
    // made meanwhile only for the first delay.
    bool news = true;
    bool due = true;
    if (auto const& retry = state.retry) {
        auto const since = now - retry->last_try;
        due = since >= retry->delay;
        news = since >= FIRST_RETRY_DELAY && document.has_edits_since_failed_save();
        if (!due && !news) return {};
    }

    auto saved = save_unless_busy(document, state, last_saved_session, *storage, std::move(snapshot), now);
    // A busy database is not reported: the next frame tries again, and a
    // lock that outlasts the busy timeout is reported then.
    if (!saved) return {};
    if (*saved) {
        state.retry.reset();
        return {};
    }
    std::string const& failure = saved->error();
    bool const reported = news || !state.retry || state.retry->failure != failure;
    auto const delay = !state.retry ? FIRST_RETRY_DELAY
                       : due        ? std::min(state.retry->delay * 2, LONGEST_RETRY_DELAY)
                                    : state.retry->delay;
    state.retry = FrameSaveState::Retry { now, delay, failure };
    if (reported) return *std::move(saved);
    return {};
}

}  // namespace document
