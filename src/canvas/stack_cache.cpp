/*
 * Turns a stored draw order into one that names each live placement and annotation once, and keeps
 * the result until its inputs change. The cache holds copies of the stored order and of both id
 * lists as its key; a call compares them with the current ones and either returns the kept
 * snapshot or rebuilds it and replaces the key. Moving or restyling an item leaves its id alone,
 * so it causes no rebuild.
 */
#include "canvas/stack_cache.h"

#include "canvas/document.h"

#include <algorithm>
#include <unordered_set>

namespace document {

namespace {

template <class T, class Id>
bool same_ids(std::vector<int64_t> const& ids, std::vector<T> const& items, Id id_of) {
    // The sizes must be compared first, since std::equal is given no end for items and would read
    // past it if ids were longer.
    return ids.size() == items.size() &&
           std::equal(ids.begin(), ids.end(), items.begin(), [&](int64_t id, T const& item) { return id == id_of(item); });
}

template <class T, class Id>
void copy_ids(std::vector<int64_t>& ids, std::vector<T> const& items, Id id_of) {
    ids.clear();
    ids.reserve(items.size());
    for (auto const& item : items) ids.push_back(id_of(item));
}

auto const placement_id = [](ImagePlacement const& p) { return p.id(); };
auto const annotation_id = [](Annotation const& a) { return a.id; };

}  // namespace

std::vector<StackEntry> build_stack_snapshot(std::span<StackEntry const> stored,
                                             std::vector<ImagePlacement> const& placements,
                                             std::vector<Annotation> const& annotations) {
    // Linear in the board's size: membership goes through hash sets, never a
    // scan of the result.
    std::unordered_set<int64_t> live_placements, live_annotations;
    live_placements.reserve(placements.size());
    live_annotations.reserve(annotations.size());
    for (auto const& p : placements) live_placements.insert(p.id());
    for (auto const& a : annotations) live_annotations.insert(a.id);

    // One set per kind, because a placement and an annotation may carry the same id.
    std::unordered_set<int64_t> placed, annotated;
    placed.reserve(placements.size());
    annotated.reserve(annotations.size());
    std::vector<StackEntry> result;
    result.reserve(placements.size() + annotations.size());
    auto take = [&](StackEntry const& entry) {
        bool const placement = entry.kind == StackItemKind::Placement;
        auto const& live = placement ? live_placements : live_annotations;
        auto& seen = placement ? placed : annotated;
        // An entry passes only if its item is live and its id is new to the set, so the first of
        // several repeats keeps its place.
        if (live.contains(entry.item_id) && seen.insert(entry.item_id).second) result.push_back(entry);
    };
    // Stored entries go first to keep their order; the later passes append only what is left.
    // Stored annotation 7, placement 1, placement 1, placement 9 with live placements 1, 2 and
    // annotation 7 gives annotation 7, placement 1, placement 2.
    for (auto const& entry : stored) take(entry);
    for (auto const& p : placements) take({ StackItemKind::Placement, p.id() });
    for (auto const& a : annotations) take({ StackItemKind::Annotation, a.id });
    return result;
}

std::vector<StackEntry> const& StackCache::snapshot(std::span<StackEntry const> stored,
                                                    std::vector<ImagePlacement> const& placements,
                                                    std::vector<Annotation> const& annotations) {
    bool const fresh = valid_ && std::ranges::equal(stored_, stored) &&
                       same_ids(placement_ids_, placements, placement_id) &&
                       same_ids(annotation_ids_, annotations, annotation_id);
    if (fresh) return snapshot_;
    snapshot_ = build_stack_snapshot(stored, placements, annotations);
    stored_.assign(stored.begin(), stored.end());
    copy_ids(placement_ids_, placements, placement_id);
    copy_ids(annotation_ids_, annotations, annotation_id);
    valid_ = true;
    // The reference is to the member, so a later call that rebuilds changes what the caller sees
    // through it.
    return snapshot_;
}

}  // namespace document
