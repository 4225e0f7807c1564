// Lines, arrows and textboxes in the document: loading and inserting them,
// removing them, their geometry and styles, which textbox is being edited,
// and the cache of laid-out texts.
#include "canvas/board_range.h"
#include "canvas/document.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>

namespace {

bool contains(std::span<int64_t const> ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void append_stack_entry_if_missing(std::vector<StackEntry>& stack, StackEntry entry) {
    if (std::find(stack.begin(), stack.end(), entry) == stack.end()) stack.push_back(entry);
}

}  // namespace

// Ids of zero or below are never queued, and an id already queued stays at its first place, so
// repeated edits between two saves leave one entry.
void CanvasDocument::mark_annotation_dirty(int64_t id) {
    if (id > 0 && !contains(dirty_annotation_ids, id)) dirty_annotation_ids.push_back(id);
}

// Takes over the loaded list as it is, in its order. Draw-order entries that already exist keep
// their places and only missing ones are added at the end. Nothing is marked dirty here, so
// loading alone queues no write, even for a coordinate that was clamped.
void CanvasDocument::replace_annotations(std::vector<Annotation> loaded) {
    annotations = std::move(loaded);
    // Stored rows may hold any number; the board takes them within its range.
    for (auto& a : annotations) {
        // The loop goes over pointers to the four fields, so each clamped value is written back
        // into the annotation itself.
        for (float* v : { &a.start_x, &a.start_y, &a.end_x, &a.end_y }) *v = canvas::clamp_board_value(*v);
    }
    for (auto const& a : annotations) append_stack_entry_if_missing(stack_order, { StackItemKind::Annotation, a.id });
    text_layouts.clear();
}

// Inserts the annotation or replaces the one with the same id. A replaced annotation moves to the
// end of `annotations`, but its existing draw-order entry stays where it was. The id and kind are
// read first because the annotation is moved from below. The caller queues any save, since this
// does not mark the id dirty.
void CanvasDocument::upsert_annotation(Annotation annotation) {
    int64_t const id = annotation.id;
    bool const textbox = annotation.kind == AnnotationKind::Textbox;
    text_layouts.erase(id);
    std::erase_if(annotations, [id](Annotation const& a) { return a.id == id; });
    annotations.push_back(std::move(annotation));
    append_stack_entry_if_missing(stack_order, { StackItemKind::Annotation, id });
    // While a textbox is being edited the selection stays as it is, so an annotation arriving in
    // the middle of an edit does not take it over.
    if (textbox && !editing_textbox_id) selected_annotations = { id };
}

// Drops the annotation from the document and from the lists and caches that name it, and ends the
// drag and transform in progress even when they concern another item. The id is not put in
// `archived_annotation_ids`; a caller that wants the stored row archived has to do that, as
// `end_textbox_edit` does.
void CanvasDocument::remove_annotation(int64_t id) {
    std::erase_if(annotations, [id](Annotation const& a) { return a.id == id; });
    std::erase(stack_order, StackEntry { StackItemKind::Annotation, id });
    text_layouts.erase(id);
    std::erase(selected_annotations, id);
    if (editing_textbox_id == id) editing_textbox_id.reset();
    focus_editor = false;
    transform_drag = {};
    if (!drag.is_none()) {
        drag = {};
        annotation_move.reset();
    }
    // Without this the id would stay queued as an edit of an annotation that no longer exists.
    std::erase(dirty_annotation_ids, id);
}

std::vector<int64_t> CanvasDocument::remove_selected_annotations() {
    // The loop needs a copy because `remove_annotation` erases from `selected_annotations`. The
    // same copy tells the caller which ids were selected.
    std::vector<int64_t> const selected = selected_annotations;
    for (int64_t id : selected) remove_annotation(id);
    return selected;
}

// An unknown id or a line leaves everything unchanged. Otherwise the textbox becomes the only
// selected item, and running gestures are dropped so that they cannot go on moving it while text
// is typed.
void CanvasDocument::begin_textbox_edit(int64_t id) {
    Annotation const* annotation = find_annotation(id);
    if (!annotation || annotation->kind != AnnotationKind::Textbox) return;
    selected_annotations = { id };
    editing_textbox_id = id;
    focus_editor = true;
    selected_placements.clear();
    transform_drag = {};
    drag = {};
    annotation_move.reset();
}

void CanvasDocument::end_textbox_edit() {
    if (!editing_textbox_id) {
        focus_editor = false;
        return;
    }
    // The id is copied out before the optional is reset, since the blank check below still needs
    // it.
    int64_t const edited = *editing_textbox_id;
    editing_textbox_id.reset();
    focus_editor = false;
    transform_drag = {};
    drag = {};
    annotation_move.reset();

    Annotation const* annotation = find_annotation(edited);
    if (!annotation) {
        std::erase(selected_annotations, edited);
        return;
    }
    // A textbox left blank disappears; its stored row is archived at the next save.
    if (annotation->kind == AnnotationKind::Textbox && support::utf8::is_blank(annotation->text)) {
        // `annotation` points into the list this call erases from, so it must not be used
        // afterwards.
        remove_annotation(edited);
        // Runs after the removal, which has already taken the id out of the dirty queue, so the
        // row is queued for archiving and not also for an edit. As in `mark_annotation_dirty`, ids
        // of zero or below are left out.
        if (edited > 0 && !contains(archived_annotation_ids, edited)) archived_annotation_ids.push_back(edited);
    }
}

// Stores the rectangle with its minimum corner as start and its maximum corner as end, whichever
// way the two points were given.
void CanvasDocument::set_textbox_rect(int64_t id, Point a, Point b) {
    BoardRect const r = textbox_board_rect(a, b);
    Point const lo { r.min_x, r.min_y };
    Point const hi { r.max_x, r.max_y };
    Annotation* annotation = find_annotation(id);
    if (!annotation || annotation->kind != AnnotationKind::Textbox) return;
    // An exact comparison is enough here: a call that repeats the stored rectangle keeps the
    // cached layout and queues no save.
    if (annotation->start_x == lo.x && annotation->start_y == lo.y && annotation->end_x == hi.x
        && annotation->end_y == hi.y)
        return;
    annotation->start_x = lo.x;
    annotation->start_y = lo.y;
    annotation->end_x = hi.x;
    annotation->end_y = hi.y;
    text_layouts.erase(id);
    mark_annotation_dirty(id);
}

// Returns true only when the colour really changed, so false also covers no edit in progress and
// the colour already set. The cached layout goes because the colour is part of its key.
bool CanvasDocument::set_editing_textbox_color(AnnotationColor color) {
    if (!editing_textbox_id) return false;
    Annotation* textbox = find_annotation(*editing_textbox_id);
    if (!textbox || textbox->kind != AnnotationKind::Textbox || textbox->color == color) return false;
    textbox->color = color;
    text_layouts.erase(textbox->id);
    mark_annotation_dirty(textbox->id);
    focus_editor = true;
    return true;
}

bool CanvasDocument::set_editing_textbox_text_size(TextSize text_size) {
    if (!editing_textbox_id) return false;
    Annotation* textbox = find_annotation(*editing_textbox_id);
    if (!textbox || textbox->kind != AnnotationKind::Textbox || textbox->text_size == text_size) return false;
    textbox->text_size = text_size;
    text_layouts.erase(textbox->id);
    mark_annotation_dirty(textbox->id);
    focus_editor = true;
    return true;
}

bool CanvasDocument::toggle_editing_textbox_background() {
    if (!editing_textbox_id) return false;
    Annotation* textbox = find_annotation(*editing_textbox_id);
    if (!textbox || textbox->kind != AnnotationKind::Textbox) return false;
    // The background is not part of the layout key, so the cached text layout stays valid.
    textbox->background_enabled = !textbox->background_enabled;
    mark_annotation_dirty(textbox->id);
    focus_editor = true;
    return true;
}

// Works only with exactly one annotation selected; selected placements do not matter. Unlike the
// setters for the edited textbox, it leaves `focus_editor` alone.
bool CanvasDocument::set_selected_annotation_color(AnnotationColor color) {
    if (selected_annotations.size() != 1) return false;
    Annotation* annotation = find_annotation(selected_annotations.front());
    if (!annotation || annotation->color == color) return false;
    annotation->color = color;
    if (annotation->kind == AnnotationKind::Textbox) text_layouts.erase(annotation->id);
    mark_annotation_dirty(annotation->id);
    return true;
}

bool CanvasDocument::set_selected_stroke_width(StrokeWidth stroke_width) {
    if (selected_annotations.size() != 1) return false;
    Annotation* annotation = find_annotation(selected_annotations.front());
    // Textboxes are refused here, so this changes lines and arrows only.
    if (!annotation || annotation->kind == AnnotationKind::Textbox || annotation->stroke_width == stroke_width)
        return false;
    annotation->stroke_width = stroke_width;
    mark_annotation_dirty(annotation->id);
    return true;
}

// Returns the cached layout when text, size, colour, wrap width and zoom give the same key, and
// otherwise lays the text out again. There is one entry per id, so a layout for a new zoom
// replaces the one for the old zoom.
TextLayoutEntry CanvasDocument::text_layout(TextLayouter& layouter, int64_t id, std::string_view text,
                                            TextSize text_size, AnnotationColor color, float wrap_width,
                                            float zoom_factor) {
    TextLayoutKey const key = render::text_layout_key(text, text_size, color, wrap_width, zoom_factor);
    if (auto it = text_layouts.find(id); it != text_layouts.end() && it->second.key == key) return it->second;
    auto laid_out = layouter.layout_annotation_text(text, text_size, color, wrap_width, zoom_factor);
    return store_text_layout(id, text, text_size, color, wrap_width, zoom_factor, std::move(laid_out));
}

// Also usable with a layout made elsewhere: the arguments must be those it was made with, because
// the key is built from them. A null layout is stored too and counts as text of height 0.
TextLayoutEntry CanvasDocument::store_text_layout(int64_t id, std::string_view text, TextSize text_size,
                                                  AnnotationColor color, float wrap_width, float zoom_factor,
                                                  std::shared_ptr<LaidOutText const> laid_out) {
    TextLayoutKey const key = render::text_layout_key(text, text_size, color, wrap_width, zoom_factor);
    float const text_height = laid_out ? laid_out->height() : 0.0f;
    // Turns the text height plus 16 into board units, with a floor of 56. Text 100 high at zoom 2
    // gives 116 / 2 = 58; text 24 high at zoom 1 gives 40, raised to 56. The lower limit of 0.01
    // keeps a zoom of 0 from dividing by zero.
    float const height = std::max((text_height + 16.0f) / std::fmax(zoom_factor, 0.01f), 56.0f);
    TextLayoutEntry entry { std::move(laid_out), key, height };
    text_layouts[id] = entry;
    return entry;
}

namespace document {

// Keeps the order of `ids`, repeats an id given twice, and skips unknown ids and other kinds.
std::vector<int64_t> textbox_ids_of(CanvasDocument const& doc, std::span<int64_t const> ids) {
    std::vector<int64_t> result;
    for (int64_t id : ids) {
        auto it = std::find_if(doc.annotations.begin(), doc.annotations.end(), [id](auto const& a) { return a.id == id; });
        if (it != doc.annotations.end() && it->kind == AnnotationKind::Textbox) result.push_back(id);
    }
    return result;
}

// The corners are copies, so they keep their values when the annotations change later.
std::vector<AnnotationEndpoints> textbox_rects_of(CanvasDocument const& doc, std::span<int64_t const> ids) {
    std::vector<AnnotationEndpoints> result;
    for (int64_t id : ids) {
        auto it = std::find_if(doc.annotations.begin(), doc.annotations.end(), [id](auto const& a) { return a.id == id; });
        if (it != doc.annotations.end() && it->kind == AnnotationKind::Textbox)
            result.push_back({ id, { it->start_x, it->start_y }, { it->end_x, it->end_y } });
    }
    return result;
}

// Everything that is not a textbox counts as a line here, arrows included.
std::vector<int64_t> line_ids_of(CanvasDocument const& doc, std::span<int64_t const> ids) {
    std::vector<int64_t> result;
    for (int64_t id : ids) {
        auto it = std::find_if(doc.annotations.begin(), doc.annotations.end(), [id](auto const& a) { return a.id == id; });
        if (it != doc.annotations.end() && it->kind != AnnotationKind::Textbox) result.push_back(id);
    }
    return result;
}

// Takes every kind. Start and end are passed on as stored, so a line keeps its direction.
std::vector<AnnotationEndpoints> annotation_endpoints_of(CanvasDocument const& doc, std::span<int64_t const> ids) {
    std::vector<AnnotationEndpoints> result;
    for (int64_t id : ids) {
        auto it = std::find_if(doc.annotations.begin(), doc.annotations.end(), [id](auto const& a) { return a.id == id; });
        if (it != doc.annotations.end()) result.push_back({ id, { it->start_x, it->start_y }, { it->end_x, it->end_y } });
    }
    return result;
}

}  // namespace document
