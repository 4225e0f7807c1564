// Drawing lines, arrows and textboxes with a held tool key, and a press on a
// textbox: resizing it by a handle, arming a move, or leaving the press to
// the inline editor.
#include "canvas_view/interaction/gestures.h"

#include <algorithm>
#include <cmath>

namespace interaction {

// Ends the edit and drops the selection and every other gesture, so that the following frames step
// and finish this draft alone. Start and end are both the pressed point, so a release without
// movement leaves a draft of length zero.
void begin_draft(CanvasDocument& document, ScreenRect canvas_rect, CanvasTool tool, Point pointer) {
    document.end_textbox_edit();
    document.selected_placements.clear();
    document.selected_annotations.clear();
    document.editing_textbox_id.reset();
    document.transform_drag = {};
    document.drag = {};
    document.annotation_move.reset();
    document.image_move.reset();
    document.marquee.reset();
    document.crop_drag.reset();
    Point const board = screen_to_world(document, pointer, canvas_rect);
    document.draft = Draft { board, board, tool };
    // With the tool back at None no later step sees a draft, so a point outside the valid board
    // range can never become an annotation corner.
    if (!valid_board_point(board)) document.draft.tool = CanvasTool::None;
    document.new_item_preview.clear();
}

// A pointer that maps to no valid board point is skipped, and the draft keeps its last good end.
void draft_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer) {
    Point const board = screen_to_world(document, pointer, canvas_rect);
    if (valid_board_point(board)) document.draft.end = board;
}

// Works on a copy because the tool is reset first, which ends the draft on every path. The result
// is left in `new_annotation` as a request with empty text, not added to the document here.
void finish_draft(CanvasDocument& document) {
    Draft const draft = document.draft;
    document.draft.tool = CanvasTool::None;
    if (draft.tool == CanvasTool::None) return;
    if (draft.tool == CanvasTool::Textbox) {
        // A textbox has no minimum length, so a plain click requests one too. Its corners are
        // stored as minimum and maximum, whereas a line keeps the drawn direction from start to
        // end.
        BoardRect const r = textbox_board_rect(draft.start, draft.end);
        document.new_annotation =
            NewAnnotation { "", { r.min_x, r.min_y }, { r.max_x, r.max_y }, AnnotationKind::Textbox, TextSize::M };
        return;
    }
    // A length of exactly `MIN_DRAFT_LENGTH` is still too short. Such a draft also clears a
    // request already waiting in `new_annotation`.
    if (distance(draft.start, draft.end) > MIN_DRAFT_LENGTH) {
        auto const kind = draft.tool == CanvasTool::Arrow ? AnnotationKind::Arrow : AnnotationKind::Line;
        document.new_annotation = NewAnnotation { "", draft.start, draft.end, kind, TextSize::M };
    } else {
        document.new_annotation.reset();
    }
}

