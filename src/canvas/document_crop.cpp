// Crop state: a crop shows at once from the cached preview pixels while a
// worker writes the new image, and is later finished with the new asset or
// cancelled back to what the placement was before.
#include "canvas/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Takes a crop through begin, then finish or cancel, with the state from before it kept in
// crop_originals under the placement's id. begin_crop saves that state, cuts a window out of the
// cached preview pixels and shows it at once. While an entry exists, crop_source and
// cropped_placement_geometry read it instead of the live placement, which already looks cropped.
// finish_crop installs the new asset and drops the entry; cancel_pending_crop moves the saved
// placement back.
std::string missing_item(int64_t id) {
    return fmt::format("missing canvas item {}", id);
}

std::string missing_pixels(int64_t asset_id) {
    return fmt::format("missing cached pixels for asset {}", asset_id);
}

// The centre moved by the crop offset at the placement's displayed scale.
void move_by_offset(BoardItemRecord& item, float offset_x, float offset_y) {
    // The floor also covers a scale that is not a number, since fmax then returns 0.01. At scale
    // 0.5 an offset of 40 source pixels moves the centre by 20.
    float const s = std::fmax(item.scale, 0.01f);
    item.x += s * offset_x;
    item.y += s * offset_y;
}

// One axis of the preview window that shows [start, start + length) of the
// source: at least one pixel, never outside the preview.
std::pair<uint32_t, uint32_t> preview_span(uint32_t preview, uint32_t source, uint32_t start, uint32_t length) {
    // Widened to 64 bits because the products of two 32-bit sizes below would overflow.
    uint64_t const p = preview;
    uint64_t const s = source;
    // The start rounds down and the end rounds up, so partly covered pixels are included. With
    // preview 100, source 1000, start 250 and length 101, lo is 25 and e is 36, giving [25, 36).
    uint32_t const lo = static_cast<uint32_t>(std::min<uint64_t>(p - 1, p * start / s));
    uint64_t const end = std::min<uint64_t>(uint64_t { start } + length, std::numeric_limits<uint32_t>::max());
    uint32_t const e = static_cast<uint32_t>((p * end + s - 1) / s);
    // An empty length still yields one pixel: start 250 with length 0 makes both lo and e 25 in
    // the example above, so hi becomes 26.
    uint32_t const hi = e > lo ? std::min(e, preview) : lo + 1;
    return { lo, hi };
}

}  // namespace

namespace document {

// The rectangle is in source pixels, while the result has the preview's resolution. Each axis is
// mapped on its own, then the window is copied row by row.
Result<RgbaImage> crop_preview(std::span<uint8_t const> rgba, uint32_t preview_width, uint32_t preview_height,
                               uint32_t source_width, uint32_t source_height, CropRect rect) {
    // Must come before preview_span, which divides by the source size and subtracts one from the
    // preview size.
    if (source_width == 0 || source_height == 0 || preview_width == 0 || preview_height == 0)
        return fail("cannot crop zero-sized preview");
    // The row copies below index by these dimensions, so the buffer has to hold exactly four bytes
    // per pixel.
    if (rgba.size() != uint64_t { preview_width } * preview_height * 4)
        return fail("cached preview pixels did not match preview dimensions");

    auto const [x0, x1] = preview_span(preview_width, source_width, rect.x, rect.width);
    auto const [y0, y1] = preview_span(preview_height, source_height, rect.y, rect.height);

    RgbaImage out { {}, x1 - x0, y1 - y0 };
    out.rgba.reserve(std::size_t { out.width } * out.height * 4);
    std::size_t const stride = std::size_t { preview_width } * 4;
    for (uint32_t row = y0; row < y1; ++row) {
        // With a preview 100 wide the stride is 400 bytes, so row 2 from x0 = 25 starts at byte
        // 900.
        auto const first = rgba.begin() + static_cast<std::ptrdiff_t>(row * stride + std::size_t { x0 } * 4);
        out.rgba.insert(out.rgba.end(), first, first + static_cast<std::ptrdiff_t>(std::size_t { x1 - x0 } * 4));
    }
    return out;
}

}  // namespace document

