// Moving images (with snapping to aligned spots), lines and arrows, and
// textboxes; and the clean-up of gestures whose items are gone.
#include "canvas_view/interaction/gestures.h"

#include "canvas/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace interaction {

namespace {

// `id_of` projects an element to the id that `exists` tests, so one helper serves plain id lists
// as well as start records. The survivors keep their relative order.
template <class T, class Id>
void erase_missing(std::vector<T>& list, Id id_of, auto exists) {
    std::erase_if(list, [&](T const& x) { return !exists(id_of(x)); });
}

bool placement_exists(CanvasDocument const& document, int64_t id) { return placement_by_id(document, id) != nullptr; }



bool annotation_exists(CanvasDocument& document, int64_t id) { return annotation_by_id(document, id) != nullptr; }

// True when the drag's cache was taken from this same list of placements.
bool cache_matches(ImageMove::Cache const& cache, CanvasDocument const& document) {
    // The size test comes first so that the loop can index both lists. Order counts as well as
    // membership: cached ids {4, 7} do not match a list {7, 4}, because the cache stores positions
    // in that list.
    if (cache.ids.size() != document.placements.size()) return false;
    for (std::size_t i = 0; i < cache.ids.size(); ++i)
        if (cache.ids[i] != document.placements[i].id()) return false;
    return true;
}

// Marks a start rectangle whose id has no placement in the list. It is not a valid index, so
// entries of `places` must be compared with it before they are used.
constexpr std::size_t NOWHERE = std::numeric_limits<std::size_t>::max();

// Takes the cache anew: the list order, which places move and where each
// start rectangle's placement sits (the first with its id).
void retake_cache(ImageMove& move, CanvasDocument const& document) {
    auto& cache = move.cache;
    auto const& placements = document.placements;
    cache.ids.resize(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) cache.ids[i] = placements[i].id();
    // A sorted copy of the moving ids lets each placement be tested by binary search instead of a
    // scan through the whole group.
    std::vector<int64_t> moving;
    moving.reserve(move.start_rects.size());
    for (auto const& r : move.start_rects) moving.push_back(r.item_id);
    std::sort(moving.begin(), moving.end());
    // Runs parallel to the placements: 1 for a member of the moving group, 0 for the rest of the
    // board. `image_move_step` hands it over when it collects the rectangles to snap to.
    cache.moving_at.resize(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i)
        cache.moving_at[i] = std::binary_search(moving.begin(), moving.end(), cache.ids[i]) ? 1 : 0;
    std::unordered_map<int64_t, std::size_t> index;
    index.reserve(placements.size());
    // Walking from the back lets an earlier placement overwrite a later one with the same id: ids
    // {5, 9, 5} leave index 0 for id 5. The test happens before the decrement, so the unsigned
    // counter works for an empty list too.
    for (std::size_t i = placements.size(); i-- > 0;) index[cache.ids[i]] = i;   // first match wins
    cache.places.clear();
    // Adds exactly one entry per start rectangle, in the same order, since `places[k]` is later
    // read together with `start_rects[k]`.
    for (auto const& r : move.start_rects) {
        auto found = index.find(r.item_id);
        cache.places.push_back(found == index.end() ? NOWHERE : found->second);
    }
    // Both were derived from the previous list. Once emptied, they are filled again by the
    // comparison in `image_move_step`.
    cache.neighbours.clear();
    cache.proposals = {};
}

// Compares bytes rather than values, so 0.0 and -0.0 count as different while a NaN with the same
// bits counts as equal. A needless difference only costs a rebuild of the proposals. The empty
// test keeps a possibly null `data()` out of `memcmp`.
bool same_bits(std::vector<BoardRect> const& a, std::vector<BoardRect> const& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BoardRect)) == 0);
}

Point plus(Point a, Point b) { return { a.x + b.x, a.y + b.y }; }
Point minus(Point a, Point b) { return { a.x - b.x, a.y - b.y }; }

}  // namespace

bool valid_board_point(Point p) {
    return canvas::board_point_in_range(p);
}

// Adds an id at most once and ignores zero and negative ids.
void mark_placement_dirty(CanvasDocument& document, int64_t id) {
    if (id <= 0) return;
    auto& dirty = document.dirty_placement_ids;
    if (std::find(dirty.begin(), dirty.end(), id) == dirty.end()) dirty.push_back(id);
}

