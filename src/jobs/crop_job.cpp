// A finished crop: the rectangle is cut out of the full-resolution original,
// stored as a new PNG, and given a small preview and its texture. The rows
// are written by the shell when it applies the result.
#include "jobs/jobs.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {

// A small, fast preview: nearest-neighbour, never above the side.
std::pair<support::PixelBytes, TargetSize> crop_preview(support::PixelBytes const& pixels, uint32_t width,
                                                         uint32_t height, uint64_t side) {
    // A side of zero counts as no limit here. Both this case and an image that already fits hand
    // back a plain copy of the pixels at their own size.
    if (side == 0 || (width <= side && height <= side)) return { pixels, { width, height } };
    // The smaller of the two ratios keeps both sides within the limit and the proportions intact.
    // A crop of 4000 by 1000 with a side of 1024 gets a scale of 0.256 and becomes 1024 by 256.
    double const scale = std::min(double(side) / width, double(side) / height);
    auto fit = [&](uint32_t length) {
        double value = std::floor(length * scale);
        // Rounding down can take a very thin crop to zero: 5000 by 2 at a side of 1024 gives a
        // height of 0.4, which is raised to one row here.
        return uint32_t(std::clamp(value, 1.0, double(side)));
    };
    TargetSize const target { fit(width), fit(height) };
    support::PixelBytes out(size_t(target.width) * target.height * 4);
    for (uint32_t y = 0; y < target.height; ++y) {
        // Samples the source row under the middle of the target row, in whole numbers: ten rows
        // shrunk to four read rows 1, 3, 6 and 8. The product is formed in 64 bits because it can
        // outgrow 32.
        uint32_t const source_y = std::min(uint32_t((2 * uint64_t(y) + 1) * height / (2 * uint64_t(target.height))), height - 1);
        for (uint32_t x = 0; x < target.width; ++x) {
            uint32_t const source_x = std::min(uint32_t((2 * uint64_t(x) + 1) * width / (2 * uint64_t(target.width))), width - 1);
            std::copy_n(pixels.data() + (size_t(source_y) * width + source_x) * 4, 4,
                        out.data() + (size_t(y) * target.width + x) * 4);
        }
    }
    return { std::move(out), target };
}

std::string crop_stem(AssetRecord const& asset) {
    // Only the last extension is dropped, so "a.b.png" becomes "a.b-crop".
    std::string const stem = std::filesystem::path(asset.filename).stem().string();
    return fmt::format("{}-crop", stem.empty() ? "image" : stem);
}

}  // namespace

ImportResult run_crop_job(Storage const& storage, ImportRequest::Crop const& request, WorkerGpuContext* render_state) {
    CropRequest const& crop = request.crop;
    auto failed = [&](std::string label, std::string error) {
        return ImportResult { ImportResult::Failed { std::nullopt, std::nullopt, crop.item_id, std::move(label),
                                                     std::move(error) } };
    };
    auto const source = storage.original_to_read(crop.asset.original_path);
    std::string const source_label = source.string();
    // Decided from the recorded MIME type, before the original is decoded.
    if (is_svg_mime(crop.asset.mime_type)) return failed(source_label, "SVG cropping is not supported yet");

    auto const readable = storage.readable_original(crop.asset.original_path);
    if (!readable) return failed(source_label, readable.error());
    auto decoded = decode_image_file(*readable);
    if (!decoded) return failed(source_label, decoded.error());
    uint32_t const width = decoded->width, height = decoded->height;
    // The row copies below trust width and height, so a shorter buffer would be read past its end.
    if (decoded->rgba.size() / 4 < uint64_t(width) * height)
        return failed(source_label, "failed to rebuild source image pixels for crop");

    // The corner is clamped before the size, so that the subtractions below cannot wrap around. In
    // an image 800 wide, x 700 with width 300 leaves w at 100; x 900 becomes 800 and leaves w at
    // 0.
    uint32_t const x = std::min(crop.rect.x, width);
    uint32_t const y = std::min(crop.rect.y, height);
    uint32_t const w = std::min(crop.rect.width, width - x);
    uint32_t const h = std::min(crop.rect.height, height - y);
    support::PixelBytes cropped(size_t(w) * h * 4);
    // Rows are copied one by one because a source row is `width` pixels long and a cropped row
    // only `w`.
    for (uint32_t row = 0; row < h; ++row)
        std::copy_n(decoded->rgba.data() + (size_t(y + row) * width + x) * 4, size_t(w) * 4,
                    cropped.data() + size_t(row) * w * 4);
    decoded->rgba = {};

    auto original = storage.write_cropped_image(crop_stem(crop.asset), cropped, w, h);
    if (!original) return failed(source_label, original.error());
    // Read now, because the original is moved into the result further down.
    uint64_t const file_size = original->size();

    // The smallest of the three limits wins: a canvas limit of 2048 and a texture limit of 8192
    // still give 1024.
    uint64_t const side = std::min<uint64_t>(std::min<uint32_t>(request.canvas_image_max_side, 1024),
                                             request.max_texture_side);
    auto [preview, preview_size] = crop_preview(cropped, w, h, side);
    auto texture = upload_preview_texture(render_state, preview, preview_size.width, preview_size.height);
    if (!texture) return failed(source_label, texture.error());

    ImportResult::Cropped result;
    result.original = std::move(*original);
    result.preview_rgba = std::move(preview);
    // The upload can succeed without yielding a texture; the visual then keeps its default and the
    // result carries the preview pixels alone.
    if (*texture) result.visual.kind = PreviewVisual::Texture { std::move(*texture) };
    result.item_id = crop.item_id;
    result.file_size = file_size;
    result.centre_offset = { crop.offset_x, crop.offset_y };
    // The size after clamping, which can be smaller than the rectangle asked for.
    result.width = w;
    result.height = h;
    result.preview_width = preview_size.width;
    result.preview_height = preview_size.height;
    result.tier = PreviewTier::Overview;
    return { std::move(result) };
}
