#include "canvas/frame_save.h"

#include <algorithm>
#include <string_view>

namespace document {

namespace {

using std::chrono::milliseconds;

bool is_busy(std::string_view error) {
    return error.find("database is locked") != std::string_view::npos ||
           error.find("database table is locked") != std::string_view::npos;
}

void ask_frame_after(FrameSaveState const& state, milliseconds delay) {
    if (state.ask_frame_after) state.ask_frame_after(std::max(delay, milliseconds(0)));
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

// Hands the queued edits to a thread that writes them in one transaction
// and asks for the frame that takes its answer.
void start_background_save(CanvasDocument& document, FrameSaveState& state, Storage const& storage) {
    auto changes = std::make_shared<BoardChanges const>(document.take_changes());
    auto write = [storage, changes, ask = state.ask_frame_after] {
        UnsavedChanges unsaved = storage.save_board_changes(*changes);
        if (ask) ask(milliseconds(0));
        return unsaved;
    };
    state.in_flight = FrameSaveState::InFlight { changes, std::async(std::launch::async, std::move(write)) };
}

enum class Wait { No, Yes };

// The answer of the change set in flight, queueing again what it could not
// store; none while it is still being written and `wait` is No.
std::optional<Result<void>> take_background_answer(CanvasDocument& document, FrameSaveState& state, Wait wait) {
    auto& in_flight = *state.in_flight;
    if (wait == Wait::No && in_flight.unsaved.wait_for(milliseconds(0)) != std::future_status::ready)
        return std::nullopt;
    UnsavedChanges const unsaved = in_flight.unsaved.get();
    document.requeue_unsaved(*in_flight.changes, unsaved);
    state.in_flight.reset();
    if (unsaved.failure) return Result<void>(fail(*unsaved.failure));
    return Result<void> {};
}

// Keeps a failed save for its retry and answers it when it is news.
Result<void> note_failure(FrameSaveState& state, Result<void> saved, std::chrono::steady_clock::time_point now,
                          bool news, bool due) {
    std::string const& failure = saved.error();
    bool const reported = news || !state.retry || state.retry->failure != failure;
    auto const delay = !state.retry ? FIRST_RETRY_DELAY
                       : due        ? std::min(state.retry->delay * 2, LONGEST_RETRY_DELAY)
                                    : state.retry->delay;
    state.retry = FrameSaveState::Retry { now, delay, failure };
    ask_frame_after(state, delay);
    if (reported) return saved;
    return {};
}

}  // namespace

Result<void> save_changes_in_frame(CanvasDocument& document, FrameSaveState& state,
                                   std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   std::chrono::steady_clock::time_point now) {
    if (!storage) return document.save_changes(last_saved_session, storage, std::move(snapshot));

    if (state.in_flight) {
        auto answer = take_background_answer(document, state, Wait::No);
        // Its thread asks for a frame once it is done.
        if (!answer) return {};
        if (!*answer) return note_failure(state, *std::move(answer), now, true, true);
        state.retry.reset();
    }

    // While a failure lasts: the queued writes wait for their retry, an edit
    // made meanwhile only for the first delay.
    bool news = true;
    bool due = true;
    if (auto const& retry = state.retry) {
        auto const since = now - retry->last_try;
        bool const edited = document.has_edits_since_failed_save();
        due = since >= retry->delay;
        news = since >= FIRST_RETRY_DELAY && edited;
        if (!due && !news) {
            auto const wait = edited ? std::min(retry->delay, FIRST_RETRY_DELAY) : retry->delay;
            ask_frame_after(state, std::chrono::ceil<milliseconds>(wait - since));
            return {};
        }
    }

    if (document.pending_rows() >= BACKGROUND_SAVE_ROWS) {
        start_background_save(document, state, *storage);
        return {};
    }

    auto saved = save_unless_busy(document, state, last_saved_session, *storage, std::move(snapshot), now);
    // A busy database is not reported: a later frame tries again, and a
    // lock that outlasts the busy timeout is reported then.
    if (!saved) {
        ask_frame_after(state, BUSY_RETRY_DELAY);
        return {};
    }
    if (*saved) {
        state.retry.reset();
        return {};
    }
    return note_failure(state, *std::move(saved), now, news, due);
}

Result<void> save_all_changes(CanvasDocument& document, FrameSaveState& state,
                              std::optional<SessionSnapshot>& last_saved_session,
                              std::optional<Storage> const& storage, SessionSnapshot snapshot) {
    // What the thread could not store is queued again and tried below.
    if (state.in_flight) (void)take_background_answer(document, state, Wait::Yes);
    auto saved = document.save_changes(last_saved_session, storage, std::move(snapshot));
    if (saved) {
        state.retry.reset();
        state.busy_since.reset();
    }
    return saved;
}

}  // namespace document
