// The App's commands on the canvas selection: duplicate, delete, restack,
// arrange and the two area commands, and the shortcut keys that run them.
#include "app/app.h"
#include "app/selection_texts.h"

#include "canvas/board_edit.h"

#include <fmt/format.h>

#include <cmath>

namespace app {

namespace {

// The area new images are scaled to by default, in square board units.
constexpr float DEFAULT_AVERAGE_AREA = 90000.0f;

ScreenRect screen_rect(ContentRect const& rect) { return { rect.min.x, rect.min.y, rect.max.x, rect.max.y }; }

}  // namespace

std::string image_count_text(std::size_t count) { return fmt::format("{} {}", count, count == 1 ? "image" : "images"); }

// Column leaves the switch and shares the last return, so a text comes back for every mode value.
std::string arrange_status(ArrangeMode mode, std::size_t count) {
    switch (mode) {
    case ArrangeMode::Compact: return fmt::format("Compacted {}", image_count_text(count));
    case ArrangeMode::Row: return fmt::format("Arranged {} in a row", image_count_text(count));
    case ArrangeMode::Column: break;
    }
    return fmt::format("Arranged {} in a column", image_count_text(count));
}

SelectionCounts App::selection_counts() const {
    return { canvas_document.selected_placements.size(), canvas_document.selected_annotations.size() };
}

void App::duplicate_selection() {
    // Counted before the command runs, because duplicating may change the selection; the counts
    // serve only the failure report.
    SelectionCounts const selected = selection_counts();
    BoardEditContext context = board_edit_context();
    auto duplicated = context.duplicate_selection();
    // The result has two layers: an empty outer value means there was nothing to duplicate and
    // leaves the status alone, while the inner one holds either an error or the outcome.
    if (!duplicated) return;
    if (!*duplicated) {
        report_unstored_edit(active_board_id, selected.placements + selected.annotations, duplicated->error());
        return;
    }
    status = (*duplicated)->text;
    if ((*duplicated)->reload_board) load_active_board();
}

// Three outcomes: an error is reported, a text becomes the status, and a success without a text
// leaves the old status standing.
void App::delete_selection(ContentRect const&) {
    BoardEditContext context = board_edit_context();
    auto deleted = context.delete_selection_from_board();
    if (!deleted) report_failure(deleted.error());
    else if (*deleted) status = **deleted;
}

// Both directions share the error handling here; a successful move writes no status.
void App::move_selection(bool to_back) {
    BoardEditContext context = board_edit_context();
    auto moved = to_back ? context.move_selection_to_back() : context.move_selection_to_front();
    if (!moved) report_failure(moved.error());
}

void App::move_selection_to_front() { move_selection(false); }
void App::move_selection_to_back() { move_selection(true); }

// Row and Column arrange at once and report their count. Compact may instead hand its plan to the
// background, in which case the final status comes from take_arrange_result.
void App::arrange_selection(ArrangeMode mode, float gap) {
    // A newer arrange replaces one still running; the old result is dropped.
    background_arrange.reset();
    std::size_t count = 0;
    switch (mode) {
    case ArrangeMode::Compact:
        // From this many placements on, packing leaves the calling thread. If no plan can be made,
        // control falls through to the direct arrange below.
        if (canvas_document.selected_placements.size() >= ARRANGE_OFF_THREAD_FROM) {
            if (auto plan = canvas_document.plan_compact_arrange(gap)) {
                // The board id and the document go in with the plan, so that take_arrange_result
                // can later ask whether the result still applies to what is open.
                background_arrange.emplace(std::move(*plan), active_board_id, canvas_document);
                status = fmt::format("Arranging {}...", image_count_text(background_arrange->count()));
                return;
            }
        }
        count = canvas_document.arrange_compact(gap);
        break;
    case ArrangeMode::Row: count = canvas_document.arrange_row(gap); break;
    case ArrangeMode::Column: count = canvas_document.arrange_column(gap); break;
    }
    status = arrange_status(mode, count);
}

// To be polled while an arrange may be pending: true means it is still running, false that none is
// left. A finished result is applied only if it still fits the active board and document,
// otherwise the drop is reported; either way it is cleared, so it is handled once.
bool App::take_arrange_result() {
    if (!background_arrange) return false;
    if (!background_arrange->finished()) return true;
    if (background_arrange->still_applies(active_board_id, canvas_document))
        status = arrange_status(ArrangeMode::Compact, background_arrange->apply(canvas_document));
    else
        report_failure(ARRANGE_DROPPED);
    background_arrange.reset();
    return false;
}

void App::average_selection_area() {
    auto const rects = document::selected_placement_rects(canvas_document);
    // Besides showing the hint, this return keeps the division below from having a zero count.
    if (rects.empty()) {
        status = SELECT_TWO_TO_AVERAGE;
        return;
    }
    float sum = 0.0f;
    for (auto const& rect : rects) {
        // std::max with NaN as its first argument returns NaN, and one such side would spoil the
        // whole sum, so NaN is tested separately. Negative sides count as 0 too.
        float const w = std::isnan(rect.width) ? 0.0f : std::max(rect.width, 0.0f);
        float const h = std::isnan(rect.height) ? 0.0f : std::max(rect.height, 0.0f);
        sum += w * h;
    }
    // Rectangles of 300 by 200 and 100 by 200 sum to 80000, so each is set to aim for 40000. A
    // rectangle counted as zero area still counts in the divisor and lowers the average.
    std::size_t const changed = canvas_document.set_selection_average_area(sum / float(rects.size()));
    status = fmt::format("Averaged area across {}", image_count_text(changed));
}

// Needs no minimum selection, unlike averaging, since the target is fixed: 90000 is a 300 by 300
// square or a 600 by 150 strip.
void App::apply_default_average_area() {
    std::size_t const changed = canvas_document.set_selection_average_area(DEFAULT_AVERAGE_AREA);
    status = fmt::format("Applied default average area to {}", image_count_text(changed));
}

void App::run_shortcut(ShortcutAction action, ContentRect const& content, ContentRect const& visible) {
    switch (action.kind) {
    case ShortcutActionKind::DeleteSelection: delete_selection(content); break;
    case ShortcutActionKind::DuplicateSelection: duplicate_selection(); break;
    case ShortcutActionKind::MoveSelectionToFront: move_selection_to_front(); break;
    case ShortcutActionKind::MoveSelectionToBack: move_selection_to_back(); break;
    case ShortcutActionKind::ToggleSidebar: sidebar_open = !sidebar_open; break;
    // The one action here whose status depends on success: when focus_selection returns false, the
    // old text stays.
    case ShortcutActionKind::FocusSelection:
        if (canvas_document.focus_selection(screen_rect(content), screen_rect(visible))) status = "Focused selection";
        break;
    case ShortcutActionKind::Arrange: arrange_selection(action.mode, workspace_settings.import_gap); break;
    case ShortcutActionKind::ApplyDefaultAverageArea: apply_default_average_area(); break;
    case ShortcutActionKind::AverageSelectionArea: average_selection_area(); break;
    }
}

// Command+N wins over the digits and ends the handling for this call. A digit opens the board at
// that index in the summaries, loaded afresh on each press so that the order is current; an index
// past the end does nothing.
void App::take_board_keys(ShortcutKeys const& keys) {
    if (keys.command && keys.was_pressed(hobrel::Key::N)) {
        create_board(false);
        return;
    }
    auto const index = board_digit(keys);
    if (!index || !storage) return;
    auto summaries = storage->load_board_summaries();
    if (!summaries) {
        report_failure(summaries.error());
        return;
    }
    if (*index < summaries->size()) open_board((*summaries)[*index].id);
}

void App::take_selection_keys(ShortcutKeys const& keys, ContentRect const& content, ContentRect const& visible) {
    // Select all returns before the scan, so no other shortcut runs from the same key state.
    if (keys.command && keys.was_pressed(hobrel::Key::A)) {
        canvas_document.select_all();
        return;
    }
    ShortcutScan const scan = scan_shortcuts(keys, selection_counts());
    // The hint and the action are tested separately; an action that runs afterwards may overwrite
    // the hint in the status.
    if (scan.average_needs_two) status = SELECT_TWO_TO_AVERAGE;
    if (scan.run) run_shortcut(*scan.run, content, visible);
}

}  // namespace app
