// The document model: emptying it between boards and finding items by id.
#include "canvas/document.h"

#include <algorithm>
#include <unordered_set>

void CanvasDocument::clear() {
    placements.clear();
    settled_placements_ = 0;
    unstacked_placements_.clear();
    forget_placement_index();
    annotations.clear();

    stack_order.clear();
    selected_placements.clear();
    selected_annotations.clear();
    dirty_placement_ids.clear();
    dirty_annotation_ids.clear();
    archived_annotation_ids.clear();
    stack_dirty = false;
    failed_writes_ = {};

    search_focus_id.reset();
    editing_textbox_id.reset();
    crop_drag.reset();
    search_highlight_ids.clear();
    pending_crop_ids.clear();
    import_placeholders.clear();
    drop_preview.clear();
    drop_preview_more = 0;
    new_item_preview.clear();
    image_move.reset();
    annotation_move.reset();
    crop_request.reset();
    new_annotation.reset();
    group_preview.reset();
    drag = {};
    transform_drag = {};
    marquee.reset();
    context_menu_request.reset();
    draft = {};
    focus_editor = false;

    text_layouts.clear();
    requested_tiers.clear();
    release_unused_preview_pixels();
}

void CanvasDocument::release_unused_preview_pixels() {
    std::unordered_set<int64_t> needed;
    for (auto const& placement : placements) needed.insert(placement.record.asset.id);
    for (auto const& [item_id, original] : crop_originals) needed.insert(original.placement.record.asset.id);
    std::erase_if(preview_pixels, [&](auto const& entry) { return !needed.contains(entry.first); });
}

void CanvasDocument::sort_placements() {
    settle_placement_order();
    forget_placement_index();
    std::stable_sort(placements.begin(), placements.end(), [](ImagePlacement const& a, ImagePlacement const& b) {
        return a.record.item.z_index < b.record.item.z_index;
    });
}

void CanvasDocument::forget_placement_index() const {
    placement_index_.reset(0);
    indexed_data_ = nullptr;
}

ImagePlacement const* CanvasDocument::indexed_placement(int64_t id) const {
    auto const search = [&] {
        auto it = std::find_if(placements.begin(), placements.end(), [id](auto const& p) { return p.id() == id; });
        return it == placements.end() ? nullptr : &*it;
    };
    // Outside a preview batch edits move placements around: a search costs
    // less than keeping the index.
    if (!batching_previews_) return search();
    // The index is trusted only while the list is the one it was built for:
    // same storage, same length. A hit is checked as well, so an edit that
    // forgot to drop the index costs a rebuild, never a wrong answer.
    bool const current = indexed_data_ == placements.data() && placement_index_.size() == placements.size();
    if (current) {
        auto const at = placement_index_.find(id);
        if (!at) return nullptr;
        if (*at < placements.size() && placements[*at].id() == id) return &placements[*at];
    }
    placement_index_.reset(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        if (!placement_index_.insert(placements[i].id(), i)) {
            // Two placements of one id: the list is searched, and the index
            // is not kept.
            forget_placement_index();
            return search();
        }
    }
    indexed_data_ = placements.data();
    auto const at = placement_index_.find(id);
    return at ? &placements[*at] : nullptr;
}

ImagePlacement* CanvasDocument::find_placement(int64_t id) {
    return const_cast<ImagePlacement*>(indexed_placement(id));
}

ImagePlacement const* CanvasDocument::find_placement(int64_t id) const { return indexed_placement(id); }

Annotation* CanvasDocument::find_annotation(int64_t id) {
    auto it = std::find_if(annotations.begin(), annotations.end(), [id](auto const& a) { return a.id == id; });
    return it == annotations.end() ? nullptr : &*it;
}

Annotation const* CanvasDocument::find_annotation(int64_t id) const {
    auto it = std::find_if(annotations.begin(), annotations.end(), [id](auto const& a) { return a.id == id; });
    return it == annotations.end() ? nullptr : &*it;
}
