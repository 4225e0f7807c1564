// Layout work on the open board: the rectangles a moving group snaps to, the
// arrange commands and the average-area command on the selection, and the
// three previews of things about to land on the board.

#include "canvas/document.h"
#include "canvas/document_layout.h"
#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Snapping reach and the distance under which a snapped group stays put, in
// screen points.
constexpr float SNAP_DISTANCE = 32.0f;
// Divided by the zoom before it is compared with board distances: at zoom 2 a snapped group keeps
// its spot within 3.2 board units.
constexpr float SNAP_STICKINESS = 6.4f;

bool contains(std::span<int64_t const> ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Layout items are placed by their centre: x = 100 with width 40 spans 80 to 120.
BoardRect rect_of(BoardLayoutItem const& r) {
    return { r.x - r.width / 2, r.y - r.height / 2, r.x + r.width / 2, r.y + r.height / 2 };
}

// Grows a box around the rectangles added. The box stays empty until the first one, so "nothing
// added" differs from a box at the origin.
struct Bounds {
    std::optional<BoardRect> box;
    void add(BoardRect const& r) {
        if (!box) {
            box = r;
            return;
        }
        box->min_x = std::fmin(box->min_x, r.min_x);
        box->min_y = std::fmin(box->min_y, r.min_y);
        box->max_x = std::fmax(box->max_x, r.max_x);
        box->max_y = std::fmax(box->max_y, r.max_y);
    }
};

// Positions stay relative to the packed block; move_placements adds the offset that puts the block
// on the board.
std::vector<PlacementMove> moves_of(canvas::PackedLayout const& layout) {
    std::vector<PlacementMove> moves;
    moves.reserve(layout.positions.size());
    for (auto const& p : layout.positions) moves.push_back({ p.item_id, p.x, p.y });
    return moves;
}

// Replaces the whole list. The entries carry no label and share key 0, so they can't be told apart
// by key.
void set_preview(std::vector<ImportPlaceholder>& list, std::vector<CentredRect> rects) {
    list.clear();
    for (auto const& r : rects) list.push_back({ "", 0, r.x, r.y, r.width, r.height });
}

}  // namespace

namespace document {

// Walks the placements, not the ids, so an unknown id adds nothing and a repeated id still gives
// one rectangle.
std::vector<BoardLayoutItem> placement_rects_for_ids(std::span<ImagePlacement const> placements,
                                                     std::span<int64_t const> ids) {
    std::vector<BoardLayoutItem> out;
    for (auto const& p : placements) {
        if (!contains(ids, p.id())) continue;
        float s = std::fmax(p.record.item.scale, 0.01f);
        out.push_back({ p.id(), p.record.item.x, p.record.item.y, static_cast<float>(p.record.asset.width) * s,
                        static_cast<float>(p.record.asset.height) * s });
    }
    return out;
}

// Image sizes play no part: centres at x = 0 and x = 100 give 50, however wide either image is.
Point selection_centre(CanvasDocument const& document) {
    Bounds centres;
    for (auto const& p : document.placements) {
        if (!contains(document.selected_placements, p.id())) continue;
        centres.add({ p.record.item.x, p.record.item.y, p.record.item.x, p.record.item.y });
    }
    if (!centres.box) return {};
    return { (centres.box->min_x + centres.box->max_x) * 0.5f, (centres.box->min_y + centres.box->max_y) * 0.5f };
}

}  // namespace document

namespace {

// The snap rectangles of `document`, leaving out the placement at each place
// `moving(i)` of the placement list holds for.
template <class Moving>
void collect_snap_rects(CanvasDocument const& document, Moving moving, std::vector<BoardRect>& out) {
    // Cleared rather than replaced, so a caller passing the same vector again reuses its storage.
    out.clear();
    out.reserve(document.placements.size() + document.import_placeholders.size());
    for (std::size_t i = 0; i < document.placements.size(); ++i) {
        if (moving(i)) continue;
        auto const& item = document.placements[i].record.item;
        auto const& asset = document.placements[i].record.asset;
        float s = std::fmax(item.scale, 0.01f);
        float w = static_cast<float>(asset.width) * s;
        float h = static_cast<float>(asset.height) * s;
        out.push_back({ item.x - w * 0.5f, item.y - h * 0.5f, item.x + w * 0.5f, item.y + h * 0.5f });
    }
    for (auto const& a : document.annotations) {
        // Of the annotations, only text boxes offer edges to snap to.
        if (a.kind != AnnotationKind::Textbox) continue;
        out.push_back(textbox_board_rect({ a.start_x, a.start_y }, { a.end_x, a.end_y }));
    }
    for (auto const& ph : document.import_placeholders)
        out.push_back({ ph.x - ph.width * 0.5f, ph.y - ph.height * 0.5f, ph.x + ph.width * 0.5f,
                        ph.y + ph.height * 0.5f });
}

}  // namespace

