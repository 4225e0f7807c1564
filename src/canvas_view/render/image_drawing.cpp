/*
 * Draws single images straight into an ImGui draw list by one of two routes, depending on the kind
 * of texture the placement holds. Managed and Shared textures become a quad through the
 * placement's four screen corners, which keeps its rotation. Owned ones are asked of the SVG
 * textures at a pixel size and drawn as an upright rectangle. Both routes draw no image when there
 * is no texture id.
 */
#include "canvas_view/render/image_drawing.h"

#include "canvas/screen_mapping.h"
#include "canvas_view/render/board_paint.h"
#include "canvas_view/render/colors.h"
#include "canvas_view/render/svg_textures.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace render {

namespace {

ImVec2 to_imvec(Point p) { return { p.x, p.y }; }

// An empty result means there is nothing to draw, as for an Owned texture or a null handle. An id
// of 0 is passed on as it is, and the caller paints a plain card for it. `screen_pixels` matters
// to Managed textures alone, since a Shared preview has one id for all sizes.
std::optional<uint64_t> mesh_texture_id(CanvasTexture const& texture, float screen_pixels) {
    if (auto const* managed = std::get_if<CanvasTexture::Managed>(&texture.kind))
        return managed->handle ? std::optional(managed->handle->texture_id_for_side(screen_pixels)) : std::nullopt;
    if (auto const* shared = std::get_if<CanvasTexture::Shared>(&texture.kind))
        return shared->preview ? std::optional(shared->preview->texture_id) : std::nullopt;
    return std::nullopt;
}

// Physical pixels a length of screen points covers, at least 1.
uint32_t pixels_of(float points, float pixels_per_point) {
    float const pixels = std::round(points * pixels_per_point);
    // Written as a negation so that NaN, which fails every comparison, also gives 1 and never
    // reaches the integer cast. With 2 pixels per point, 0.2 points round from 0.4 to 0 and are
    // raised to 1.
    if (!(pixels >= 1.0f)) return 1;
    return pixels > 65535.0f ? 65535u : uint32_t(pixels);
}

}  // namespace

void paint_image_mesh(ImDrawList& painter, CanvasDocument const& document, ScreenRect canvas_rect,
                      ImagePlacement const& placement, float pixels_per_point) {
    auto const corners = canvas::placement_screen_corners(canvas_rect, document.pan, document.zoom, placement.record);
    // Nothing outside the canvas shows, so a texture still to be uploaded
    // is not asked for there.
    if (!rects_meet(canvas::bounds_of(corners), canvas_rect)) return;
    // The longer of the two edges that leave corner 0. Measuring along the edges keeps the
    // requested size the same at any rotation, where the bounding box would grow as the image
    // turns.
    float const side = std::max(std::hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y),
                                std::hypot(corners[3].x - corners[0].x, corners[3].y - corners[0].y));
    auto const texture_id = mesh_texture_id(placement.texture, side * pixels_per_point);
    if (!texture_id) return;
    // A texture waiting for its upload: the picture's face, until a later frame.
    if (*texture_id == 0) {
        painter.AddQuadFilled(to_imvec(corners[0]), to_imvec(corners[1]), to_imvec(corners[2]), to_imvec(corners[3]),
                              PLACEHOLDER_CARD);
        return;
    }
    // The texture corners run in the same order as the screen corners, from top left through top
    // right; changing one order alone would mirror or twist the picture.
    painter.AddImageQuad(reinterpret_cast<ImTextureID>(*texture_id), to_imvec(corners[0]), to_imvec(corners[1]),
                         to_imvec(corners[2]), to_imvec(corners[3]), ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1),
                         ImVec2(0, 1), IM_COL32_WHITE);
}

void paint_image_via_loader(ImDrawList& painter, canvas::CanvasUi& ui, ImagePlacement const& placement,
                            ScreenRect screen_rect) {
    auto const* owned = std::get_if<CanvasTexture::Owned>(&placement.texture.kind);
    if (!owned || !ui.svg) return;
    // Rounded to physical pixels, so the raster maps one to one on screen.
    uint32_t const width = pixels_of(screen_rect.width(), ui.pixels_per_point);
    uint32_t const height = pixels_of(screen_rect.height(), ui.pixels_per_point);
    auto const texture_id = ui.svg->texture(*owned, width, height);
    if (!texture_id) return;
    painter.AddImage(reinterpret_cast<ImTextureID>(*texture_id), ImVec2(screen_rect.min_x, screen_rect.min_y),
                     ImVec2(screen_rect.max_x, screen_rect.max_y));
}

}  // namespace render
