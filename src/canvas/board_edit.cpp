// Paste, duplicate, delete and restack of the selection.

#include "canvas/board_edit.h"

#include "canvas/board_range.h"
#include "canvas/layout.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

// Gives "1 item" but "0 items" and "3 items".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Enumeration texts of a copied annotation, each checked exactly.
struct CopiedStyle {
    AnnotationKind kind;
    TextSize text_size;
    StrokeWidth stroke_width;
    AnnotationColor color;
};

// Parses the four texts in turn and stops at the first unknown one, so the error names a single
// value and no partly filled style gets out.
Result<CopiedStyle> read_copied_style(ClipboardAnnotation const& a) {
    auto kind = parse_annotation_kind(a.kind);
    if (!kind) return fail(fmt::format("unknown copied annotation kind: {}", a.kind));
    auto text_size = parse_text_size(a.text_size);
    if (!text_size) return fail(fmt::format("unknown copied text size: {}", a.text_size));
    auto stroke_width = parse_stroke_width(a.stroke_width);
    if (!stroke_width) return fail(fmt::format("unknown copied stroke width: {}", a.stroke_width));
    auto color = parse_annotation_color(a.color);
    if (!color) return fail(fmt::format("unknown copied annotation color: {}", a.color));
    return CopiedStyle { *kind, *text_size, *stroke_width, *color };
}

// True when every pasted position lies within the board's range once moved
// by (dx, dy), and every scale and rotation is finite.
bool lands_in_range(ClipboardBoardSelection const& payload, float dx, float dy) {
    // Both helpers take any number of values and hold only if each one passes. The range test also
    // refuses infinities and values that are not a number.
    auto finite = [](auto... v) { return (std::isfinite(v) && ...); };
    auto on_board = [](auto... v) { return (canvas::board_value_in_range(v) && ...); };
    // The sum is tested, not the copied position: x = 9,999,990 moved by 20 gives 10,000,010,
    // beyond the limit of 10,000,000. Scale and rotation are not moved and need only be finite.
    for (auto const& i : payload.items)
        if (!on_board(i.x + dx, i.y + dy) || !finite(i.scale, i.rotation)) return false;
    for (auto const& a : payload.annotations)
        if (!on_board(a.start_x + dx, a.start_y + dy, a.end_x + dx, a.end_y + dy)) return false;
    return true;
}

}  // namespace

std::optional<ClipboardBoardSelection> board_payload(std::string_view text) {
    auto payload = ClipboardBoardSelection::deserialize(text);
    // Text that parses but carries another kind counts as no payload, as does one with neither
    // items nor annotations, so the caller can try other readings.
    if (!payload || payload->kind != CLIPBOARD_KIND) return std::nullopt;
    if (payload->items.empty() && payload->annotations.empty()) return std::nullopt;
    return std::move(*payload);
}

// The outer optional says whether the text was a board payload at all, the inner result whether
// pasting it worked. A failed paste is therefore not mistaken for foreign text.
std::optional<Result<BoardEditStatus>> BoardEditContext::paste_clipboard_text(std::string_view text, float target_x,
                                                                              float target_y) {
    auto payload = board_payload(text);
    if (!payload) return std::nullopt;
    return paste_clipboard_selection(*payload, target_x, target_y);
}

