// Cropping a placement: the request the canvas leaves is shown at once from
// the cached preview and cut for real on a worker; the finished crop points
// the placement at a new asset and is remembered, so Ctrl+Z can restore the
// original. Files are deleted only inside the library's originals folder.
#include "app/app.h"
#include "perf/timing_lines.h"

#include <fmt/format.h>


namespace app {

void App::take_crop_request() {
    if (!import_workers) return;
    auto request = std::exchange(canvas_document.crop_request, std::nullopt);
    if (!request) return;
    int64_t const item_id = request->item_id;
    auto& pending = canvas_document.pending_crop_ids;
    if (std::find(pending.begin(), pending.end(), item_id) == pending.end()) pending.push_back(item_id);

    auto submitted = [&]() -> Result<void> {
        if (!texture_maker) return fail("cannot show the crop without a window");
        TRY(canvas_document.begin_crop(*texture_maker, *request));
        ImportRequest::Crop crop { .crop = *request,
                                   .max_texture_side = max_texture_side,
                                   .canvas_image_max_side = workspace_settings.canvas_image_max_side };
        return import_workers->submit({ std::move(crop) });
    }();
    if (!submitted) {
        canvas_document.cancel_pending_crop(item_id);
        report_failure(submitted.error());
        return;
    }
    status = "Cropping image";
}

void App::complete_crop(ImportResult::Cropped cropped) {
    auto const started = std::chrono::steady_clock::now();
    int64_t const item_id = cropped.item_id;
    // An abandoned crop's file goes with its pending original.
    auto abandon = [&](std::string text) {
        cropped.original.reset();
        canvas_document.cancel_pending_crop(item_id);
        report_unstored_edit(active_board_id, 1, std::move(text));
    };
    if (!cropped.original) return abandon("the crop wrote no file");

    // A placement removed while its crop was cut is not brought back by it.
    if (!canvas_document.placement_record(item_id))
        return abandon(fmt::format("missing canvas item {}", item_id));
    auto source = canvas_document.crop_source(item_id);
    if (!source) return abandon(source.error());
    if (!storage) return abandon("Storage unavailable");
    CroppedPreview preview { .item_id = item_id,
                             .offset_x = cropped.centre_offset.x,
                             .offset_y = cropped.centre_offset.y,
                             .rgba = std::move(cropped.preview_rgba),
                             .width = cropped.preview_width,
                             .height = cropped.preview_height,
                             .texture = std::nullopt,
                             .tier = cropped.tier };
    if (auto* texture = std::get_if<PreviewVisual::Texture>(&cropped.visual.kind))
        preview.texture = CanvasTexture::Shared { texture->texture };
    auto geometry = canvas_document.cropped_placement_geometry(preview);
    if (!geometry) return abandon(geometry.error());
    auto asset = storage->relink_board_item(item_id, *cropped.original, "image/png", cropped.width, cropped.height,
                                            geometry->x, geometry->y);
    if (!asset) return abandon(asset.error());
    if (!texture_maker) {
        canvas_document.cancel_pending_crop(item_id);
        report_failure("cannot show the crop without a window");
        return;
    }
    if (auto finished = canvas_document.finish_crop(*texture_maker, preview, *asset, *geometry); !finished) {
        canvas_document.cancel_pending_crop(item_id);
        report_failure(finished.error());
        return;
    }

    crop_history.push_back({ source->record, std::move(source->pixels), asset->id,
                             { source->preview_width, source->preview_height } });
    if (crop_history.size() > CROP_HISTORY_MAX) crop_history.erase(crop_history.begin());
    canvas_document.cancel_pending_crop(item_id);
    preview_requests.loads.erase(item_id);
    canvas_document.requested_tiers.erase(item_id);
    double const ui_ms = duration_ms(std::chrono::steady_clock::now() - started);

    // The crop is done; what failed after it is reported instead of it.
    std::optional<std::string> problem;
    if (workspace_settings.semantic_search_enabled && !is_svg_mime(asset->mime_type))
        if (auto queued = search_state.queue_asset_indexing(asset->id, asset->original_path); !queued)
            problem = queued.error();
    BoardItemWithAsset relinked = source->record;
    relinked.item = *geometry;
    relinked.asset = *asset;
    if (auto refused = queue_preview_rebuild(relinked, PreviewTier::Working)) problem = std::move(refused);
    if (perf_started_at)
        perf::write_line(perf::crop_line(item_id, asset->id, asset->filename, ui_ms));
    if (problem) report_failure(std::move(*problem));
    else status = "Cropped image";
}

void App::undo_last_crop() {
    if (!storage) {
        report_failure("Storage unavailable");
        return;
    }
    if (crop_history.empty()) return;
    CropUndoEntry entry = std::move(crop_history.back());
    crop_history.pop_back();
    auto restored = storage->restore_board_item(entry.record.item, entry.cropped_asset_id);
    if (!restored) {
        report_failure(restored.error());
        crop_history.push_back(std::move(entry));
        return;
    }
    // The placement was deleted or cropped again in another window: the
    // entry cannot be undone any more, and the window keeps showing what it
    // shows rather than an original the library no longer has there.
    if (restored->refused) {
        report_failure(std::move(*restored->refused));
        return;
    }
    if (restored->removable) {
        storage->remove_stored_original(*restored->removable);
        (void)storage->remove_asset_previews(entry.cropped_asset_id);
        canvas_document.preview_pixels.erase(entry.cropped_asset_id);
    }
    if (texture_maker) {
        LoadedPreview preview { .record = entry.record,
                                .rgba = std::move(entry.preview_pixels),
                                .width = entry.preview_size.first,
                                .height = entry.preview_size.second,
                                .animation = std::nullopt,
                                .source = PixelsOnly {},
                                .tier = PreviewTier::Working };
        canvas_document.apply_placement_preview(*texture_maker, std::move(preview));
    }
    status = "Undid crop";
}

}  // namespace app
