// Temporary libraries, synthetic pictures and in-memory placements that the
// measuring modes share.
#include "perf/perf.h"
#include "support/utf8.h"

#include <png.h>

#include <cstdio>
#include <fmt/format.h>

namespace import {

support::PixelBytes perf_fixture_pixels(uint32_t width, uint32_t height) {
    // The size_t cast comes first, so the byte count is not worked out in 32 bits, where a large
    // picture would wrap. 1536 × 1536 gives 9,437,184 bytes.
    support::PixelBytes rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = rgba.data() + (size_t(y) * width + x) * 4;
            // At x = 300, y = 5 the pattern is 297, so red is 297 − 256 = 41 and green is (297 +
            // 47) mod 256 = 88.
            uint32_t const pattern = x ^ y;
            pixel[0] = uint8_t(pattern % 256);
            pixel[1] = uint8_t((pattern + 47) % 256);
            pixel[2] = 255;
            pixel[3] = 255;
        }
    return rgba;
}

Result<std::filesystem::path> write_perf_fixture_image(std::filesystem::path const& root, std::string_view file_name,
                                                       uint32_t width, uint32_t height) {
    std::error_code error;
    // A folder that already exists is no error here, so several fixtures can be written into the
    // same root one after another.
    std::filesystem::create_directories(root, error);
    if (error) return fail(fmt::format("failed to create temp perf root: {}", error.message()));
    auto const path = root / file_name;
    auto const pixels = perf_fixture_pixels(width, height);
    // libpng's simplified API needs the control structure zeroed before the version and the
    // picture's fields are set.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The first 0 keeps the samples as 8-bit values. The second is the row stride, where 0 means
    // tightly packed rows, which is how perf_fixture_pixels lays them out.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        std::string const reason = image.message[0] ? image.message : "unknown error";
        png_image_free(&image);
        return fail(fmt::format("failed to write perf fixture image: {}", reason));
    }
    return path;
}

BoardItemWithAsset perf_fixture_item(int64_t id, std::filesystem::path const& path, float x, float y, uint32_t width,
                                     uint32_t height) {
    BoardItemWithAsset item;
    item.asset.id = id;
    item.asset.original_path = path;
    auto const name = path.filename().string();
    // A name that is empty or not valid UTF-8 is replaced for display, while original_path keeps
    // the real one.
    item.asset.filename = !name.empty() && support::utf8::is_valid(name) ? name : "image.png";
    item.asset.mime_type = "image/png";
    item.asset.width = width;
    item.asset.height = height;
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    // A file that cannot be measured counts as 0 bytes; the error_code overload reports the
    // failure without throwing.
    item.asset.file_size = error ? 0 : int64_t(size);
    item.asset.imported_at = 0;
    item.item.id = id;
    item.item.asset_id = id;
    item.item.x = x;
    item.item.y = y;
    item.item.scale = 1.0f;
    item.item.rotation = 0.0f;
    item.item.z_index = int32_t(id);
    item.item.archived = false;
    return item;
}

}  // namespace import

Result<ImportResult::Loaded> import_rgba_image(Storage const& storage, support::PixelBytes rgba,
                                               BoardRect viewport) {
    auto const session = TRY(storage.load_user_session());
    ImportTarget target;
    target.board_id = session.active_board_id;
    target.origin = { 0, 0 };
    target.visible_rect = viewport;
    target.max_texture_side = UINT64_MAX;
    // These settings repeat those of measure_worker_interactive_import, where the side is
    // REPORT_CACHED_SIDE. Change both together, or the two imports stop being comparable.
    target.canvas_image_max_side = 2000;
    target.auto_scale = true;
    target.import_target_canvas_area = 90000.0f;
    target.import_gap = 24.0f;
    // The size is fixed here and not taken from the buffer, so `rgba` must hold 1200 × 900 × 4 =
    // 4,320,000 bytes.
    return import_clipboard_image(storage, target, std::move(rgba), 1200, 900, nullptr);
}