// Returns false only when the press missed the textbox; over the text it returns true and changes
// nothing. Pass a copy of the annotation, not a reference into the document: ending another box's
// edit below may remove an annotation while `textbox` is still needed.
bool begin_textbox_resize(CanvasDocument& document, ScreenRect canvas_rect, Annotation const& textbox,
                          Point pointer, std::optional<ScreenRect> editor_rect) {
    TextboxHit const hit = textbox_hit_region(document, canvas_rect, textbox, pointer, editor_rect);
    if (hit == TextboxHit::Outside) return false;
    if (hit == TextboxHit::OverText) return true;
    bool const only_selected = document.selected_annotations.size() == 1 && document.selected_annotations[0] == textbox.id;
    // The comparison needs the handle regions to come first in `TextboxHit`, up to `Left`, and the
    // cast below needs `TextboxHandle` to number them alike. On a box that is not the sole
    // selection, a handle press falls through and arms a move instead.
    if (static_cast<uint8_t>(hit) <= static_cast<uint8_t>(TextboxHit::Left) && only_selected) {
        document.selected_placements.clear();
        document.selected_annotations = { textbox.id };
        BoardRect const r = textbox_board_rect({ textbox.start_x, textbox.start_y }, { textbox.end_x, textbox.end_y });
        document.image_move.reset();
        document.transform_drag = {};
        document.marquee.reset();
        document.crop_drag.reset();
        document.draft.tool = CanvasTool::None;
        auto const handle = static_cast<TextboxHandle>(hit);
        Point const mid = r.centre();
        Point anchor;
        // The anchor lies opposite the grabbed handle. For a box from (10, 20) to (110, 80),
        // `TopLeft` gives (110, 80) and `Right` gives (10, 50), the middle of the left edge.
        switch (handle) {
        case TextboxHandle::TopLeft: anchor = { r.max_x, r.max_y }; break;
        case TextboxHandle::TopRight: anchor = { r.min_x, r.max_y }; break;
        case TextboxHandle::BottomLeft: anchor = { r.max_x, r.min_y }; break;
        case TextboxHandle::BottomRight: anchor = { r.min_x, r.min_y }; break;
        case TextboxHandle::Top: anchor = { mid.x, r.max_y }; break;
        case TextboxHandle::Right: anchor = { r.min_x, mid.y }; break;
        case TextboxHandle::Bottom: anchor = { mid.x, r.min_y }; break;
        case TextboxHandle::Left: anchor = { r.max_x, mid.y }; break;
        case TextboxHandle::None: break;
        }
        document.drag.state =
            DragState::ResizeTextbox { textbox.id, anchor, { r.min_x, r.min_y }, { r.max_x, r.max_y }, handle };
        return true;
    }
    // The pressed box leaves its edit by hand, because `end_textbox_edit` may remove a blank box
    // and the move armed below still needs it. An edit in another box ends the usual way.
    if (document.editing_textbox_id == textbox.id) {
        // The text stays as it is, even when blank.
        document.editing_textbox_id.reset();
        document.focus_editor = false;
        document.transform_drag = {};
        document.drag = {};
        document.annotation_move.reset();
    } else if (document.editing_textbox_id) {
        document.end_textbox_edit();
    }
    document.transform_drag = {};
    begin_move_textboxes(document, canvas_rect, textbox.id, pointer);
    return true;
}

// Without shift the selection goes at the press itself, so a click on empty canvas deselects. With
// shift it stays and the marquee adds to it.
void begin_marquee(CanvasDocument& document, Point pointer, bool shift) {
    document.image_move.reset();
    document.annotation_move.reset();
    document.transform_drag = {};
    document.drag = {};
    document.new_item_preview.clear();
    if (!shift) document.clear_selection();
    document.marquee = Marquee { pointer, pointer };
    document.crop_drag.reset();
    document.draft.tool = CanvasTool::None;
}

void marquee_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, bool shift) {
    if (!document.marquee) return;
    document.marquee->current = pointer;
    ScreenRect const rect = rect_between(document.marquee->start, pointer);
    // Ending the edit first: it may remove a blank textbox, which must not
    // end up selected.
    document.end_textbox_edit();
    auto const placements = placements_in_rect(document.placements, document, canvas_rect, rect);
    auto const annotations = annotations_in_rect(document.annotations, document, canvas_rect, rect);
    // With shift each frame merges into the running selection, so an item once touched stays
    // selected when the rectangle shrinks again. Without shift the lists are replaced, and such an
    // item drops out.
    if (shift) {
        document.selected_placements = document::merge_id_lists(document.selected_placements, placements);
        document.selected_annotations = document::merge_id_lists(document.selected_annotations, annotations);
    } else {
        document.selected_placements = placements;
        document.selected_annotations = annotations;
    }
    document.editing_textbox_id.reset();
    document.transform_drag = {};
    document.drag = {};
    document.annotation_move.reset();
}

}  // namespace interaction