Result<BoardEditStatus> BoardEditContext::paste_clipboard_selection(ClipboardBoardSelection const& payload,
                                                                    float target_x, float target_y) {
    // Each pasted row gets its id from the library, so nothing can be pasted without one.
    if (!storage) return fail("Storage unavailable");

    // The group lands on a free spot beside the board's images, as near the
    // target as possible; its centre moves from the copied centre to there.
    Point centre { target_x, target_y };
    // Without bounds the target itself stays the centre.
    if (auto bounds = payload.bounds()) {
        auto layout = TRY(storage->load_board_layout(document.board_id));
        centre = find_free_spot(layout, centre, visible_rect, bounds->max_x - bounds->min_x,
                                bounds->max_y - bounds->min_y, image_gap);
    }
    // One shift serves the whole group and keeps its inner layout. With a copied centre of (100,
    // 50) and a free spot at (400, 80), the shift is (300, 30), and an item at (90, 40) lands at
    // (390, 70).
    float const dx = centre.x - payload.source_center_x;
    float const dy = centre.y - payload.source_center_y;
    // The text came from outside: nothing beyond the board's range may
    // reach the board or the library.
    if (!lands_in_range(payload, dx, dy)) return fail(canvas::PASTE_OUT_OF_RANGE);

    bool reload_board = false;
    std::vector<int64_t> new_placements;
    for (auto const& item : payload.items) {
        // The row is stored before the document sees it, because the document needs the id given
        // here. A later failure leaves it stored.
        auto row = TRY(storage->create_pasted_board_item(document.board_id, item.asset_id, item.x + dx, item.y + dy,
                                                         item.scale, item.rotation, item.z_index));
        // Recorded before the texture is tried, so entry n always belongs to payload item n. The
        // stack order below looks ids up by that index.
        new_placements.push_back(row.item.id);
        auto added = document.add_placement_reusing_texture(std::move(row));
        if (!added) {
            // Ends the paste when the caller did not allow missing textures. Otherwise the loop
            // goes on and the board is loaded again later.
            if (!continue_without_texture) return fail(added.error());
            reload_board = true;
        }
    }
    std::vector<int64_t> new_annotations;
    for (auto const& a : payload.annotations) {
        // Parsed before anything is written, so an annotation with an unknown text is never
        // stored. Placements and annotations handled before it remain.
        auto style = TRY(read_copied_style(a));
        auto stored = TRY(storage->create_annotation(document.board_id, style.kind, a.start_x + dx, a.start_y + dy,
                                                     a.end_x + dx, a.end_y + dy, a.text, style.text_size,
                                                     style.stroke_width, style.color, a.background_enabled));
        // The id must be read before the row is moved into the document on the next line.
        new_annotations.push_back(stored.id);
        document.upsert_annotation(std::move(stored));
    }

    document.set_selection(new_placements, new_annotations);

    // The pasted items go on top, in their copied order when it names each
    // of them once, else placements then annotations in payload order.
    std::vector<StackEntry> pasted;
    // Entries with an unknown kind or an index past the end are skipped, which leaves the list
    // short and leads to the fallback below.
    for (auto const& entry : payload.stack_order) {
        if (entry.kind == to_text(StackItemKind::Placement) && entry.index < new_placements.size())
            pasted.push_back({ StackItemKind::Placement, new_placements[entry.index] });
        else if (entry.kind == to_text(StackItemKind::Annotation) && entry.index < new_annotations.size())
            pasted.push_back({ StackItemKind::Annotation, new_annotations[entry.index] });
    }
    // With two placements and one annotation but only two usable entries, 2 differs from 3, and
    // the list is rebuilt as both placements, then the annotation.
    if (pasted.size() != new_placements.size() + new_annotations.size()) {
        pasted.clear();
        for (int64_t id : new_placements) pasted.push_back({ StackItemKind::Placement, id });
        for (int64_t id : new_annotations) pasted.push_back({ StackItemKind::Annotation, id });
    }
    auto order = document.stack_snapshot();
    // Adding the new entries to the document may already have put them in the order. Taking them
    // out first keeps them from appearing twice: A, P1, B with P1 and P2 pasted becomes A, B, P1,
    // P2.
    std::erase_if(order, [&](StackEntry const& e) { return std::find(pasted.begin(), pasted.end(), e) != pasted.end(); });
    order.insert(order.end(), pasted.begin(), pasted.end());
    // The order is marked for saving only when it really differs.
    if (order != document.stack_order) {
        document.stack_order = std::move(order);
        document.stack_dirty = true;
    }

    // Comes last, so that one save covers the selection and the new order. If it fails the error
    // is returned, yet the pasted rows stay in the library.
    TRY(document.save_changes(last_saved_session, storage, snapshot));
    return BoardEditStatus { "Pasted " + counted(new_placements.size() + new_annotations.size(), "item", "items"),
                             reload_board };
}

// Builds the same payload a copy would and sends it through the paste path, without touching the
// clipboard. It therefore shares the paste's range check, ordering and save.
std::optional<Result<BoardEditStatus>> BoardEditContext::duplicate_selection() {
    auto payload = document.build_clipboard_selection();
    if (!payload) return std::nullopt;
    auto bounds = payload->bounds();
    if (!bounds) return std::nullopt;
    // The shift is at least 12 units even with a smaller gap. With the default gap of 24, a
    // selection from 0 to 100 aims at 50 + 24 = 74, and the free spot search starts from there.
    float const d = std::fmax(image_gap, 12.0f);
    auto pasted = paste_clipboard_selection(*payload, (bounds->min_x + bounds->max_x) / 2 + d,
                                            (bounds->min_y + bounds->max_y) / 2 + d);
    if (!pasted) return pasted;
    std::string& text = pasted->text;
    // Relies on the wording of the paste's status: "Pasted 3 items" becomes "Duplicated 3 items".
    // The 6 is the length of the replaced word.
    if (auto at = text.find("Pasted"); at != std::string::npos) text.replace(at, 6, "Duplicated");
    return pasted;
}

// Takes annotations, then placements, out of the document and passes the removed ids to the
// library. The document changes first, so a library error leaves it without them. With no storage
// only the document changes.
Result<std::optional<std::string>> BoardEditContext::delete_selection_from_board() {
    std::optional<std::string> status;
    auto const annotation_ids = document.remove_selected_annotations();
    if (!annotation_ids.empty()) {
        if (storage) TRY(storage->delete_annotations(annotation_ids));
        status = "Deleted " + counted(annotation_ids.size(), "annotation", "annotations");
    }
    auto const placement_ids = document.remove_selected_placements();
    if (!placement_ids.empty()) {
        // The assets stay in the Library; only the placements leave the board.
        if (storage) TRY(storage->archive_board_items(placement_ids));
        status = "Deleted " + counted(placement_ids.size(), "image", "images") + " from board";
    }
    // Nothing was removed, so no save is made.
    if (!status) return std::optional<std::string> {};
    TRY(document.save_changes(last_saved_session, storage, snapshot));
    return status;
}

// Saves only when the order changed; a selection already at that end costs no write.
Result<bool> BoardEditContext::move_selection(bool to_back) {
    bool const changed = document.reorder_selection(to_back);
    if (changed) TRY(document.save_changes(last_saved_session, storage, snapshot));
    return changed;
}

Result<bool> BoardEditContext::move_selection_to_back() { return move_selection(true); }

Result<bool> BoardEditContext::move_selection_to_front() { return move_selection(false); }