std::vector<BoardRect> CanvasDocument::snap_rects(std::span<int64_t const> moving_ids) const {
    // A large group is looked up sorted instead of scanned per placement.
    std::vector<int64_t> sorted_ids;
    // Binary search needs sorted ids, and the caller's span is read-only, so larger groups are
    // sorted in a copy.
    bool const sorted = moving_ids.size() > 8;
    if (sorted) {
        sorted_ids.assign(moving_ids.begin(), moving_ids.end());
        std::sort(sorted_ids.begin(), sorted_ids.end());
    }
    auto moving = [&](std::size_t i) {
        int64_t const id = placements[i].id();
        return sorted ? std::binary_search(sorted_ids.begin(), sorted_ids.end(), id) : contains(moving_ids, id);
    };
    std::vector<BoardRect> out;
    collect_snap_rects(*this, moving, out);
    return out;
}

// The flags go by place in the placement list, not by id, so they must match its current order.
// Places past the end of the flags count as not moving.
void CanvasDocument::snap_rects_into(std::span<uint8_t const> moving_at, std::vector<BoardRect>& out) const {
    collect_snap_rects(*this, [&](std::size_t i) { return i < moving_at.size() && moving_at[i] != 0; }, out);
}

// Plans, packs and applies in one go. The plan holds all that packing needs, so the middle step
// doesn't touch the document. Returns how many placements moved, 0 when fewer than two are
// selected.
std::size_t CanvasDocument::arrange_compact(float gap) {
    auto const plan = plan_compact_arrange(gap);
    if (!plan) return 0;
    return apply_compact_arrange(*plan, canvas::pack_items(plan->items, plan->gap));
}

std::optional<CompactArrangePlan> CanvasDocument::plan_compact_arrange(float gap) const {
    auto rects = document::selected_placement_rects(*this);
    if (rects.size() < 2) return std::nullopt;
    // The packer is handed the sizes in this sorted order, here and in build_group_preview.
    canvas::sort_sizes_for_packing(rects);
    return CompactArrangePlan { std::move(rects), document::selection_centre(*this), gap };
}

std::size_t CanvasDocument::apply_compact_arrange(CompactArrangePlan const& plan,
                                                  std::optional<canvas::PackedLayout> const& layout) {
    if (!layout) return 0;
    Point const c = plan.centre;
    // Puts the middle of the block on the planned centre: centre 100 and width 60 give an offset
    // of 70, so the block spans 70 to 130.
    return move_placements(moves_of(*layout), c.x - layout->width / 2, c.y - layout->height / 2);
}

// Lines the selection up by its present x order; the stable sort keeps images with equal x in list
// order. The row is built from 0 and then shifted so that its middle lands on the selection's
// centre.
std::size_t CanvasDocument::arrange_row(float gap) {
    auto rects = document::selected_placement_rects(*this);
    if (rects.size() < 2) return 0;
    std::stable_sort(rects.begin(), rects.end(), [](BoardLayoutItem const& a, BoardLayoutItem const& b) {
        return canvas::total_order_key(a.x) < canvas::total_order_key(b.x);
    });
    Point const c = document::selection_centre(*this);
    float tallest = 0;
    for (auto const& r : rects) tallest = std::max(tallest, r.height);
    std::vector<PlacementMove> moves;
    float s = 0;
    for (auto const& r : rects) {
        // The edge with the larger y lies at `tallest` for each image, so images of different
        // heights line up along it. Widths 40 and 20 with gap 10 get centres 20 and 60.
        moves.push_back({ r.item_id, s + r.width / 2, tallest - r.height / 2 });
        s = s + r.width + gap;
    }
    // The loop also adds a gap after the last image. In the example above s ends at 80 and the
    // total is 70. The clamp below covers a negative gap that outweighs the widths.
    float total = s - gap;
    total = total > 0 ? total : 0.0f;
    return move_placements(std::move(moves), c.x - total / 2, c.y - tallest / 2);
}

