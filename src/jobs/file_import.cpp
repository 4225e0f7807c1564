// One image file on disk becomes an asset placed on a board, with a stored
// copy, a working-tier preview and a texture-size preview. Files whose
// extension says SVG stay vector documents.
#include "jobs/import_steps.h"

#include <fmt/format.h>

using namespace import_steps;

namespace {

// The extension keeps its dot, so four characters leave room for exactly three letters. A file
// named just ".svg" has no extension by the rules of std::filesystem and is therefore imported as
// a raster image.
bool has_svg_extension(std::filesystem::path const& path) {
    std::string const extension = path.extension().string();
    return extension.size() == 4 && extension_is(path.string(), "svg");
}

// Takes no stop token, so only a failing step ends it early. Once the item is on the board no
// later step returns an error, which is why there is no StoredImport here as there is for raster
// files.
Result<ImportResult::Loaded> import_svg_file(Storage const& storage, ImportTarget& target,
                                             std::filesystem::path const& path, ImportClock::time_point start) {
    auto const read_start = ImportClock::now();
    SvgDocument svg = TRY(read_svg_file(path));
    if (target.trace) target.trace->decode = since(read_start);

    float const scale = import_scale(svg.width, svg.height, target.auto_scale, target.import_target_canvas_area);
    // The spot is chosen before anything is stored, so a board layout that cannot be loaded ends
    // the import without a copied file. The footprint has its own lower bound on the scale; the
    // board is given the scale itself.
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect, import_footprint(svg.width, svg.height, scale),
                                                   target.import_gap));

    auto const store_start = ImportClock::now();
    auto copy = storage.copy_original(path);
    if (!copy) return fail(std::move(copy).error());
    auto item = storage.import_to_board(target.board_id, *copy, "image/svg+xml", svg.width, svg.height, centre.x,
                                        centre.y, scale);
    // The path named here is that of the stored copy, not of the file being imported.
    if (!item) return fail(fmt::format("{}: {}", copy->path().string(), item.error()));
    if (target.trace) {
        target.trace->store = since(store_start);
        target.trace->worker = since(start);
    }

    auto loaded = new_import_result(target, std::move(*item), ImportSourceKind::File);
    loaded.preview_width = svg.width;
    loaded.preview_height = svg.height;
    // The address is built from the stored copy, so it does not depend on the imported file
    // staying where it is.
    loaded.visual.kind = PreviewVisual::Svg { svg_image_uri(copy->path()), svg.bytes, svg.width, svg.height };
    return loaded;
}

// Decodes first, then places, stores and makes the preview. The decoded image is handed on at the
// end, so everything needed from it has to be read before that.
Result<ImportResult::Loaded> import_raster_file(Storage const& storage, ImportTarget& target,
                                                std::filesystem::path const& path, ImportClock::time_point start,
                                                WorkerGpuContext* render_state, std::stop_token const& stop) {
    auto const decode_start = ImportClock::now();
    auto decoded = decode_image_file_for_preview(path, target.canvas_image_max_side);
    // The worker reports the path as the failure's label: no text here repeats it.
    if (!decoded) return fail(std::move(decoded).error());
    if (target.trace) target.trace->decode = since(decode_start);
    // The first stop check comes after the decoding, while nothing has been stored yet.
    TRY(unless_stopped(stop));

    // The source's size, not that of the pixels decoded for the preview, decides the scale and the
    // spot and is what the board is given.
    uint32_t const width = decoded->source_width, height = decoded->source_height;
    float const scale = import_scale(width, height, target.auto_scale, target.import_target_canvas_area);
    auto const centre = TRY(choose_import_position(storage, target.board_id, target.origin, target.preferred_centre,
                                                   target.visible_rect, import_footprint(width, height, scale),
                                                   target.import_gap));

    auto const store_start = ImportClock::now();
    auto copy = storage.copy_original(path);
    if (!copy) return fail(std::move(copy).error());
    TRY(unless_stopped(stop));
    auto item = storage.import_to_board(target.board_id, *copy, decoded->mime_type, width, height, centre.x,
                                        centre.y, scale);
    if (!item) return fail(fmt::format("{}: {}", copy->path().string(), item.error()));
    // Made once both the copy and the board item exist, since it needs the path of one and the
    // asset id of the other. A failed preview returns before keep() is reached, so keep() has to
    // stay behind the last step that can fail.
    StoredImport stored(storage, copy->path(), item->asset.id);
    // Taken before the preview starts, so that the two times do not overlap.
    auto const store_time = since(store_start);

    auto const preview_start = ImportClock::now();
    // Moves the decoded image away: its MIME type and size must not be read from it after this
    // line.
    auto preview = TRY(make_raster_preview(storage, item->asset.id, std::move(*decoded), target, render_state));
    stored.keep();
    // These times are written only for an import that succeeded, while the decoding time is
    // already there when a later step fails.
    if (target.trace) {
        target.trace->store = store_time;
        target.trace->preview = since(preview_start);
        target.trace->worker = since(start);
    }

    auto loaded = new_import_result(target, std::move(*item), ImportSourceKind::File);
    attach_raster_preview(loaded, std::move(preview));
    return loaded;
}

}  // namespace

// The extension alone picks the path, not the content: an SVG under another extension goes to the
// raster decoder. The start time is taken here so that the worker time of either path covers the
// whole import.
Result<ImportResult::Loaded> import_image_file(Storage const& storage, ImportTarget& target,
                                               std::filesystem::path const& path, WorkerGpuContext* render_state,
                                               std::stop_token stop) {
    auto const start = ImportClock::now();
    note_queue(target.trace, start);
    if (has_svg_extension(path)) return import_svg_file(storage, target, path, start);
    return import_raster_file(storage, target, path, start, render_state, stop);
}
