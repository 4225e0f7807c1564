/*
 * Applies one frame of input to the document. `handle_canvas_input` chooses the tool, lets `press`
 * start a gesture, steps the running gesture, lets `release` finish it, and then deals with double
 * click, marquee, Enter, zoom and scroll. The gestures live in the `CanvasDocument` between
 * frames, while `Frame` carries the rest for a single call. The order matters: several steps
 * return early, and what they skip does not happen in that frame.
 */
#include "canvas_view/interaction/canvas_input_handler.h"

#include "canvas_view/interaction/gestures.h"
#include "canvas_view/interaction/hit_test.h"

#include <imgui.h>

#include <algorithm>

namespace interaction {

namespace {



// Rotate and resize handles belong to a sole selected placement. Null for an empty or multiple
// selection, and for an id the document no longer has.
ImagePlacement const* only_selected_placement(CanvasDocument const& document) {
    return document.selected_placements.size() == 1 ? placement_by_id(document, document.selected_placements[0])
                                                    : nullptr;
}

// Null as well when the one selected annotation is a line or an arrow.
Annotation const* only_selected_textbox(CanvasDocument const& document) {
    if (document.selected_annotations.size() != 1) return nullptr;
    Annotation const* a = annotation_by_id(document, document.selected_annotations[0]);
    return a && a->kind == AnnotationKind::Textbox ? a : nullptr;
}

// Holds references to the arguments of `handle_canvas_input`, so it must not outlive that call.
// `outcome` is filled step by step and returned from wherever the frame ends.
struct Frame {
    CanvasInput const& input;
    ScreenRect canvas_rect;
    CanvasDocument& document;
    EditorTextRect const& editor_text_rect;
    CanvasInputOutcome outcome;