// Gestures refer to their items by id, so an item can disappear while a drag still names it. Group
// moves lose just the missing members and end when none is left; gestures on a single item end at
// once.
void end_vanished_gestures(CanvasDocument& document) {
    auto placement_here = [&](int64_t id) { return placement_exists(document, id); };
    if (document.image_move) {
        auto& rects = document.image_move->start_rects;
        auto id_of = [](PlacementRect const& r) { return r.item_id; };
        std::size_t const before = rects.size();
        if (cache_matches(document.image_move->cache, document)) {
            // The list is the one the cache was taken from: a member is gone
            // exactly when it had no place in it.
            auto const& places = document.image_move->cache.places;
            if (std::find(places.begin(), places.end(), NOWHERE) != places.end()) {
                // The predicate ignores its argument and counts through `places` in step with the
                // rectangles. `k` is captured by reference, so the count carries on even if the
                // algorithm copies the predicate.
                std::size_t k = 0;
                std::erase_if(rects, [&](PlacementRect const&) { return places[k++] == NOWHERE; });
            }
        } else if (rects.size() > 8) {
            // A large group: one set of the ids instead of a scan per member.
            std::unordered_set<int64_t> ids;
            ids.reserve(document.placements.size());
            for (auto const& p : document.placements) ids.insert(p.id());
            erase_missing(rects, id_of, [&](int64_t id) { return ids.contains(id); });
        } else {
            erase_missing(rects, id_of, placement_here);
        }
        // With A, B and C moving and B gone, C slides to index 1 while `places[1]` still describes
        // B. Dropping the cached ids makes a non-empty board fail `cache_matches`, so the next
        // step takes the places anew.
        if (rects.size() != before) document.image_move->cache.ids.clear();   // places are per start rectangle
        if (rects.empty()) document.image_move.reset();
    }
    auto annotation_here = [&](int64_t id) { return annotation_exists(document, id); };
    if (auto* rotate = std::get_if<TransformDrag::RotateImage>(&document.transform_drag.state)) {
        if (!placement_here(rotate->placement_id)) document.transform_drag = {};
    } else if (auto* resize = std::get_if<TransformDrag::ResizeImage>(&document.transform_drag.state)) {
        if (!placement_here(resize->placement_id)) document.transform_drag = {};
    }
    if (document.annotation_move) {
        auto& move = *document.annotation_move;
        // Ids and start endpoints are filtered separately, so the two lists need not be in the
        // same order. The id list alone decides whether the move ends.
        erase_missing(move.ids, [](int64_t id) { return id; }, annotation_here);
        erase_missing(move.start_endpoints, [](AnnotationEndpoints const& e) { return e.id; }, annotation_here);
        if (move.ids.empty()) document.annotation_move.reset();
    }
    // The drag states are alternatives of one variant, so at most one branch runs. Assigning
    // `document.drag` destroys the state the local pointer refers to, which is why it comes last
    // in each branch.
    if (auto* resize = std::get_if<DragState::ResizeTextbox>(&document.drag.state)) {
        if (!annotation_here(resize->textbox_id)) document.drag = {};
    } else if (auto* pending = std::get_if<DragState::PendingTextboxMove>(&document.drag.state)) {
        erase_missing(pending->textbox_ids, [](int64_t id) { return id; }, annotation_here);
        erase_missing(pending->start_geometry, [](AnnotationEndpoints const& e) { return e.id; }, annotation_here);
        if (pending->textbox_ids.empty()) document.drag = {};
    } else if (auto* moving = std::get_if<DragState::TextboxMove>(&document.drag.state)) {
        erase_missing(moving->textbox_ids, [](int64_t id) { return id; }, annotation_here);
        erase_missing(moving->start_geometry, [](AnnotationEndpoints const& e) { return e.id; }, annotation_here);
        if (moving->textbox_ids.empty()) document.drag = {};
    }
    if (document.crop_drag && !placement_here(document.crop_drag->placement_id)) document.crop_drag.reset();
}

