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
    if (failed.empty()) return;
    std::vector<int64_t> merged;
    std::unordered_set<int64_t> taken;
    std::vector<int64_t> const& queued = queue;
    for (auto const* ids : { &failed, &queued })
        for (int64_t id : *ids)
            if (taken.insert(id).second) merged.push_back(id);
    queue = std::move(merged);
}

// The placements by id through one index: a group move queues thousands of
// ids, and a search of the list for each would cost the frame the square of
// the board. Of two placements with one id the first is found, as by a search.
class PlacementsById {
public:
    explicit PlacementsById(std::vector<ImagePlacement> const& placements) : placements_(placements) {
        positions_.reset(placements.size());
        for (std::size_t i = 0; i < placements.size(); ++i) positions_.insert(placements[i].id(), i);
    }
    ImagePlacement const* find(int64_t id) const {
        auto const at = positions_.find(id);
        return at ? &placements_[*at] : nullptr;
    }

private:
    std::vector<ImagePlacement> const& placements_;
    canvas::IdPositions positions_;
};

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

BoardChanges CanvasDocument::take_changes() {
    BoardChanges changes;
    changes.board_id = board_id;
    changes.archived_annotations = std::exchange(archived_annotation_ids, {});
    PlacementsById const by_id(placements);
    for (int64_t id : std::exchange(dirty_placement_ids, {})) {
        if (ImagePlacement const* p = by_id.find(id)) changes.placements.push_back(p->record.item);
    }
    for (int64_t id : std::exchange(dirty_annotation_ids, {})) {
        if (Annotation const* a = find_annotation(id)) changes.annotations.push_back(*a);
    }
    if (stack_dirty) changes.stack = stack_snapshot();
    stack_dirty = false;
    return changes;
}

void CanvasDocument::requeue_unsaved(BoardChanges const& changes, UnsavedChanges const& unsaved) {
    // What failed is queued again and tried by the next save with the state
    // of that moment, so a busy database loses no edit.
    if (!changes.archived_annotations.empty()) {
        if (unsaved.archived_annotations) {
            requeue(archived_annotation_ids, changes.archived_annotations);
            failed_writes_.archived_annotations = changes.archived_annotations;
        } else {
            failed_writes_.archived_annotations.clear();
        }
    }

    // A set written off the frame may have been overtaken by a later save
    // of the same rows: what changed since it was taken is queued again, so
    // that the last write holds the document's state.
    std::vector<int64_t> again;
    PlacementsById const by_id(placements);
    std::unordered_set<int64_t> const failed_placements(unsaved.placements.begin(), unsaved.placements.end());
    for (auto const& row : changes.placements) {
        if (failed_placements.contains(row.id)) {
            failed_writes_.placements.insert_or_assign(row.id, row);
            continue;
        }
        failed_writes_.placements.erase(row.id);
        if (ImagePlacement const* p = by_id.find(row.id); p && p->record.item != row) again.push_back(row.id);
    }
    again.insert(again.begin(), unsaved.placements.begin(), unsaved.placements.end());
    requeue(dirty_placement_ids, again);

    again.clear();
    std::unordered_set<int64_t> const failed_annotations(unsaved.annotations.begin(), unsaved.annotations.end());
    for (auto const& row : changes.annotations) {
        if (failed_annotations.contains(row.id)) {
            failed_writes_.annotations.insert_or_assign(row.id, row);
            continue;
        }
        failed_writes_.annotations.erase(row.id);
        if (Annotation const* a = find_annotation(row.id); a && *a != row) again.push_back(row.id);
    }
    again.insert(again.begin(), unsaved.annotations.begin(), unsaved.annotations.end());
    requeue(dirty_annotation_ids, again);

    if (changes.stack) {
        if (unsaved.stack) {
            stack_dirty = true;
            failed_writes_.stack = *changes.stack;
        } else {
            failed_writes_.stack.reset();
            if (stack_snapshot() != *changes.stack) stack_dirty = true;
        }
    }
}

std::size_t CanvasDocument::pending_rows() const {
    return archived_annotation_ids.size() + dirty_placement_ids.size() + dirty_annotation_ids.size()
           + (stack_dirty ? placements.size() + annotations.size() : 0);
}

Result<void> CanvasDocument::save_changes(std::optional<SessionSnapshot>& last_saved_session,
                                          std::optional<Storage> const& storage, SessionSnapshot snapshot) {
    if (!storage) return {};

    std::optional<std::string> failure;
    BoardChanges const changes = take_changes();
    bool const any = !changes.archived_annotations.empty() || !changes.placements.empty()
                     || !changes.annotations.empty() || changes.stack;
    if (any) {
        UnsavedChanges const unsaved = storage->save_board_changes(changes);
        requeue_unsaved(changes, unsaved);
        failure = unsaved.failure;
    }

    if (!(last_saved_session && *last_saved_session == snapshot)) {
        if (auto saved = document::save_session_snapshot(last_saved_session, storage, std::move(snapshot)); !saved)
            failure = saved.error();
    }

    if (failure) return fail(*failure);
    return {};
}

bool CanvasDocument::has_edits_since_failed_save() const {
    FailedWrites const& failed = failed_writes_;
    PlacementsById const by_id(placements);
    for (int64_t id : dirty_placement_ids) {
        ImagePlacement const* p = by_id.find(id);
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
                                   std::optional<Storage> const& storage, SessionSnapshot snapshot,
                                   SessionFields always) {
    if (!storage) return {};
    SessionFields const fields
        = (last_saved_session ? changed_session_fields(*last_saved_session, snapshot) : SessionFields::all()) | always;
    if (fields.any()) TRY(storage->save_user_session(snapshot, fields));
    last_saved_session = std::move(snapshot);
    return {};
}

}  // namespace document