    // Only the textbox being edited has an editor rectangle, and only if the caller supplied the
    // callback; otherwise hit testing runs without one.
    std::optional<ScreenRect> editor_rect_of(Annotation const& textbox) {
        if (!editor_text_rect || document.editing_textbox_id != textbox.id) return std::nullopt;
        return editor_text_rect(document, textbox, canvas_rect);
    }
};

// Pressing an unselected item selects it alone. Pressing a selected item, or empty canvas, keeps
// the selection, so a menu opened on one of several selected items finds all of them still
// selected.
void context_press(Frame& f, Point pointer) {
    CanvasDocument& doc = f.document;
    if (auto hit = topmost_hit(doc, f.canvas_rect, pointer)) {
        if (hit->kind == StackItemKind::Placement && !doc.is_placement_selected(hit->id)) {
            doc.end_textbox_edit();
            doc.selected_placements = { hit->id };
            doc.selected_annotations.clear();
            doc.editing_textbox_id.reset();
        } else if (hit->kind == StackItemKind::Annotation
                   && std::find(doc.selected_annotations.begin(), doc.selected_annotations.end(), hit->id)
                          == doc.selected_annotations.end()) {
            doc.end_textbox_edit();
            doc.selected_placements.clear();
            // Ending the edit may have removed the pressed textbox when blank.
            if (annotation_by_id(doc, hit->id)) doc.selected_annotations = { hit->id };
            else doc.selected_annotations.clear();
        }
    }
    doc.image_move.reset();
    doc.annotation_move.reset();
    doc.marquee.reset();
    doc.crop_drag.reset();
    doc.transform_drag = {};
    doc.drag = {};
    doc.draft.tool = CanvasTool::None;
    doc.new_item_preview.clear();
    doc.context_menu_request = pointer;
}

// A running rotation decides the cursor before the pointer is looked at, so the grabbing hand
// stays even when the pointer has left the window.
void set_cursor(Frame& f) {
    CanvasDocument const& doc = f.document;
    if (std::holds_alternative<TransformDrag::RotateImage>(doc.transform_drag.state)) {
        f.outcome.cursor = CanvasCursor::Grabbing;
        return;
    }
    if (!f.input.pointer) return;
    Point const p = *f.input.pointer;
    if (Annotation const* textbox = only_selected_textbox(doc)) {
        Annotation const copy = *textbox;
        switch (textbox_hit_region(doc, f.canvas_rect, copy, p, f.editor_rect_of(copy))) {
        case TextboxHit::TopLeft:
        case TextboxHit::BottomRight: f.outcome.cursor = CanvasCursor::ResizeNwSe; break;
        case TextboxHit::TopRight:
        case TextboxHit::BottomLeft: f.outcome.cursor = CanvasCursor::ResizeNeSw; break;
        case TextboxHit::Top:
        case TextboxHit::Bottom: f.outcome.cursor = CanvasCursor::ResizeVertical; break;
        case TextboxHit::Left:
        case TextboxHit::Right: f.outcome.cursor = CanvasCursor::ResizeHorizontal; break;
        case TextboxHit::OverText: f.outcome.cursor = CanvasCursor::Text; break;
        case TextboxHit::Inside:
        case TextboxHit::Outside: break;
        }
    }
    // Tested after the textbox so that, with one of each selected, the placement's cursor wins;
    // `press` likewise tries the placement's handles first. Within the placement, the rotation
    // zone goes before the corner handles in both functions.
    if (ImagePlacement const* placement = only_selected_placement(doc)) {
        if (is_near_rotated_corner(doc, f.canvas_rect, *placement, p)) {
            f.outcome.cursor = CanvasCursor::Grab;
        } else {
            switch (image_corner_handle_at(doc, f.canvas_rect, *placement, p)) {
            case ImageCorner::TopLeft:
            case ImageCorner::BottomRight: f.outcome.cursor = CanvasCursor::ResizeNwSe; break;
            case ImageCorner::TopRight:
            case ImageCorner::BottomLeft: f.outcome.cursor = CanvasCursor::ResizeNeSw; break;
            case ImageCorner::None: break;
            }
        }
    }
}

// Returns true when the frame ends here.
bool press(Frame& f, CanvasTool tool, Point pointer) {
    // Tries the tool, the crop key, the handles of the selected item, the topmost item and finally
    // a marquee. A started draft, crop or marquee returns false so that the same frame goes on to
    // step it, and to finish it if the release arrived too.
    CanvasDocument& doc = f.document;
    CanvasInput const& in = f.input;
    if (tool != CanvasTool::None) {
        begin_draft(doc, f.canvas_rect, tool, pointer);
        return false;
    }
    // With C held over no placement the press goes on as an ordinary one. If `begin_crop_drag`
    // starts nothing, the frame ends here.
    if (in.key_c && !doc.placements.empty()) {
        if (ImagePlacement const* target = topmost_placement_at(doc, f.canvas_rect, pointer)) {
            ImagePlacement const copy = target->clone();
            begin_crop_drag(doc, copy, pointer);
            return !doc.crop_drag.has_value();
        }
    }
    // Handles are tested before `topmost_hit`, so they can be grabbed even where another item
    // covers them or where they reach beyond the picture.
    if (ImagePlacement const* placement = only_selected_placement(doc)) {
        // The `begin_` functions get a copy because they change the document that the pointer
        // leads into.
        ImagePlacement const copy = placement->clone();
        if (is_near_rotated_corner(doc, f.canvas_rect, copy, pointer)) {
            begin_rotate_image(doc, f.canvas_rect, copy);
            return true;
        }
        ImageCorner const corner = image_corner_handle_at(doc, f.canvas_rect, copy, pointer);
        if (corner != ImageCorner::None) {
            begin_resize_image(doc, f.canvas_rect, copy, corner);
            return true;
        }
    }
    if (Annotation const* textbox = only_selected_textbox(doc)) {
        Annotation const copy = *textbox;
        auto const hit = textbox_hit_region(doc, f.canvas_rect, copy, pointer, f.editor_rect_of(copy));
        // Takes the handle regions only, again relying on `Left` being the last of them. A press
        // inside the box or on its text waits for `topmost_hit`, so an item lying above the
        // textbox gets it first.
        if (static_cast<uint8_t>(hit) <= static_cast<uint8_t>(TextboxHit::Left)) {
            begin_textbox_resize(doc, f.canvas_rect, copy, pointer, f.editor_rect_of(copy));
            return true;
        }
    }
    auto const hit = topmost_hit(doc, f.canvas_rect, pointer);
    if (hit && hit->kind == StackItemKind::Placement) {
        // A plain press on an already selected placement keeps the whole selection, so that a
        // group can be dragged by one of its members.
        if (in.shift) doc.add_placement_to_selection(hit->id);
        else if (!doc.is_placement_selected(hit->id)) doc.select_single_placement(hit->id);
        begin_image_move(doc, f.canvas_rect, pointer, in);
        return true;
    }
    if (hit && hit->kind == StackItemKind::Annotation) {
        // Copied by value because ending an edit below may remove the annotation. The shift branch
        // looks the id up again afterwards for the same reason, and so never selects a textbox
        // that is gone.
        Annotation const copy = *annotation_by_id(doc, hit->id);
        if (in.shift) {
            if (doc.editing_textbox_id) doc.end_textbox_edit();
            if (annotation_by_id(doc, copy.id)) doc.add_annotation_to_selection(copy.id);
            doc.image_move.reset();
            doc.marquee.reset();
            doc.crop_drag.reset();
            doc.draft.tool = CanvasTool::None;
            return true;
        }
        // An open edit is left to `begin_textbox_resize`, which treats the pressed box differently
        // from any other box being edited.
        if (copy.kind == AnnotationKind::Textbox) {
            begin_textbox_resize(doc, f.canvas_rect, copy, pointer, f.editor_rect_of(copy));
            return true;
        }
        if (doc.editing_textbox_id) doc.end_textbox_edit();
        doc.selected_placements.clear();
        doc.selected_annotations = { copy.id };
        begin_move_lines(doc, f.canvas_rect, copy.id, pointer);
        doc.transform_drag = {};
        doc.marquee.reset();
        doc.crop_drag.reset();
        doc.draft.tool = CanvasTool::None;
        return true;
    }
    begin_marquee(doc, pointer, in.shift);
    return false;
}

// Finishes the first gesture found in this order. Most branches move the gesture out of the
// document before acting on it, so it is already over when the items are marked dirty. Apart from
// the image move, each id is looked up first, since an item may vanish during a drag.
void release(Frame& f) {
    CanvasDocument& doc = f.document;
    if (auto crop = std::exchange(doc.crop_drag, std::nullopt)) {
        finish_crop_drag(doc, f.canvas_rect, *crop);
    } else if (doc.draft.tool != CanvasTool::None) {
        finish_draft(doc);
    } else if (!doc.transform_drag.is_none()) {
        auto const drag = std::exchange(doc.transform_drag, TransformDrag {});
        // Handles each transform state that has a `placement_id` and does nothing for one without.
        // A new state with such a field is covered without a change here.
        std::visit(
            [&](auto const& d) {
                if constexpr (requires { d.placement_id; }) {
                    if (placement_by_id(doc, d.placement_id)) mark_placement_dirty(doc, d.placement_id);
                }
            },
            drag.state);
    } else if (!doc.drag.is_none()) {
        auto const drag = std::exchange(doc.drag, DragState {});
        if (auto* resize = std::get_if<DragState::ResizeTextbox>(&drag.state)) {
            if (annotation_by_id(doc, resize->textbox_id)) doc.mark_annotation_dirty(resize->textbox_id);
        } else if (auto* moved = std::get_if<DragState::TextboxMove>(&drag.state)) {
            for (int64_t id : moved->textbox_ids) {
                if (annotation_by_id(doc, id)) doc.mark_annotation_dirty(id);
            }
        }
    } else if (auto move = std::exchange(doc.annotation_move, std::nullopt)) {
        for (int64_t id : move->ids) {
            if (annotation_by_id(doc, id)) doc.mark_annotation_dirty(id);
        }
    } else if (auto images = std::exchange(doc.image_move, std::nullopt)) {
        // A press that only selected images never set `moved`, so a plain click marks nothing
        // dirty.
        if (images->moved) {
            // Gone members were dropped from the record at the frame's start.
            for (auto const& r : images->start_rects) mark_placement_dirty(doc, r.item_id);
        }
        doc.clear_new_item_preview();
    }
    // A marquee needs no finishing step: `marquee_step` has kept the selection up to date while
    // the button was down.
    doc.marquee.reset();
    doc.new_item_preview.clear();
}

}  // namespace

// ImGui goes back to the arrow at each new frame, so this has to be called every frame for a
// cursor to last. It has no grab shapes, hence the one hand for both.
void apply_cursor(std::optional<CanvasCursor> cursor) {
    if (!cursor) return;
    switch (*cursor) {
    case CanvasCursor::Grab:
    case CanvasCursor::Grabbing: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
    case CanvasCursor::ResizeNwSe: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case CanvasCursor::ResizeNeSw: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
    case CanvasCursor::ResizeVertical: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case CanvasCursor::ResizeHorizontal: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case CanvasCursor::Text: ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput); break;
    }
}