// Records the start of the drag and ends the competing gestures. No image moves yet;
// `image_move_step` does that once the hold time has passed.
void begin_image_move(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, CanvasInput const& press) {
    // The start rectangles and the pressed board point stay fixed for the whole drag. Each step
    // computes positions as start plus total offset, so rounding does not build up from frame to
    // frame. The cache starts empty and is taken by the first step that needs it.
    document.image_move = ImageMove { document::selected_placement_rects(document),
                                      screen_to_world(document, pointer, canvas_rect),
                                      press.time,
                                      press.primary_stamp,
                                      std::nullopt,
                                      false,
                                      {} };
    document.transform_drag = {};
    document.drag = {};
    document.annotation_move.reset();
    document.marquee.reset();
    document.crop_drag.reset();
    document.draft.tool = CanvasTool::None;
    document.new_item_preview.clear();
}

// Returns the seconds still missing from the hold, or nothing when there is no wait left, no
// active move or a frame that is rejected. Positions are written only near the end, after the
// group's range checks.
std::optional<double> image_move_step(CanvasDocument& document, ScreenRect canvas_rect, CanvasInput const& input) {
    // A release counts like a held button, so the frame that reports it can still place the images
    // at the final pointer position.
    if (!document.image_move || !input.pointer || !(input.primary_down || input.primary_released)) return std::nullopt;
    ImageMove& move = *document.image_move;
    // The hold is as long as the person held the button: a release is
    // measured from its press by their stamps, as the frames that take
    // them up may run moments apart however long the button was held.
    bool const stamped = input.primary_released && input.primary_stamp && move.press_stamp;
    // With a press stamped 10.00 and a release stamped 10.05, the hold is 0.05 seconds even if the
    // frame handling the release runs at 10.40. Without both stamps, frame time is used.
    double const elapsed = stamped ? *input.primary_stamp - *move.press_stamp : input.time - move.press_time;
    if (elapsed < IMAGE_MOVE_HOLD_SECONDS) return IMAGE_MOVE_HOLD_SECONDS - elapsed;
    document.new_item_preview.clear();
    if (move.start_rects.empty()) {
        move.snap_target.reset();
        move.moved = true;
        return std::nullopt;
    }
    Point const delta = minus(screen_to_world(document, *input.pointer, canvas_rect), move.press_board);
    // The box starts inverted, so the first rectangle replaces all four sides. `lowest()` is
    // needed because `min()` is the smallest positive float. A rectangle's x and y are its centre:
    // x 100, width 40 and a delta of 10 span 90 to 130.
    BoardRect group { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest() };
    for (auto const& r : move.start_rects) {
        group.min_x = std::min(group.min_x, r.x + delta.x - r.width / 2);
        group.min_y = std::min(group.min_y, r.y + delta.y - r.height / 2);
        group.max_x = std::max(group.max_x, r.x + delta.x + r.width / 2);
        group.max_y = std::max(group.max_y, r.y + delta.y + r.height / 2);
    }
    if (!valid_board_point(delta) || !valid_board_point({ group.min_x, group.min_y })
        || !valid_board_point({ group.max_x, group.max_y }))
        return std::nullopt;   // the group stays where the last valid frame put it

    // What the group snaps to stays put while it moves: the rectangles are
    // taken again each frame into reused storage and compared, so any change
    // to the rest of the board is seen.
    auto& cache = move.cache;
    // The cache has to fit the current list before the next call, because `moving_at` holds one
    // flag per placement.
    if (!cache_matches(cache, document)) retake_cache(move, document);
    document.snap_rects_into(cache.moving_at, cache.scratch);
    if (!same_bits(cache.scratch, cache.neighbours)) {
        // Swapping avoids a copy and keeps both buffers' storage for later frames. The proposals
        // were built from the old rectangles, so they go as well.
        std::swap(cache.scratch, cache.neighbours);
        cache.proposals = {};
    }
    std::vector<BoardRect> const& neighbours = cache.neighbours;
    // Proposals depend on the neighbours and the gap, and are reused while both stay the same.
    // Comparing the gap by bits lets a NaN equal itself. The second condition rebuilds proposals
    // that were reset above, unless there is nothing to snap to.
    if (std::bit_cast<uint32_t>(cache.proposals.gap()) != std::bit_cast<uint32_t>(document.image_gap)
        || (!cache.proposals.usable() && !neighbours.empty()))
        cache.proposals = canvas::SpotProposals(neighbours, document.image_gap);
    // `fmax` gives a usable divisor even for a zero or NaN zoom. The snap reach is a screen
    // distance, so dividing by zoom turns it into board units: at zoom 0.5 it covers twice as
    // many.
    float const zoom = std::fmax(document.zoom, MIN_ZOOM);
    AlignedSpotQuery const query { group, delta, document.image_gap, SNAP_REACH / zoom };
    auto const candidate = canvas::find_aligned_spot(neighbours, query, &cache.proposals);

    std::optional<BoardRect> target = candidate;
    // A spot already held is scored again against this frame. While it still qualifies, it is
    // given up only for a candidate whose centre lies more than `SNAP_HYSTERESIS` away on screen,
    // which stops the group flickering between two close spots.
    if (move.snap_target) {
        auto const still = canvas::score_candidate(*move.snap_target, CandidateAxis::Kept, CandidateAxis::Kept, query,
                                                   neighbours, OWN_SPOT_INDEX);
        if (still) {
            target = move.snap_target;
            if (candidate) {
                Point const a = candidate->centre();
                Point const b = move.snap_target->centre();
                if (std::hypot(a.x - b.x, a.y - b.y) > SNAP_HYSTERESIS / zoom) target = candidate;
            }
        }
    }
    bool snapped = false;
    if (target) {
        // The final decision is made in screen distance between the unsnapped group and the
        // target. It also releases a held spot once the pointer has pulled the group far enough
        // away.
        Point const t = world_to_screen(document, target->centre(), canvas_rect);
        Point const g = world_to_screen(document, group.centre(), canvas_rect);
        snapped = std::hypot(t.x - g.x, t.y - g.y) < SNAP_REACH;
    }
    // One correction applies to every member, so the group keeps its shape. With a drag of (30,
    // 10), a group centre of (100, 50) and a target centre of (104, 50), the correction is (4, 0)
    // and the offset (34, 10).
    Point const correction = snapped ? minus(target->centre(), group.centre()) : Point {};
    Point const offset = plus(delta, correction);
    // The earlier range check covered the plain drag; the correction may change the offset, so it
    // is tested again before any placement is written.
    if (!valid_board_point(offset)) return std::nullopt;
    for (std::size_t k = 0; k < move.start_rects.size(); ++k) {
        PlacementRect const& r = move.start_rects[k];
        // `places` may be used as an index here because the cache was matched to this list earlier
        // in the same step.
        if (cache.places[k] == NOWHERE) continue;
        ImagePlacement* placement = &document.placements[cache.places[k]];
        Point const centre { r.x + offset.x, r.y + offset.y };
        if (!valid_board_point(centre)) continue;
        placement->record.item.x = centre.x;
        placement->record.item.y = centre.y;
    }
    // Without a snap the held spot is forgotten, so the next frame starts from the fresh candidate
    // alone.
    move.snap_target = snapped ? target : std::nullopt;
    move.moved = true;
    return std::nullopt;
}

