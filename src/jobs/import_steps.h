// Steps the file, clipboard-image and web-address imports share: timing,
// the preview and texture of a new raster asset, and undoing what an import
// stored when a later step fails.
#pragma once

#include "jobs/jobs.h"

namespace import_steps {

inline ImportClock::duration since(ImportClock::time_point start) {
    return std::max(ImportClock::now() - start, ImportClock::duration::zero());
}

// The time a request waited before a worker started it.
inline void note_queue(std::optional<ImportTrace>& trace, ImportClock::time_point start) {
    if (trace) trace->queue = std::max(start - trace->queued_at, ImportClock::duration::zero());
}

// Ends an import between two of its steps once the program is closing.
// Imports look only before their rows are committed: what they wrote by
// then is a pending original, which removes itself.
inline Result<void> unless_stopped(std::stop_token const& stop) {
    if (stop.stop_requested()) return fail(std::string(IMPORT_CANCELLED_ERROR));
    return {};
}

// What a committed import stored. Unless kept, it is undone when the guard
// goes: the asset and its placement are archived, its previews and the stored
// original removed, so an import whose preview fails leaves the board as it
// was. A row that cannot be archived still shows the picture, so then its
// files stay. (Before the commit, the pending original removes itself.)
class StoredImport {
public:
    StoredImport(Storage const& storage, std::filesystem::path original, int64_t asset_id)
        : storage_(storage), original_(std::move(original)), asset_id_(asset_id) {}
    StoredImport(StoredImport const&) = delete;
    StoredImport& operator=(StoredImport const&) = delete;
    ~StoredImport() {
        if (kept_) return;
        int64_t const ids[] = { asset_id_ };
        if (!storage_.archive_assets(ids)) return;
        (void)storage_.remove_asset_previews(asset_id_);
        std::error_code ignored;
        std::filesystem::remove(original_, ignored);
    }

    void keep() { kept_ = true; }

private:
    Storage const& storage_;
    std::filesystem::path original_;
    int64_t asset_id_;
    bool kept_ { false };
};

struct RasterPreview {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<ResizedAnimation> animation;
    PreviewVisual visual;
};

// An animation's still is its first frame, so the frames are resized once
// and the still preview is the first of them. The canvas keeps that still for
// its texture and crops apart from the frames it plays, so it is a copy of a
// preview-size frame.
inline Result<RasterPreview> make_animated_preview(Storage const& storage, int64_t asset_id, DecodedImage decoded,
                                                   ImportTarget const& target) {
    uint32_t const width = decoded.width;
    uint32_t const height = decoded.height;
    std::vector<AnimationFrame> frames = decoded.take_frames();
    if (frames.empty()) return fail("failed to rebuild RGBA image for animation resize");
    uint64_t const working_side = target.canvas_image_max_side;
    uint64_t const side = std::min<uint64_t>(target.max_texture_side, working_side);
    // Only a GPU smaller than the working size needs a working preview of its
    // own, made from the first frame.
    if (side < working_side) {
        auto working = TRY(resize_preview(width, height, frames.front().rgba, working_side));
        (void)storage.write_asset_preview(asset_id, working_side, PreviewTier::Working, working.rgba, working.width,
                                          working.height);
    }
    auto animation = TRY(resize_animation(std::move(frames), width, height, side));
    AnimationFrame const& first = animation.frames.front();
    if (side == working_side)
        (void)storage.write_asset_preview(asset_id, working_side, PreviewTier::Working, first.rgba, animation.width,
                                          animation.height);
    RasterPreview preview { first.rgba, animation.width, animation.height, std::nullopt, {} };
    preview.animation = std::move(animation);
    preview.visual.kind = PreviewVisual::NoTexture {};
    return preview;
}

// The working-tier preview file (a failed write is no failure: a later load
// rebuilds it), the texture-size preview and its texture, or the resized
// frames of an animation. A picture already within the working size becomes
// the working preview itself: its pixels are moved, not copied.
inline Result<RasterPreview> make_raster_preview(Storage const& storage, int64_t asset_id, DecodedImage decoded,
                                                 ImportTarget const& target, WorkerGpuContext* render_state) {
    if (decoded.frames) return make_animated_preview(storage, asset_id, std::move(decoded), target);
    auto working = TRY(resize_preview(Rgba8Image { std::move(decoded.rgba), decoded.width, decoded.height },
                                      target.canvas_image_max_side));
    (void)storage.write_asset_preview(asset_id, target.canvas_image_max_side, PreviewTier::Working, working.rgba,
                                      working.width, working.height);
    // A working preview that already fits the GPU is the texture-size preview
    // itself: moved, not copied.
    Rgba8Image texture_size = TRY(resize_preview(std::move(working), target.max_texture_side));
    RasterPreview preview { std::move(texture_size.rgba), texture_size.width, texture_size.height, std::nullopt, {} };
    auto texture = TRY(upload_preview_texture(render_state, preview.rgba, preview.width, preview.height));
    if (texture) preview.visual.kind = PreviewVisual::Texture { std::move(texture) };
    else preview.visual.kind = PreviewVisual::NoTexture {};
    return preview;
}

// The answer to a new import onto the target's board, before its preview is
// attached.
inline ImportResult::Loaded new_import_result(ImportTarget const& target, BoardItemWithAsset item,
                                              ImportSourceKind source) {
    ImportResult::Loaded loaded;
    loaded.placeholder_id = target.placeholder_id;
    loaded.item = std::move(item);
    loaded.trace = target.trace;
    loaded.board_id = target.board_id;
    loaded.tier = PreviewTier::Working;
    loaded.source = source;
    return loaded;
}

inline void attach_raster_preview(ImportResult::Loaded& loaded, RasterPreview preview) {
    loaded.preview_rgba = std::move(preview.rgba);
    loaded.preview_width = preview.width;
    loaded.preview_height = preview.height;
    loaded.animation = std::move(preview.animation);
    loaded.visual = std::move(preview.visual);
}

}  // namespace import_steps