// The same method as arrange_row with the axes swapped: ordered by y, with the edges of smaller x
// in line.
std::size_t CanvasDocument::arrange_column(float gap) {
    auto rects = document::selected_placement_rects(*this);
    if (rects.size() < 2) return 0;
    std::stable_sort(rects.begin(), rects.end(), [](BoardLayoutItem const& a, BoardLayoutItem const& b) {
        return canvas::total_order_key(a.y) < canvas::total_order_key(b.y);
    });
    Point const c = document::selection_centre(*this);
    float widest = 0;
    for (auto const& r : rects) widest = std::max(widest, r.width);
    std::vector<PlacementMove> moves;
    float s = 0;
    for (auto const& r : rects) {
        // Heights 30 and 50 with gap 5 get centres 15 and 60, and the total comes to 85.
        moves.push_back({ r.item_id, r.width / 2, s + r.height / 2 });
        s = s + r.height + gap;
    }
    float total = s - gap;
    total = total > 0 ? total : 0.0f;
    return move_placements(std::move(moves), c.x - widest / 2, c.y - total / 2);
}

std::size_t CanvasDocument::set_selection_average_area(float area) {
    // A target that is not a positive number is no target at all.
    if (!(area > 0)) return 0;
    constexpr float EPSILON = std::numeric_limits<float>::epsilon();
    std::size_t changed = 0;
    for (int64_t id : selected_placements) {
        ImagePlacement* placement = find_placement(id);
        if (!placement) continue;
        auto const& asset = placement->record.asset;
        float const pixels = static_cast<float>(asset.width) * static_cast<float>(asset.height);
        // An image without area keeps its scale.
        if (pixels <= EPSILON) continue;
        // Area grows with the square of the scale. A 400 by 100 image with target 10000 gets the
        // square root of 10000 / 40000, which is 0.5, and covers 200 by 50.
        float scale = std::sqrt(area / pixels);
        // Keeps both sides at 24 board units or more. For 400 by 100 the least scale is 0.24, so a
        // target area of 400, which asks for 0.1, ends at 96 by 24.
        float const smallest = std::max(24.0f / std::max(static_cast<float>(asset.width), 1.0f),
                                        24.0f / std::max(static_cast<float>(asset.height), 1.0f));
        scale = std::fmax(scale, smallest);
        float& current = placement->record.item.scale;
        // An image already at this scale is neither counted nor marked as dirty.
        if (std::fabs(current - scale) <= EPSILON) continue;
        current = scale;
        // Marks each id once. An id of zero or below isn't marked, though its change still counts.
        if (id > 0 && !contains(dirty_placement_ids, id)) dirty_placement_ids.push_back(id);
        ++changed;
    }
    return changed;
}