namespace {

// An annotation move starts: the image selection is emptied, the pressed
// annotation joins the selection alone unless already in it, and the
// gestures of images, marquee, crop and drafts end.
void start_annotation_move(CanvasDocument& document, int64_t id) {
    // `document.drag` is left to the callers: the line move clears it and the textbox move
    // replaces its state.
    document.selected_placements.clear();
    auto& selected = document.selected_annotations;
    if (std::find(selected.begin(), selected.end(), id) == selected.end()) selected = { id };
    document.image_move.reset();
    document.marquee.reset();
    document.crop_drag.reset();
    document.draft.tool = CanvasTool::None;
    document.new_item_preview.clear();
}

}  // namespace

void begin_move_lines(CanvasDocument& document, ScreenRect canvas_rect, int64_t id, Point pointer) {
    document.end_textbox_edit();
    start_annotation_move(document, id);
    document.drag = {};
    // Has to follow `start_annotation_move`, which settles the selection these ids are drawn from.
    auto const ids = document::line_ids_of(document, document.selected_annotations);
    auto const endpoints = document::annotation_endpoints_of(document, ids);
    // The press is kept twice: the screen point for the threshold test, the board point for the
    // distance moved.
    document.annotation_move = LineMove { ids, endpoints, screen_to_world(document, pointer, canvas_rect), pointer };
}

