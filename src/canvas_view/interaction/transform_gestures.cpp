// Rotating an image about its centre by a rotated corner, and resizing it
// uniformly by a corner of its screen bounds.
#include "canvas_view/interaction/gestures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace interaction {

namespace {

constexpr float EPSILON = std::numeric_limits<float>::epsilon();
constexpr float QUARTER_TURN = std::numbers::pi_v<float> / 2;
constexpr float RADIANS_PER_DEGREE = std::numbers::pi_v<float> / 180;

// Makes the image the sole selection and ends the other gestures. `transform_drag` is not touched
// here; both callers set its state afterwards.
void clear_for_transform(CanvasDocument& document, int64_t id) {
    document.end_textbox_edit();
    document.selected_placements = { id };
    document.selected_annotations.clear();
    document.image_move.reset();
    document.annotation_move.reset();
    document.marquee.reset();
    document.crop_drag.reset();
    document.draft.tool = CanvasTool::None;
    document.drag = {};
    document.new_item_preview.clear();
}


}  // namespace

void begin_rotate_image(CanvasDocument& document, ScreenRect canvas_rect, ImagePlacement const& placement) {
    auto const& item = placement.record.item;
    // The rotation, id and screen centre are copied before the document is changed below. The
    // centre stays fixed for the whole gesture.
    TransformDrag::RotateImage rotate { item.rotation, placement.id(),
                                        world_to_screen(document, { item.x, item.y }, canvas_rect) };
    clear_for_transform(document, rotate.placement_id);
    document.transform_drag.state = rotate;
}

void begin_resize_image(CanvasDocument& document, ScreenRect canvas_rect, ImagePlacement const& placement,
                        ImageCorner corner) {
    ScreenRect const b = placement_screen_bounds(document, canvas_rect, placement);
    Point const centre = b.centre();
    Point const corners[] = { { b.min_x, b.min_y }, { b.max_x, b.min_y }, { b.min_x, b.max_y }, { b.max_x, b.max_y } };
    // The table relies on the enum's order: min/min, max/min, min/max, max/max. The cap at 3 keeps
    // larger values inside the array.
    Point const pressed = corners[std::min<int>(static_cast<int>(corner), 3)];
    TransformDrag::ResizeImage resize { placement.record.item.scale, distance(centre, pressed), placement.id(), centre };
    clear_for_transform(document, resize.placement_id);
    document.transform_drag.state = resize;
}

// Computes rotation or scale from the values at the press, not from the previous frame. If the
// image is gone, nothing is changed.
void transform_step(CanvasDocument& document, Point pointer, bool alt) {
    if (auto* rotate = std::get_if<TransformDrag::RotateImage>(&document.transform_drag.state)) {
        ImagePlacement* placement = placement_by_id(document, rotate->placement_id);
        if (!placement) return;
        float const dx = pointer.x - rotate->centre.x;
        float const dy = pointer.y - rotate->centre.y;
        float angle = rotate->start_rotation;
        // This close to the centre the pointer has no meaningful direction, so the starting
        // rotation is used.
        if (dx * dx + dy * dy > EPSILON) {
            // Screen y grows downwards, so a pointer straight above the centre gives an `atan2` of
            // minus a quarter turn; adding one makes that rotation zero.
            angle = std::atan2(dy, dx) + QUARTER_TURN;
            float const snap = document.rotation_snap_degrees;
            if (snap > EPSILON && !alt) {
                float const step = snap * RADIANS_PER_DEGREE;
                // With a snap of 15 degrees the step is about 0.262 radians; an angle of 0.30 is
                // 1.15 steps, which rounds to one step. Holding alt skips this.
                angle = std::round(angle / step) * step;
            }
        }
        if (!std::isfinite(angle)) return;
        float& rotation = placement->record.item.rotation;
        // The negated test also replaces a stored rotation that is NaN.
        if (!(std::fabs(rotation - angle) <= EPSILON)) rotation = angle;
        return;
    }
    if (auto* resize = std::get_if<TransformDrag::ResizeImage>(&document.transform_drag.state)) {
        ImagePlacement* placement = placement_by_id(document, resize->placement_id);
        if (!placement) return;
        float const d = distance(resize->centre, pointer);
        // A start scale of 0.5, a start distance of 100 and a pointer now at 150 give a ratio of
        // 1.5 and a scale of 0.75.
        float const ratio = resize->start_distance <= EPSILON ? 1.0f : d / resize->start_distance;
        float const w = std::max(static_cast<float>(placement->record.asset.width), 1.0f);
        float const h = std::max(static_cast<float>(placement->record.asset.height), 1.0f);
        // The larger quotient comes from the shorter side, so at this scale neither side is below
        // the minimum.
        float const least = std::max(SMALLEST_IMAGE_SIDE / w, SMALLEST_IMAGE_SIDE / h);
        float scale = resize->start_scale * ratio;
        scale = std::isnan(scale) ? least : std::max(least, scale);
        // Neither side may grow past the board's range; such a frame leaves
        // the last valid scale.
        if (!std::isfinite(scale) || w * scale > BOARD_LIMIT || h * scale > BOARD_LIMIT) return;
        document.set_placement_scale(resize->placement_id, scale);
    }
}

}  // namespace interaction