Result<void> CanvasDocument::begin_crop(TextureMaker& maker, CropRequest const& request) {
    ImagePlacement* placement = find_placement(request.item_id);
    if (!placement) return fail(missing_item(request.item_id));
    // Cloned before anything below changes the placement, because cancelling restores it whole
    // from this copy.
    ImagePlacement const before = placement->clone();

    auto cached = preview_pixels.find(request.asset.id);
    if (cached == preview_pixels.end()) return fail(missing_pixels(request.asset.id));

    // A second crop before the first finishes keeps the state before the first.
    if (!crop_originals.contains(request.item_id))
        crop_originals.emplace(request.item_id, CropOriginal { before, *cached->second });

    // The texture's size serves as the size of the cached pixels; crop_preview fails if the two
    // disagree.
    auto const [preview_width, preview_height] = placement->texture.size();
    RgbaImage cropped = TRY(document::crop_preview(*cached->second, preview_width, preview_height, request.asset.width,
                                                   request.asset.height, request.rect));

    CanvasTexture texture = render::make_canvas_texture(
        maker, fmt::format("asset-{}-item-{}-pending-crop", request.asset.id, request.item_id), cropped.rgba,
        cropped.width, cropped.height, PixelsOnly {});

    AssetRecord shown = request.asset;
    // The size of the crop in source pixels, not of the small preview, since the footprint on the
    // board is asset size times scale. A 400 by 300 crop at scale 0.5 covers 200 by 150.
    shown.width = request.rect.width;
    shown.height = request.rect.height;
    placement->record.asset = std::move(shown);
    move_by_offset(placement->record.item, request.offset_x, request.offset_y);
    placement->texture = std::move(texture);
    placement->tier = PreviewTier::Working;
    // An animation left here would go on handing out uncropped frames.
    placement->animation.reset();
    return {};
}

Result<CropSource> CanvasDocument::crop_source(int64_t id) const {
    if (auto kept = crop_originals.find(id); kept != crop_originals.end()) {
        // The size comes from the saved texture, as the live one already has the cropped size and
        // would not match the saved pixels.
        auto const [w, h] = kept->second.placement.texture.size();
        return CropSource { kept->second.placement.record, kept->second.pixels, w, h };
    }
    ImagePlacement const* placement = find_placement(id);
    if (!placement) return fail(missing_item(id));
    auto cached = preview_pixels.find(placement->record.asset.id);
    if (cached == preview_pixels.end()) return fail(missing_pixels(placement->record.asset.id));
    auto const [w, h] = placement->texture.size();
    return CropSource { placement->record, *cached->second, w, h };
}

// Starts from the saved row because begin_crop has already moved the live one. At scale 1, x = 100
// and offset 10 give 110; starting from the live row would give 120. Nothing is written here; the
// row is returned.
Result<BoardItemRecord> CanvasDocument::cropped_placement_geometry(CroppedPreview const& cropped) const {
    ImagePlacement const* base = nullptr;
    if (auto kept = crop_originals.find(cropped.item_id); kept != crop_originals.end())
        base = &kept->second.placement;
    else
        base = find_placement(cropped.item_id);
    if (!base) return fail(missing_item(cropped.item_id));
    BoardItemRecord row = base->record.item;
    move_by_offset(row, cropped.offset_x, cropped.offset_y);
    return row;
}

Result<void> CanvasDocument::finish_crop(TextureMaker& maker, CroppedPreview const& cropped, AssetRecord asset,
                                         BoardItemRecord const& row) {
    preview_pixels[asset.id] = std::make_shared<support::PixelBytes const>(cropped.rgba);

    // Pixels alone are the fallback when the finished crop carries no texture of its own.
    TextureSource source = PixelsOnly {};
    if (cropped.texture) source = *cropped.texture;
    CanvasTexture texture = render::make_canvas_texture(maker, fmt::format("asset-{}-item-{}", asset.id, cropped.item_id),
                                                        cropped.rgba, cropped.width, cropped.height, std::move(source));

    ImagePlacement* placement = find_placement(cropped.item_id);
    if (!placement) return fail(missing_item(cropped.item_id));
    placement->record.item = row;
    // Moved from only now, since asset.id is still needed above for the cache key and the texture
    // name.
    placement->record.asset = std::move(asset);
    placement->texture = std::move(texture);
    placement->tier = cropped.tier;
    placement->animation.reset();

    // A tier requested earlier was meant for the image just replaced.
    requested_tiers.erase(cropped.item_id);
    // This ends the crop: a later cancel finds no saved state to put back.
    crop_originals.erase(cropped.item_id);
    return {};
}

void CanvasDocument::cancel_pending_crop(int64_t id) {
    if (auto kept = crop_originals.find(id); kept != crop_originals.end()) {
        // Moved out first, because erasing the entry destroys the placement it holds.
        ImagePlacement original = std::move(kept->second.placement);
        crop_originals.erase(kept);
        if (ImagePlacement* placement = find_placement(id)) *placement = std::move(original);
    }
    // Runs even without a saved state, so an id that is only listed as pending is dropped too.
    std::erase(pending_crop_ids, id);
}