// Lays the group out as a block, centres it on the target, looks for a spot to snap to, and stores
// clones at the final positions. The live placements are only read. With no matching placement the
// preview is dropped.
void CanvasDocument::build_group_preview(std::span<int64_t const> ids, Point target,
                                         [[maybe_unused]] ScreenRect canvas_rect) {
    auto items = document::placement_rects_for_ids(placements, ids);
    if (items.empty()) {
        group_preview.reset();
        return;
    }

    // Lay the group out as one packed block where it stands now.
    if (items.size() >= 2) {
        Bounds before;
        for (auto const& item : items) before.add(rect_of(item));
        // Taken before packing from the full footprints, so the packed block is centred where the
        // group stood.
        Point const c0 { (before.box->min_x + before.box->max_x) * 0.5f, (before.box->min_y + before.box->max_y) * 0.5f };
        canvas::sort_sizes_for_packing(items);
        // When packing gives no layout, the items keep their present arrangement. Sorting has
        // changed their order, so positions are matched by id.
        if (auto layout = canvas::pack_items(items, image_gap)) {
            for (auto& item : items) {
                auto p = std::find_if(layout->positions.begin(), layout->positions.end(),
                                      [&](canvas::PackedPosition const& q) { return q.item_id == item.item_id; });
                if (p == layout->positions.end()) continue;
                item.x = p->x + c0.x - layout->width / 2;
                item.y = p->y + c0.y - layout->height / 2;
            }
        }
    }

    Bounds laid_out;
    for (auto const& item : items) laid_out.add(rect_of(item));
    // The box is set, because an empty item list returned at the top.
    BoardRect const box = *laid_out.box;
    Point const c { (box.min_x + box.max_x) * 0.5f, (box.min_y + box.max_y) * 0.5f };
    Point const offset { target.x - c.x, target.y - c.y };
    BoardRect const group { box.min_x + offset.x, box.min_y + offset.y, box.max_x + offset.x, box.max_y + offset.y };

    // The floor avoids dividing by a zoom of zero. At zoom 2 the snapping distance of 32 points
    // becomes 16 board units.
    float const reach = std::fmax(zoom, 0.01f);
    // The group's own placements are left out, or the preview could snap to where its images still
    // stand.
    auto const neighbours = snap_rects(ids);
    AlignedSpotQuery const query { group, offset, image_gap, SNAP_DISTANCE / reach };

    std::optional<BoardRect> previous;
    // The spot of the last preview is a candidate only if it was snapped and still scores against
    // the present target and neighbours.
    if (group_preview && group_preview->group_preview_snapped
        && canvas::score_candidate(group_preview->group_preview_snap_rect, CandidateAxis::Kept, CandidateAxis::Kept,
                                   query, neighbours, OWN_SPOT_INDEX))
        previous = group_preview->group_preview_snap_rect;
    auto const found = canvas::find_aligned_spot(neighbours, query);

    std::optional<BoardRect> spot;
    if (found && previous) {
        Point const f = found->centre();
        Point const p = previous->centre();
        // Stay on the last spot while the best one is only a few points away,
        // so the preview does not flicker between neighbouring spots.
        spot = std::hypot(f.x - p.x, f.y - p.y) <= SNAP_STICKINESS / reach ? previous : found;
    } else {
        // With only one candidate there is nothing to flicker between, so it is taken as it is.
        spot = found ? found : previous;
    }

    Point snapped_target = target;
    bool snapped = false;
    if (spot) {
        Point const r = spot->centre();
        Point const g = group.centre();
        // Measured again on screen with the real zoom, and exactly 32 points is too far. At zoom 2
        // a spot 10 board units away is 20 points off and snaps; one 16 units away does not.
        float const on_screen = zoom * std::hypot(r.x - g.x, r.y - g.y);
        if (on_screen < SNAP_DISTANCE) {
            snapped_target = { target.x + (r.x - g.x), target.y + (r.y - g.y) };
            snapped = true;
        }
    }
    // One shift for the whole group, which keeps its spacing: a laid-out centre at x = 100 and a
    // snapped target at 130 move each copy by 30.
    Point const delta { snapped_target.x - c.x, snapped_target.y - c.y };

    std::vector<ImagePlacement> copies;
    // The copies follow the order of the given ids, not the sorted order used for packing.
    for (int64_t id : ids) {
        ImagePlacement const* source = find_placement(id);
        if (!source) continue;
        auto laid = std::find_if(items.begin(), items.end(), [&](BoardLayoutItem const& i) { return i.item_id == id; });
        if (laid == items.end()) continue;
        ImagePlacement copy = source->clone();
        copy.record.item.x = laid->x + delta.x;
        copy.record.item.y = laid->y + delta.y;
        copies.push_back(std::move(copy));
    }
    if (copies.empty()) {
        group_preview.reset();
        return;
    }
    // The snapped rectangle is kept for the next call, which weighs it against the new best spot.
    // Without a snap an empty one is stored and the flag keeps it from being used.
    group_preview = GroupPreview { std::move(copies), snapped_target, snapped, snapped ? *spot : BoardRect {} };
}

void CanvasDocument::clear_group_preview() { group_preview.reset(); }

void CanvasDocument::set_new_item_preview(std::vector<CentredRect> rects) { set_preview(new_item_preview, std::move(rects)); }

// The drop preview has a list of its own and stays as it is.
void CanvasDocument::clear_new_item_preview() { new_item_preview.clear(); }

void CanvasDocument::set_drop_preview(std::vector<CentredRect> rects) { set_preview(drop_preview, std::move(rects)); }
