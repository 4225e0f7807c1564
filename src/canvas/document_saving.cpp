// The draw order actually used (the stored order cleaned of missing and
// repeated entries, completed with the items it lacks), restacking the
// selection, and writing queued edits and the session back to the library.
#include "canvas/document.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Puts ids whose write failed back in front of the queue, keeping it free of
// repeats, so the next save tries them again.
void requeue(std::vector<int64_t>& queue, std::vector<int64_t> const& failed) {
    std::vector<int64_t> merged = failed;
    for (int64_t id : queue) {
        if (std::find(merged.begin(), merged.end(), id) == merged.end()) merged.push_back(id);
    }
    queue = std::move(merged);
}

}  // namespace

std::vector<StackEntry> CanvasDocument::stack_snapshot() const {
    return stack_cache_.snapshot(stack_order, placements, annotations);
}

bool CanvasDocument::reorder_selection(bool to_back) {
    std::vector<StackEntry> selected;
    for (int64_t id : selected_placements) {
        if (find_placement(id)) selected.push_back({ StackItemKind::Placement, id });
    }
    for (int64_t id : selected_annotations) {
        if (find_annotation(id)) selected.push_back({ StackItemKind::Annotation, id });
    }
    if (selected.empty()) return false;

    std::unordered_set<int64_t> chosen_placements, chosen_annotations;
    for (auto const& entry : selected)
        (entry.kind == StackItemKind::Placement ? chosen_placements : chosen_annotations).insert(entry.item_id);
    std::vector<StackEntry> chosen;
    std::vector<StackEntry> others;
    for (auto const& entry : stack_snapshot()) {
        auto const& set = entry.kind == StackItemKind::Placement ? chosen_placements : chosen_annotations;
        (set.contains(entry.item_id) ? chosen : others).push_back(entry);
    }

    std::vector<StackEntry> order = to_back ? std::move(chosen) : std::move(others);
    std::vector<StackEntry> const& rest = to_back ? others : chosen;
    order.insert(order.end(), rest.begin(), rest.end());

    if (order == stack_order) return false;
    stack_order = std::move(order);
    stack_dirty = true;
    return true;
}

Result<void> CanvasDocument::save_changes(std::optional<SessionSnapshot>& last_saved_session,
                                          std::optional<Storage> const& storage, SessionSnapshot snapshot) {
    if (!storage) return {};

    std::vector<BoardItemRecord> placement_rows;
    for (int64_t id : std::exchange(dirty_placement_ids, {})) {
        if (ImagePlacement const* p = find_placement(id)) placement_rows.push_back(p->record.item);
    }
    std::vector<Annotation> annotation_rows;
    for (int64_t id : std::exchange(dirty_annotation_ids, {})) {
        if (Annotation const* a = find_annotation(id)) annotation_rows.push_back(*a);
    }
    std::optional<std::vector<StackEntry>> stack;
    if (stack_dirty) stack = stack_snapshot();
    stack_dirty = false;
    std::vector<int64_t> const archived = std::exchange(archived_annotation_ids, {});

    std::optional<std::string> failure;
    auto note = [&](Result<void> const& written) {
        if (!written) failure = written.error();
        return written.has_value();
    };

    // Every write runs whatever happened to the ones before it. What failed
    // stays queued: the next save tries it again, with the state of that
    // moment, so a busy database loses no edit.
    if (!archived.empty()) {
        if (note(storage->archive_annotations(archived))) failed_writes_.archived_annotations.clear();
        else {
            requeue(archived_annotation_ids, archived);
            failed_writes_.archived_annotations = archived;
        }
    }

    std::vector<int64_t> failed_placements;
    for (auto const& row : placement_rows) {
        if (note(storage->update_board_item(row))) failed_writes_.placements.erase(row.id);
        else {
            failed_placements.push_back(row.id);
            failed_writes_.placements.insert_or_assign(row.id, row);
        }
    }
    requeue(dirty_placement_ids, failed_placements);

    std::vector<int64_t> failed_annotations;
    for (auto const& row : annotation_rows) {
        if (note(storage->update_annotation(row))) failed_writes_.annotations.erase(row.id);
        else {
            failed_annotations.push_back(row.id);
            failed_writes_.annotations.insert_or_assign(row.id, row);
        }
    }
    requeue(dirty_annotation_ids, failed_annotations);

    if (stack) {
        if (note(storage->save_active_board_stack(*stack))) failed_writes_.stack.reset();
        else {
            stack_dirty = true;
            failed_writes_.stack = std::move(*stack);
        }
    }

    if (!(last_saved_session && *last_saved_session == snapshot))
        note(document::save_session_snapshot(last_saved_session, storage, std::move(snapshot)));

    if (failure) return fail(*failure);
    return {};
}

bool CanvasDocument::has_edits_since_failed_save() const {
    FailedWrites const& failed = failed_writes_;
    for (int64_t id : dirty_placement_ids) {
        ImagePlacement const* p = find_placement(id);
        if (!p) continue;
        auto const tried = failed.placements.find(id);
        if (tried == failed.placements.end() || tried->second != p->record.item) return true;
    }
    for (int64_t id : dirty_annotation_ids) {
        Annotation const* a = find_annotation(id);
        if (!a) continue;
        auto const tried = failed.annotations.find(id);
        if (tried == failed.annotations.end() || tried->second != *a) return true;
    }
    for (int64_t id : archived_annotation_ids)
        if (std::find(failed.archived_annotations.begin(), failed.archived_annotations.end(), id)
            == failed.archived_annotations.end())
            return true;
    return stack_dirty && (!failed.stack || *failed.stack != stack_snapshot());
}

namespace document {

Result<void> save_session_snapshot(std::optional<SessionSnapshot>& last_saved_session,
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot) {
    if (!storage) return {};
    TRY(storage->save_user_session(snapshot));
    last_saved_session = std::move(snapshot);
    return {};
}

}  // namespace document
