// The document model: emptying it between boards and finding items by id.
#include "canvas/document.h"

#include <algorithm>

void CanvasDocument::clear() {
    placements.clear();
    annotations.clear();

    stack_order.clear();
    selected_placements.clear();
    selected_annotations.clear();
    dirty_placement_ids.clear();
    dirty_annotation_ids.clear();
    archived_annotation_ids.clear();
    stack_dirty = false;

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
}

void CanvasDocument::sort_placements() {
    std::stable_sort(placements.begin(), placements.end(), [](ImagePlacement const& a, ImagePlacement const& b) {
        return a.record.item.z_index < b.record.item.z_index;
    });
}

ImagePlacement* CanvasDocument::find_placement(int64_t id) {
    auto it = std::find_if(placements.begin(), placements.end(), [id](auto const& p) { return p.id() == id; });
    return it == placements.end() ? nullptr : &*it;
}

ImagePlacement const* CanvasDocument::find_placement(int64_t id) const {
    auto it = std::find_if(placements.begin(), placements.end(), [id](auto const& p) { return p.id() == id; });
    return it == placements.end() ? nullptr : &*it;
}

Annotation* CanvasDocument::find_annotation(int64_t id) {
    auto it = std::find_if(annotations.begin(), annotations.end(), [id](auto const& a) { return a.id == id; });
    return it == annotations.end() ? nullptr : &*it;
}

Annotation const* CanvasDocument::find_annotation(int64_t id) const {
    auto it = std::find_if(annotations.begin(), annotations.end(), [id](auto const& a) { return a.id == id; });
    return it == annotations.end() ? nullptr : &*it;
}
