// The camera (zoom about the pointer, scroll and middle-button panning) and
// the crop drag.
#include "canvas_view/interaction/gestures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace interaction {

namespace {

constexpr float EPSILON = std::numeric_limits<float>::epsilon();


// Floor or ceiling of a pixel coordinate, limited to 0..limit.
uint32_t to_pixel(double value, uint32_t limit) {
    // Written as a negation so that NaN also gives 0. Limiting the value before the cast keeps it
    // within what the integer can hold.
    if (!(value > 0)) return 0;
    return static_cast<uint32_t>(std::min(value, static_cast<double>(limit)));
}

}  // namespace

void zoom_and_scroll(CanvasDocument& document, ScreenRect canvas_rect, Point pointer, float factor, Point scroll) {
    if (std::isfinite(factor) && factor > 0.0f && std::fabs(factor - 1.0f) > EPSILON) {
        Point const c = canvas_rect.centre();
        float const z0 = document.zoom;
        // The board point under the pointer, which the new pan keeps in place. With no pan, zoom 1
        // and a pointer 100 right of centre, it is 100; zooming to 2 gives a pan of 100 - 200 =
        // -100, and 100 * 2 - 100 is again 100.
        Point const w { (pointer.x - c.x - document.pan.x) / z0, (pointer.y - c.y - document.pan.y) / z0 };
        float const z1 = std::clamp(z0 * factor, MIN_ZOOM, MAX_ZOOM);
        Point const pan { pointer.x - c.x - w.x * z1, pointer.y - c.y - w.y * z1 };
        // Zoom and pan change together or not at all; changing one alone would shift the board
        // under the pointer.
        if (std::isfinite(z1) && canvas::pan_in_range(pan, z1)) {
            document.zoom = z1;
            document.pan = pan;
        }
    }
    if (scroll.x != 0.0f || scroll.y != 0.0f) pan_by(document, scroll);
}

void pan_by(CanvasDocument& document, Point delta) {
    Point const pan { document.pan.x + delta.x, document.pan.y + delta.y };
    if (canvas::pan_in_range(pan, document.zoom)) document.pan = pan;
}

// Returns false, with the document unchanged, when the image already has a crop pending or is an
// SVG.
bool begin_crop_drag(CanvasDocument& document, ImagePlacement const& placement, Point pointer) {
    int64_t const id = placement.id();
    auto const& pending = document.pending_crop_ids;
    if (std::find(pending.begin(), pending.end(), id) != pending.end()) return false;
    if (is_svg_mime(placement.record.asset.mime_type)) return false;
    document.select_single_placement(id);
    document.image_move.reset();
    document.drag = {};
    document.marquee.reset();
    document.draft.tool = CanvasTool::None;
    document.crop_drag = CropDrag { id, pointer, pointer };
    document.new_item_preview.clear();
    return true;
}

// Turns the dragged screen rectangle into a pixel rectangle of the asset. The old request is
// cleared first, so every early return leaves no request.
void finish_crop_drag(CanvasDocument& document, ScreenRect canvas_rect, CropDrag const& drag) {
    document.crop_request.reset();
    ImagePlacement const* it = placement_by_id(document, drag.placement_id);
    if (!it) return;
    ScreenRect const b = placement_screen_bounds(document, canvas_rect, *it);
    Point const q { std::clamp(drag.current.x, b.min_x, b.max_x), std::clamp(drag.current.y, b.min_y, b.max_y) };
    ScreenRect const r = rect_between(drag.start, q);
    // The negated tests reject NaN as well as empty sizes, and protect the divisions below.
    if (!(r.width() > 0) || !(r.height() > 0) || !(b.width() > 0) || !(b.height() > 0)) return;
    auto const& asset = it->record.asset;
    double const W = asset.width;
    double const H = asset.height;
    // Maps a screen coordinate linearly to asset pixels: with bounds starting at 100 and 200 wide,
    // 150 falls on pixel 200 of an 800-pixel side.
    auto frac = [](float v, float lo, float size, double pixels) {
        return std::clamp((static_cast<double>(v) - lo) / size * pixels, 0.0, pixels);
    };
    double const fx0 = frac(r.min_x, b.min_x, b.width(), W);
    double const fy0 = frac(r.min_y, b.min_y, b.height(), H);
    double const fx1 = frac(r.max_x, b.min_x, b.width(), W);
    double const fy1 = frac(r.max_y, b.min_y, b.height(), H);
    // Low edges round down and high edges up, so partly covered pixels are included: 10.2 to 20.1
    // becomes 10 to 21.
    uint32_t const x0 = to_pixel(std::floor(fx0), asset.width);
    uint32_t const y0 = to_pixel(std::floor(fy0), asset.height);
    uint32_t const x1 = to_pixel(std::ceil(fx1), asset.width);
    uint32_t const y1 = to_pixel(std::ceil(fy1), asset.height);
    if (x1 <= x0 || y1 <= y0) return;
    CropRequest request;
    request.asset = asset;
    request.item_id = drag.placement_id;
    request.rect = { x0, y0, x1 - x0, y1 - y0 };
    // The distance from the image's centre to the crop's centre in asset pixels, taken before
    // rounding: 200 to 400 of 800 gives -100.
    request.offset_x = static_cast<float>((fx0 + fx1) / 2 - W / 2);
    request.offset_y = static_cast<float>((fy0 + fy1) / 2 - H / 2);
    document.crop_request = std::move(request);
}

}  // namespace interaction
