// The window's close: the drops it accepted become imports, the imports
// and crops it showed are waited for within the close's bound, and what the
// bound leaves unstored is named.
#include "app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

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
    // A closing program starts no download: its addresses are named instead.
    std::ranges::move(jobs::take_dropped_urls(), std::back_inserter(close_unfetched_addresses));
    if (!import_workers || !last_canvas_rects) return;
    ScreenRect const& rect = last_canvas_rects->first;
    ContentRect const canvas { ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y) };
    if (!drop.paths.empty()) add_to_drop_backlog(std::move(drop), canvas);
    if (!drop_backlog) return;
    for (auto& waiting : drop_backlog->drops) {
        std::size_t const before = waiting.toolkit_items.size() + waiting.paths.size();
        std::size_t const first = std::min(std::max(waiting.taken, before) - before, waiting.urls.size());
        std::move(waiting.urls.begin() + std::ptrdiff_t(first), waiting.urls.end(),
                  std::back_inserter(close_unfetched_addresses));
        waiting.urls.clear();
    }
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
    UnfinishedImports const unfinished = import_workers ? import_workers->unfinished() : imports_left_at_stop;
    auto named = [](NamedWork& kind, std::vector<std::string> const& certain, std::vector<std::string> const& running) {
        kind.names.insert(kind.names.end(), certain.begin(), certain.end());
        kind.names.insert(kind.names.end(), running.begin(), running.end());
        kind.at_most = kind.at_most || !running.empty();
    };
    named(work.imports, unfinished.imports, unfinished.running_imports);
    named(work.addresses, close_unfetched_addresses, {});
    named(work.addresses, unfinished.addresses, unfinished.running_addresses);
    // A crop is stored when its answer is applied, which only the window
    // does: while the workers run, one may still be.
    for (int64_t const id : canvas_document.pending_crop_ids) {
        auto const record = canvas_document.placement_record(id);
        work.crops.names.push_back(record ? record->asset.filename : fmt::format("board item {}", id));
    }
    work.crops.at_most = import_workers && !work.crops.names.empty();
    if (drop_backlog)
        for (auto const& drop : drop_backlog->drops) {
            std::size_t const files = drop.toolkit_items.size() + drop.paths.size();
            for (std::size_t i = drop.taken; i < files; ++i) {
                if (i >= drop.toolkit_items.size()) {
                    work.dropped_files.names.push_back(drop.paths[i - drop.toolkit_items.size()].string());
                    continue;
                }
                auto const& item = drop.toolkit_items[i];
                if (auto const* path = std::get_if<std::filesystem::path>(&item))
                    work.dropped_files.names.push_back(path->string());
                else work.addresses.names.push_back(std::get<std::string>(item));
            }
        }
    work.edits = canvas_document.pending_rows();
    return work;
}

void App::report_unstored_work() {
    UnstoredWork work = unstored_work();
    // The saves named their own failures; the edits still count as unstored.
    bool const edits_left = work.edits > 0;
    work.edits = 0;
    bool told = false;
    if (close_watch) {
        told = close_watch->tell_unstored(work, close_bound_reason());
    } else {
        for (auto const& line : unstored_lines(work, close_bound_reason())) {
            std::fprintf(stderr, "%s\n", line.c_str());
            told = true;
        }
    }
    close_left_work_unstored = close_left_work_unstored || told || edits_left;
}

}  // namespace app
