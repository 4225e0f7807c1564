/*
 * Maps board placements to screen geometry. A placement's position goes through the same pan and
 * zoom mapping as a plain board point, its four rotated corners are laid around that centre, and a
 * box can then be taken around them. The functions hold no state.
 */
#include "canvas/screen_mapping.h"

#include <algorithm>
#include <cmath>

namespace canvas {

Point board_to_screen(ScreenRect canvas_rect, Point pan, float zoom, Point board) {
    Point const c = canvas_rect.centre();
    // Pan is added after zooming, so it counts in screen units: centre 400, pan 10, zoom 2 and
    // board 50 give 510.
    return { c.x + pan.x + zoom * board.x, c.y + pan.y + zoom * board.y };
}

std::array<Point, 4> placement_screen_corners(ScreenRect canvas_rect, Point pan, float zoom,
                                              BoardItemWithAsset const& record) {
    float const scale = std::fmax(record.item.scale, 0.01f);   // not a number shows as 0.01
    Point const centre = board_to_screen(canvas_rect, pan, zoom, { record.item.x, record.item.y });
    // Half extents, as corners are offsets from the centre: width 200, scale 0.5, zoom 2 give 100.
    float const hx = static_cast<float>(record.asset.width) * scale * zoom / 2;
    float const hy = static_cast<float>(record.asset.height) * scale * zoom / 2;
    float const cos_r = std::cos(record.item.rotation);
    float const sin_r = std::sin(record.item.rotation);
    auto corner = [&](float x, float y) {
        return Point { centre.x + x * cos_r - y * sin_r, centre.y + x * sin_r + y * cos_r };
    };
    return { corner(-hx, -hy), corner(hx, -hy), corner(hx, hy), corner(-hx, hy) };
}

bool placement_shown(BoardItemWithAsset const& record) {
    auto const& item = record.item;
    return record.asset.width > 0 && record.asset.height > 0 && std::isfinite(item.scale) &&
           std::isfinite(item.rotation) && std::isfinite(item.x) && std::isfinite(item.y);
}

ScreenRect bounds_of(std::span<Point const> points) {
    if (points.empty()) return {};
    // Starting from the first point rather than zeros keeps the origin out of the box.
    ScreenRect r { points[0].x, points[0].y, points[0].x, points[0].y };
    for (Point const& p : points.subspan(1)) {
        r.min_x = std::min(r.min_x, p.x);
        r.min_y = std::min(r.min_y, p.y);
        r.max_x = std::max(r.max_x, p.x);
        r.max_y = std::max(r.max_y, p.y);
    }
    return r;
}

}  // namespace canvas
