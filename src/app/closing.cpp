// The window's close: the drops it accepted become imports, the imports
// and crops it showed are waited for within the close's bound, and what the
// bound leaves unstored is named.
#include "app/app.h"

#include <algorithm>
#include <cstdio>

namespace app {

namespace {

// How often the wait for local work looks at its results and at new close
// requests: well inside the second that a second request may take.
constexpr std::chrono::milliseconds CLOSE_POLL { 50 };

constexpr std::string_view SECOND_CLOSE_REASON = "the close was ended by a second close request";

}  // namespace

void App::note_unstored_work() {
    if (close_watch) close_watch->note_unstored(unstored_work());
}

void App::take_drops_accepted_before_close() {
    // From the first moment of the close, what an end would leave unstored.
    note_unstored_work();
    if (drop_gate) drop_gate->close();
    DropBacklog::Drop drop;
    drop.paths = jobs::take_dropped_paths();
    (void)jobs::take_dropped_urls();
    if (!import_workers || !last_canvas_rects) return;
    ScreenRect const& rect = last_canvas_rects->first;
    ContentRect const canvas { ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y) };
    if (!drop.paths.empty()) add_to_drop_backlog(std::move(drop), canvas);
    if (!drop_backlog) return;
    for (auto& waiting : drop_backlog->drops) waiting.urls.clear();
    auto const until = (close_watch ? close_watch->deadline() : std::chrono::steady_clock::now() + CLOSE_BOUND) -
                       CLOSE_SAVE_SHARE;
    while (drop_backlog && std::chrono::steady_clock::now() < until) place_dropped_items(canvas, until);
    note_unstored_work();
}

void App::wait_for_local_work() {
    if (!import_workers) return;
    auto const give_up_at = (close_watch ? close_watch->deadline() : std::chrono::steady_clock::now() + CLOSE_BOUND) -
                            CLOSE_SAVE_SHARE;
    for (;;) {
        note_unstored_work();
        if (import_workers->wait_for_local_work(CLOSE_POLL)) return;
        if (close_requested_again && close_requested_again() && close_watch) close_watch->end_now(SECOND_CLOSE_REASON);
        // A crop's rows are written only when its answer is applied.
        if (texture_maker) drain_import_results(*texture_maker, {}, UINT64_MAX, Settle::AtNextFrame);
        if (std::chrono::steady_clock::now() >= give_up_at) return;
    }
}

UnstoredWork App::unstored_work() const {
    UnstoredWork work;
    if (import_workers) {
        LocalWorkLeft const left = import_workers->local_work_left();
        work.imports = left.imports;
        work.crops = left.crops;
    }
    if (drop_backlog)
        for (auto const& drop : drop_backlog->drops) {
            std::size_t const files = drop.toolkit_items.size() + drop.paths.size();
            work.dropped_files += files - std::min(drop.taken, files);
        }
    work.edits = canvas_document.pending_rows();
    return work;
}

void App::report_unstored_work() {
    UnstoredWork work = unstored_work();
    // The saves name their own failures.
    work.edits = 0;
    if (close_watch) {
        close_left_work_unstored = close_watch->tell_unstored(work, close_bound_reason());
        return;
    }
    for (auto const& line : unstored_lines(work, close_bound_reason())) {
        std::fprintf(stderr, "%s\n", line.c_str());
        close_left_work_unstored = true;
    }
}

}  // namespace app
