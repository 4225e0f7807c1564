// Pixels read from the system clipboard become an asset: saved once as a
// PNG original, then placed and previewed like a file import.
#include "jobs/import_steps.h"

#include <fmt/format.h>

using namespace import_steps;

// Stores the pixels first and previews them second. Each TRY returns early with the error, so
// later steps can rely on the earlier ones. `target.trace` may be null.
Result<ImportResult::Loaded> import_clipboard_image(Storage const& storage, ImportTarget& target,
                                                    support::PixelBytes rgba, uint32_t width, uint32_t height,
                                                    WorkerGpuContext* render_state, std::stop_token stop) {
    auto const start = ImportClock::now();
    note_queue(target.trace, start);
    TRY(unless_stopped(stop));
    auto const store_start = ImportClock::now();

    auto original = TRY(storage.write_clipboard_image(rgba, width, height));
    // Taken from the stored original, so the preview is told the size of the PNG and not of the
    // raw pixels.
    uint64_t const file_size = original.size();

    // The scale comes first because the footprint used to choose a position depends on it.
    float const scale = import_scale(width, height, target.auto_scale, target.import_target_canvas_area);
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect, import_footprint(width, height, scale),
                                                   target.import_gap));
    // Encoding a large picture takes long: a program closing meanwhile
    // leaves no asset behind.
    TRY(unless_stopped(stop));
    auto item = TRY(storage.import_to_board(target.board_id, original, "image/png", width, height, centre.x, centre.y,
                                            scale));
    StoredImport stored(storage, original.path(), item.asset.id);
    auto const store_time = since(store_start);

    auto const preview_start = ImportClock::now();
    // Reuses the pixels in memory, so the PNG need not be decoded again. `rgba` is moved from
    // here, so the original must be written before this.
    DecodedImage pixels = DecodedImage::from_format(std::move(rgba), width, height, file_size, ImageFormat::Png);
    auto preview = TRY(make_raster_preview(storage, item.asset.id, std::move(pixels), target, render_state));
    // Reached only once the preview has succeeded; a failure above returns while `stored` is not
    // yet marked as kept.
    stored.keep();
    if (target.trace) {
        target.trace->store = store_time;
        target.trace->preview = since(preview_start);
        // Measured from the very start, so it includes the store and preview times.
        target.trace->worker = since(start);
    }

    auto loaded = new_import_result(target, std::move(item), ImportSourceKind::Clipboard);
    attach_raster_preview(loaded, std::move(preview));
    return loaded;
}
