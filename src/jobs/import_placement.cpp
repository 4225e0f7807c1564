// Display scale and centre of a new image on its board.
#include "jobs/jobs.h"

#include <algorithm>
#include <cmath>

// Shrinks by the square root of the area ratio and never enlarges. An image of 4000 by 3000 with a
// target area of 3,000,000 gets 0.5 and shows as 2000 by 1500.
float import_scale(uint32_t width, uint32_t height, bool auto_scale, float import_target_canvas_area) {
    if (!auto_scale || width == 0 || height == 0) return 1.0f;
    // Converted before multiplying, as the product of two 32-bit sizes could wrap.
    float const area = static_cast<float>(width) * static_cast<float>(height);
    return std::min(std::sqrt(std::max(import_target_canvas_area, 1.0f) / area), 1.0f);
}

// At a scale of 0.001 an image 10000 wide counts as 100 wide, not 10.
Footprint import_footprint(uint32_t width, uint32_t height, float scale) {
    // Tiny scales still take up a findable spot; the stored scale is unchanged.
    float const floored = std::max(scale, 0.01f);
    return { static_cast<float>(width) * floored, static_cast<float>(height) * floored };
}

namespace {

BoardRect rect_around(float x, float y, float width, float height) {
    // NaN is tested first because std::max would pass it through; negative sizes become zero.
    auto half = [](float size) { return std::isnan(size) ? 0.0f : std::max(size, 0.0f) / 2.0f; };
    return { x - half(width), y - half(height), x + half(width), y + half(height) };
}

}  // namespace

Result<BoardPoint> choose_import_position(Storage const& storage, int64_t board_id, BoardPoint origin,
                                          std::optional<BoardPoint> preferred_centre, BoardRect visible_rect,
                                          Footprint footprint, float gap) {
    auto layout = TRY(storage.load_board_layout(board_id));
    if (preferred_centre) {
        if (layout.empty()) return *preferred_centre;
        BoardRect const wanted = rect_around(preferred_centre->x, preferred_centre->y, footprint.width, footprint.height);
        bool const blocked = std::any_of(layout.begin(), layout.end(), [&](BoardLayoutItem const& item) {
            return canvas::collides(wanted, rect_around(item.x, item.y, item.width, item.height), gap);
        });
        if (!blocked) return *preferred_centre;
    }
    // The search is given the origin and the visible area, not the blocked preferred centre.
    return find_free_spot(layout, origin, visible_rect, footprint.width, footprint.height, gap);
}
