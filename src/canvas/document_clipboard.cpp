// Copying the selection of the open board as a board clipboard payload.

#include "canvas/clipboard_payload.h"
#include "canvas/document.h"

// Gathers the selected placements and annotations as plain values, all or nothing, and serializes
// them with a count of what was copied. The builder walks both selection lists in order, looks
// each id up, and returns nullopt when the selection has no bounds, an id no longer resolves, or
// nothing was collected. The serializing method passes that nullopt on, so an absent result means
// there was nothing to copy, not that an error occurred.
std::optional<ClipboardBoardSelection> CanvasDocument::build_clipboard_selection() const {
    auto const bounds = selection_bounds();
    if (!bounds) return std::nullopt;

    ClipboardBoardSelection payload;
    std::vector<int64_t> placement_ids;
    for (int64_t id : selected_placements) {
        auto record = placement_record(id);
        // A selection that names a vanished item is not copied at all.
        if (!record) return std::nullopt;
        auto const& item = record->item;
        payload.items.push_back({ record->asset.id, item.x, item.y, item.scale, item.rotation, item.z_index,
                                  record->asset.width, record->asset.height });
        // Pushed in step with payload.items, so the id at index i belongs to the item at index i;
        // annotation_ids follows payload.annotations the same way.
        placement_ids.push_back(id);
    }
    std::vector<int64_t> annotation_ids;
    for (int64_t id : selected_annotations) {
        Annotation const* a = find_annotation(id);
        if (!a) return std::nullopt;
        payload.annotations.push_back({ std::string(to_text(a->kind)), a->start_x, a->start_y, a->end_x, a->end_y,
                                        a->text, std::string(to_text(a->text_size)),
                                        std::string(to_text(a->stroke_width)), std::string(to_text(a->color)),
                                        a->background_enabled });
        annotation_ids.push_back(id);
    }
    payload.stack_order = clipboard_stack_entries(stack_snapshot(), placement_ids, annotation_ids);
    if (payload.items.empty() && payload.annotations.empty()) return std::nullopt;

    payload.kind = std::string(CLIPBOARD_KIND);
    // The midpoint of the selection's bounds: edges at 10 and 30 give 20.
    payload.source_center_x = (bounds->min_x + bounds->max_x) / 2;
    payload.source_center_y = (bounds->min_y + bounds->max_y) / 2;
    return payload;
}

std::optional<Result<ClipboardCopy>> CanvasDocument::serialize_clipboard_selection() const {
    auto payload = build_clipboard_selection();
    if (!payload) return std::nullopt;
    // The writer works on plain values and cannot fail.
    return Result<ClipboardCopy> { ClipboardCopy { payload->serialize(),
                                                   payload->items.size() + payload->annotations.size() } };
}
