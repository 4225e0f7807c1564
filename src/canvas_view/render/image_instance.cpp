/*
 * Converts screen rectangles into quad records for the image pass and splits the ordered texture
 * list into runs that can share a draw.
 */
#include "canvas_view/render/image_instance.h"

#include <algorithm>

namespace render {

ImageInstance make_image_instance(ScreenRect canvas_rect, ScreenRect screen_bounds) {
    float const width = std::max(canvas_rect.width(), 1.0f);
    float const height = std::max(canvas_rect.height(), 1.0f);
    auto ndc_x = [&](float x) { return 2.0f * (x - canvas_rect.min_x) / width - 1.0f; };
    auto ndc_y = [&](float y) { return 1.0f - 2.0f * (y - canvas_rect.min_y) / height; };
    // Screen y grows down and device y grows up, so the bottom-left corner takes max_y. In a
    // canvas from 0 to 200, y = 50 gives 1 - 2 × 50 / 200 = 0.5.
    return ImageInstance{
        .min_ndc = { ndc_x(screen_bounds.min_x), ndc_y(screen_bounds.max_y) },
        .max_ndc = { ndc_x(screen_bounds.max_x), ndc_y(screen_bounds.min_y) },
        .min_uv = { 0.0f, 1.0f },
        .max_uv = { 1.0f, 0.0f },
    };
}

std::vector<ImageBatch> group_image_batches(std::span<std::shared_ptr<PreviewTexture const> const> textures) {
    std::vector<ImageBatch> batches;
    auto id_of = [](std::shared_ptr<PreviewTexture const> const& texture) {
        return texture ? texture->texture_id : 0;
    };
    for (uint32_t i = 0; i < textures.size(); ++i) {
        // Ids 7, 7, 9, 7 give [0, 2), [2, 3) and [3, 4): equal ids that are apart stay separate,
        // which preserves draw order. A null texture counts as id 0.
        if (batches.empty() || id_of(batches.back().texture) != id_of(textures[i])) {
            if (!batches.empty()) batches.back().end = i;
            batches.push_back({ textures[i], i, i });
        }
    }
    if (!batches.empty()) batches.back().end = uint32_t(textures.size());
    return batches;
}

}  // namespace render