// Letters typed into a text field must not start a tool. With several keys held, A wins over L and
// L over T. C is not a tool here; `press` reads it itself.
CanvasTool tool_of(CanvasInput const& input) {
    if (input.wants_text_input) return CanvasTool::None;
    if (input.key_a) return CanvasTool::Arrow;
    if (input.key_l) return CanvasTool::Line;
    if (input.key_t) return CanvasTool::Textbox;
    return CanvasTool::None;
}

CanvasInputOutcome handle_canvas_input(CanvasInput const& input, ScreenRect canvas_rect, ScreenRect visible_rect,
                                       std::optional<ScreenRect> toolbar_rect, CanvasDocument& document,
                                       CanvasResponse const& response, EditorTextRect const& editor_text_rect) {
    Frame f { input, canvas_rect, document, editor_text_rect, {} };
    // Zero asks for the next frame at once, so the smoothed scroll keeps running without new
    // input.
    if (input.scroll_pending) f.outcome.repaint_after = 0.0;
    // Runs before anything reads the gestures, so that the steps and `release` do not work on
    // items deleted since the last frame.
    end_vanished_gestures(document);
    CanvasTool const tool = tool_of(input);
    // Limits where gestures, zoom and scroll may begin, but not where a drag may go: stepping and
    // release do not ask for it, so a drag continues under the sidebar or the toolbar and still
    // ends there.
    bool const usable = input.pointer && rect_contains(visible_rect, *input.pointer)
                        && !(toolbar_rect && rect_contains(*toolbar_rect, *input.pointer));
    if (usable) {
        if (response.dragged && input.middle_down) pan_by(document, response.drag_delta);
        if (input.secondary_pressed) {
            context_press(f, *input.pointer);
            return f.outcome;
        }
    }
    // Set before `press`, whose early return would otherwise leave the outcome without a cursor.
    set_cursor(f);
    if (input.primary_pressed && usable && press(f, tool, *input.pointer)) return f.outcome;

    // Read after `press`, so a draft begun in this frame is stepped in this frame too.
    bool const drafting = document.draft.tool != CanvasTool::None;
    // A drag follows the pointer to where the button came up: in a slow
    // frame the last motion arrives together with the release.
    bool const following = input.pointer && (input.primary_down || input.primary_released);
    if (document.crop_drag && following) {
        document.crop_drag->current = *input.pointer;
    } else if (drafting && following) {
        draft_step(document, canvas_rect, *input.pointer);
    } else if (!document.crop_drag && !drafting) {
        if (following) {
            if (document.annotation_move) line_move_step(document, canvas_rect, *input.pointer);
            if (!document.drag.is_none()) textbox_drag_step(document, canvas_rect, *input.pointer);
            if (!document.transform_drag.is_none()) transform_step(document, *input.pointer, input.alt);
        }
        if (document.image_move) {
            // A release before the hold ended is a click: it moves nothing.
            if (auto wait = image_move_step(document, canvas_rect, input); wait && !input.primary_released) {
                // Keeps the earlier of two wishes: with scroll pending the value is already 0, and
                // a hold with 0.2 seconds to go does not delay it. Returning here also leaves out
                // zoom and scroll while the hold is running.
                f.outcome.repaint_after = std::min(f.outcome.repaint_after.value_or(*wait), *wait);
                return f.outcome;
            }
        }
    }

    // Comes after the steps, so the gesture is finished with the pointer's last position.
    if (input.primary_released) release(f);

    // Comes after `release`, which has by then ended the move armed by the second press. The
    // search runs from the back of the list and the first annotation hit decides: if it is a line,
    // a textbox beneath it is not opened.
    if (input.primary_released && input.primary_double_clicked && usable) {
        for (auto a = document.annotations.rbegin(); a != document.annotations.rend(); ++a) {
            if (!hit_test_annotation(document, canvas_rect, *a, *input.pointer)) continue;
            if (a->kind == AnnotationKind::Textbox) {
                document.begin_textbox_edit(a->id);
                return f.outcome;
            }
            break;
        }
    }

    // Read again because `release` may have just finished the draft, which leaves `drafting` out
    // of date.
    bool const still_drafting = document.draft.tool != CanvasTool::None;
    if (!document.crop_drag && !still_drafting && document.marquee && input.primary_down) {
        if (!input.pointer) return f.outcome;
        marquee_step(document, canvas_rect, *input.pointer, input.shift);
    }

    if (!usable || document.crop_drag || still_drafting) return f.outcome;
    if (!document.selected_annotations.empty()) {
        // Nothing is deleted here; the frame just ends without zoom or scroll.
        if (input.delete_pressed || input.backspace_pressed) return f.outcome;
        if (document.selected_annotations.size() == 1 && input.enter_pressed) {
            document.begin_textbox_edit(document.selected_annotations[0]);
            return f.outcome;
        }
    }
    // `usable` guarantees a pointer at this point. Without a gesture the factor is 1 and the delta
    // zero.
    zoom_and_scroll(document, canvas_rect, *input.pointer, input.zoom_factor, input.scroll_delta);
    return f.outcome;
}

}  // namespace interaction