// Moves the lines recorded by `begin_move_lines` to start plus total drag, so repeated calls with
// the same pointer and view give the same result.
void line_move_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer) {
    if (!document.annotation_move) return;
    LineMove const& move = *document.annotation_move;
    // Measured on screen, so the threshold feels the same at every zoom.
    if (distance(pointer, move.press_screen) < MOVE_THRESHOLD) return;
    Point const delta = minus(screen_to_world(document, pointer, canvas_rect), move.press_board);
    // All endpoints are checked before any is written. If one would leave the board's range, the
    // whole group stays put and keeps its shape.
    for (auto const& e : move.start_endpoints) {
        Point const start = plus(e.start, delta);
        Point const end = plus(e.end, delta);
        if (!valid_board_point(start) || !valid_board_point(end)) return;
    }
    for (auto const& e : move.start_endpoints) {
        Annotation* a = annotation_by_id(document, e.id);
        if (!a) continue;
        a->start_x = e.start.x + delta.x;
        a->start_y = e.start.y + delta.y;
        a->end_x = e.end.x + delta.x;
        a->end_y = e.end.y + delta.y;
    }
}

void begin_move_textboxes(CanvasDocument& document, ScreenRect canvas_rect, int64_t id, Point pointer) {
    start_annotation_move(document, id);   // editing is ended by the caller
    auto const ids = document::textbox_ids_of(document, document.selected_annotations);
    auto const geometry = document::textbox_rects_of(document, ids);
    // The move begins as pending, so a press without enough pointer travel leaves the textboxes
    // where they are.
    document.drag.state =
        DragState::PendingTextboxMove { ids, geometry, screen_to_world(document, pointer, canvas_rect), pointer };
}

void textbox_drag_step(CanvasDocument& document, ScreenRect canvas_rect, Point pointer) {
    if (auto* pending = std::get_if<DragState::PendingTextboxMove>(&document.drag.state)) {
        if (distance(pointer, pending->press_screen) >= MOVE_THRESHOLD) {
            // The new state is built completely before the assignment, because `pending` points
            // into the variant that the assignment overwrites. The lists are moved out, so
            // `pending` must not be used afterwards.
            DragState::TextboxMove armed { std::move(pending->textbox_ids), std::move(pending->start_geometry),
                                           pending->press_board };
            document.drag.state = std::move(armed);
        }
        // The step that arms the move does not shift anything itself; the next step applies the
        // full distance from the press.
        return;
    }
    Point const board = screen_to_world(document, pointer, canvas_rect);
    if (auto* moving = std::get_if<DragState::TextboxMove>(&document.drag.state)) {
        Point const delta = minus(board, moving->press_board);
        // As with lines, every rectangle is tested first, so one textbox at the edge of the range
        // holds back the whole group instead of being left behind.
        for (auto const& e : moving->start_geometry) {
            BoardRect const r = textbox_board_rect(plus(e.start, delta), plus(e.end, delta));
            if (!valid_board_point({ r.min_x, r.min_y }) || !valid_board_point({ r.max_x, r.max_y })) return;
        }
        auto const geometry = moving->start_geometry;   // set_textbox_rect may not touch the record, but be safe
        for (auto const& e : geometry) document.set_textbox_rect(e.id, plus(e.start, delta), plus(e.end, delta));
        return;
    }
    if (auto* resize = std::get_if<DragState::ResizeTextbox>(&document.drag.state)) {
        // The size is worked out from the rectangle at the press and the current pointer, not from
        // the last frame's result. A rectangle out of range leaves the last accepted one in place.
        BoardRect const start { resize->start_min.x, resize->start_min.y, resize->start_max.x, resize->start_max.y };
        BoardRect const r = resize_textbox_rect(resize->handle, board, start, resize->anchor);
        if (!valid_board_point({ r.min_x, r.min_y }) || !valid_board_point({ r.max_x, r.max_y })) return;
        document.set_textbox_rect(resize->textbox_id, { r.min_x, r.min_y }, { r.max_x, r.max_y });
    }
}

}  // namespace interaction
