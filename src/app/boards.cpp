// Switching, creating and deleting boards, and the reload that follows
// whenever another board becomes the open one.
#include "app/app.h"
#include "app/boards.h"

#include <fmt/format.h>

#include <set>

namespace app {

std::string next_board_name(std::span<BoardRecord const> boards) {
    std::set<std::string, std::less<>> taken;
    for (auto const& board : boards)
        if (!board.archived) taken.insert(board.name);
    for (std::size_t n = 2;; ++n) {
        std::string candidate = fmt::format("Board {}", n);
        if (!taken.contains(candidate)) return candidate;
    }
}

void App::persist_all() {
    // Before the board changes: waits for a busy database as long as it takes.
    if (auto saved = document::save_all_changes(canvas_document, frame_save, last_saved_session, storage,
                                                session_snapshot());
        !saved)
        report_failure(saved.error());
    if (auto saved = document::save_session_snapshot(last_saved_session, storage, session_snapshot()); !saved)
        report_failure(saved.error());
}

void App::reset_search_and_crop_history() {
    search_state.reset(canvas_document);
    crop_history.clear();
}

void App::restore_pending_placeholders() {
    auto const found = pending_imports.by_board.find(active_board_id);
    if (found == pending_imports.by_board.end()) return;
    for (auto const& pending : found->second)
        canvas_document.upsert_import_placeholder(int64_t(pending.key), pending.center_x, pending.center_y,
                                                  pending.width, pending.height, pending.label);
}

void App::reload_opened_board(int64_t board_id) {
    reset_search_and_crop_history();
    refused_board_edits = 0;
    canvas_document.clear();
    heap_return_due = true;
    // Shown even when it cannot be read: the board watch then finds it gone.
    show_board_id(board_id);
    if (storage) {
        if (auto viewport = storage->load_board_viewport(board_id)) apply_board_viewport(board_id, *viewport);
        else report_failure(viewport.error());
    }
    restore_pending_placeholders();
    load_active_board();
    refresh_board_summaries();
}

Result<std::optional<int64_t>> App::switch_board(int64_t id) {
    if (id == active_board_id) return std::optional<int64_t> {};
    persist_all();
    if (!storage) return fail("Storage unavailable");
    TRY(storage->set_active_board(id));
    reload_opened_board(id);
    return std::optional<int64_t> { active_board_id };
}

void App::leave_deleted_board() {
    if (!board_watch || !storage) return;
    auto const gone = board_watch->take_gone();
    if (!gone || *gone != active_board_id) return;
    // Whatever was edited since the delete is tried once more; the board's
    // rows take none of it, and the count says what is lost with it.
    persist_all();
    std::size_t const unsaved = canvas_document.pending_rows() + std::exchange(refused_board_edits, 0);
    reset_search_and_crop_history();
    canvas_document.clear();
    heap_return_due = true;
    // The failed save is over with the board: the next board's edits are
    // written at once, not after its retry delay.
    frame_save.retry.reset();
    if (!reload_active_viewport()) {
        // Nothing else to open yet: the watch asks again, and the next
        // try counts what was lost here.
        refused_board_edits = unsaved;
        board_watch->watch(active_board_id);
        return;
    }
    restore_pending_placeholders();
    load_active_board();
    refresh_board_summaries();
    std::string name = "Board";
    for (auto const& summary : board_summaries)
        if (summary.id == active_board_id) name = summary.name;
    std::string text = fmt::format("Board deleted in another window: opened {}", name);
    if (unsaved > 0) text += fmt::format("; {} board {} not saved", unsaved, unsaved == 1 ? "edit" : "edits");
    report_failure(std::move(text));
}

void App::report_unstored_edit(int64_t board_id, std::size_t rows, std::string text) {
    report_failure(std::move(text));
    if (rows == 0 || board_id != active_board_id || !storage) return;
    // Asked afresh: a write that failed for another reason on a live board
    // was said by its own line, and the leave line does not count it.
    if (storage->board_is_live(board_id).value_or(true)) return;
    refused_board_edits += rows;
    if (board_watch) board_watch->check_now();
}

void App::open_board(int64_t id) {
    if (auto switched = switch_board(id); !switched) report_failure(switched.error());
}

void App::create_board(bool open_sidebar) {
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    auto boards = storage->list_boards();
    if (!boards) {
        report_failure(boards.error());
        return;
    }
    std::string const name = next_board_name(*boards);
    auto created = storage->create_board(name);
    if (!created) {
        report_failure(created.error());
        return;
    }
    refresh_board_summaries();
    open_board(created->id);
    if (open_sidebar) sidebar_open = true;
    status = fmt::format("Created {}", name);
}

void App::rename_board(int64_t board_id, std::string_view name) {
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    if (auto renamed = storage->rename_board(board_id, name); !renamed) {
        report_unstored_edit(board_id, 1, renamed.error());
        return;
    }
    status = "Renamed board";
    refresh_board_summaries();
}

void App::request_board_delete(int64_t board_id) {
    refresh_board_summaries();
    std::string name = "Board";
    for (auto const& summary : board_summaries)
        if (summary.id == board_id) name = summary.name;
    pending_board_delete = PendingBoardDelete { std::move(name), board_id };
}

void App::confirm_board_delete() {
    if (!pending_board_delete) return;
    PendingBoardDelete const request = *std::exchange(pending_board_delete, std::nullopt);
    persist_all();
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    auto const opened = storage->delete_board(request.board_id, active_board_id);
    if (!opened) {
        report_failure(opened.error());
        return;
    }
    if (*opened != active_board_id) reload_opened_board(*opened);
    else refresh_board_summaries();
    status = fmt::format("Deleted {}", request.name);
}

void App::confirm_library_removal() {
    if (!pending_library_removal) return;
    std::vector<int64_t> const ids = *std::exchange(pending_library_removal, std::nullopt);
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    if (auto archived = storage->archive_assets(ids); !archived) {
        report_failure(archived.error());
        return;
    }
    canvas_document.remove_placements_of_assets(ids);
    refresh_board_summaries();
    status = fmt::format("Removed {} library {}", ids.size(), ids.size() == 1 ? "asset" : "assets");
}

}  // namespace app
