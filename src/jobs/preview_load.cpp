// Pixels for a placement loaded from storage: the SVG document itself, the
// decoded original of animated GIF and WebP assets, or the stored preview
// of the tier, rebuilt when it is missing or unreadable.
#include "jobs/import_steps.h"

#include <fmt/format.h>

using namespace import_steps;

// Loads start at load_asset_preview, which picks a path by MIME type and gets its pixels from a
// helper as PreviewPixels. For a stored tier preview that cannot be used, the work passes to
// decode_rebuild_source and then a resize, with or without a write to storage. load_asset_preview
// then fits the pixels to the texture limit, uploads them unless they are animated, and moves them
// into the result. Errors from the helpers end there as ImportResult::Failed. Nothing is kept
// between calls except the preview files in storage.
uint32_t preview_side_for_tier(PreviewTier tier, uint32_t max_side) {
    switch (tier) {
    // With max_side 2048 the tiers give 256, 2048 and 4096. A max_side of 100 keeps Overview at
    // 100 and one of 8192 keeps Detail at 8192, so the sides never shrink from one tier to the
    // next.
    case PreviewTier::Overview: return std::min<uint32_t>(max_side, 256);
    case PreviewTier::Working: return max_side;
    case PreviewTier::Detail: return std::max<uint32_t>(max_side, 4096);
    }
    // Reached only by a value with no case above, which is then sized like Working.
    return max_side;
}

namespace {

// The error_code overload keeps a missing or unreachable path from throwing; it simply gives
// false.
bool names_regular_file(std::filesystem::path const& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// On failure file_size returns the largest value of its type, so the error is tested and 0 given
// instead.
uint64_t file_size_or_zero(std::filesystem::path const& path) {
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The file an Overview or Working rebuild may start from instead of the original.
std::optional<std::filesystem::path> rebuild_candidate(Storage const& storage, int64_t asset_id, uint32_t side,
                                                       PreviewTier tier) {
    switch (tier) {
    case PreviewTier::Overview:
        // The legacy path is returned unchecked; decode_rebuild_source tests that it names a file.
        if (auto working = storage.find_existing_preview(asset_id, side, PreviewTier::Working)) return working;
        return storage.legacy_preview_path(asset_id, side, PreviewTier::Working);
    case PreviewTier::Working: return storage.legacy_preview_path(asset_id, side, PreviewTier::Working);
    // Detail's side is never below the Working side, so a Working file could hold too few pixels
    // for it.
    case PreviewTier::Detail: return std::nullopt;
    }
    return std::nullopt;
}

// What every loading path hands back: rgba is always a single still of width by height. When
// animation is set, that still is a copy of its first frame.
struct PreviewPixels {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::optional<ResizedAnimation> animation;
    LoadDiagnostics diagnostics;
};

// Works from the original on every load and neither reads nor writes stored previews.
Result<PreviewPixels> animated_original(Storage const& storage, BoardItemWithAsset const& item, uint64_t side) {
    auto const original = TRY(storage.readable_original(item.asset.original_path));
    auto decoded = TRY(decode_image_file(original));
    LoadDiagnostics diagnostics { original.path, decoded.source_bytes, decoded.source_width,
                                  decoded.source_height, PreviewSourceKind::Original, false };
    PreviewPixels pixels { {}, 0, 0, std::nullopt, std::move(diagnostics) };
    // An animation's still is its first resized frame, so the image itself
    // is resized only when there are no frames.
    if (!decoded.frames) {
        auto still = TRY(resize_preview(Rgba8Image { std::move(decoded.rgba), decoded.width, decoded.height }, side));
        pixels.rgba = std::move(still.rgba);
        pixels.width = still.width;
        pixels.height = still.height;
        return pixels;
    }
    // Copied out first, so the sizes passed below do not depend on what take_frames() leaves in
    // decoded.
    uint32_t const width = decoded.width;
    uint32_t const height = decoded.height;
    auto animation = TRY(resize_animation(decoded.take_frames(), width, height, side));
    // Guards front() below, which is undefined on an empty list.
    if (animation.frames.empty()) return fail("failed to rebuild RGBA image for animation resize");
    // Assigned without a move, because the animation still needs its first frame.
    pixels.rgba = animation.frames.front().rgba;
    pixels.width = animation.width;
    pixels.height = animation.height;
    pixels.animation = std::move(animation);
    return pixels;
}

// The pixels a rebuild makes, and the file it made them from.
struct RebuildSource {
    // May already be reduced: a 6000x4000 JPEG decoded at 1/2 has width 3000 but source_width
    // 6000. Resizing goes by width and height, diagnostics by the source fields.
    DecodedImage decoded;
    std::filesystem::path path;
    PreviewSourceKind kind { PreviewSourceKind::Original };
};

// The original is asked for only when no candidate file exists, so a rebuild from a Working
// preview does not touch it.
Result<RebuildSource> decode_rebuild_source(Storage const& storage, BoardItemWithAsset const& item,
                                            uint32_t largest_side, PreviewTier tier) {
    auto candidate = rebuild_candidate(storage, item.asset.id, largest_side, tier);
    if (candidate && names_regular_file(*candidate))
        return RebuildSource { TRY(decode_image_file(*candidate)), *candidate, PreviewSourceKind::Cache };
    auto original = TRY(storage.readable_original(item.asset.original_path));
    // Braced initialisers run left to right, so the original is decoded before its path is moved
    // out. The reduced decode may still be larger than largest_side, which is why callers resize
    // afterwards.
    return RebuildSource { TRY(decode_image_file_for_preview(original, largest_side)), std::move(original.path),
                           PreviewSourceKind::Original };
}

// The preview made in memory only, described by the file it came from.
Result<PreviewPixels> unstored_preview(Storage const& storage, BoardItemWithAsset const& item, uint32_t side,
                                       PreviewTier tier) {
    auto source = TRY(decode_rebuild_source(storage, item, side, tier));
    // These diagnostics describe the source, whereas rebuild_asset_preview describes the file it
    // has written.
    LoadDiagnostics diagnostics { source.path, source.decoded.source_bytes, source.decoded.source_width,
                                  source.decoded.source_height, source.kind, false };
    auto resized = TRY(resize_preview(
        Rgba8Image { std::move(source.decoded.rgba), source.decoded.width, source.decoded.height }, side));
    return PreviewPixels { std::move(resized.rgba), resized.width, resized.height, std::nullopt,
                           std::move(diagnostics) };
}

Result<PreviewPixels> cached_or_rebuilt(Storage const& storage, BoardItemWithAsset const& item, uint32_t side,
                                        PreviewTier tier, PreviewCacheWrites writes) {
    if (auto path = storage.find_existing_preview(item.asset.id, side, tier); path && names_regular_file(*path)) {
        // A stored preview that decodes is used at the size it has, with no resize to side.
        if (auto decoded = decode_image_file(*path)) {
            LoadDiagnostics diagnostics { *path, decoded->source_bytes, decoded->source_width,
                                          decoded->source_height, PreviewSourceKind::Cache, false };
            return PreviewPixels { std::move(decoded->rgba), decoded->width, decoded->height, std::nullopt,
                                   std::move(diagnostics) };
        }
        // Without leave to write, the unreadable file stays in place. A removal that fails is
        // ignored and the rebuild goes ahead.
        if (writes == PreviewCacheWrites::Allowed) {
            std::error_code ignored;
            std::filesystem::remove(*path, ignored);
        }
    }
    if (writes == PreviewCacheWrites::None) return unstored_preview(storage, item, side, tier);
    auto rebuilt = TRY(rebuild_asset_preview(storage, item, side, tier));
    return PreviewPixels { std::move(rebuilt.rgba), rebuilt.width, rebuilt.height, std::nullopt,
                           std::move(rebuilt.diagnostics) };
}

}  // namespace

// Succeeds only if the preview was also stored: a failed write is returned as an error even though
// the pixels are ready.
Result<RebuiltPreview> rebuild_asset_preview(Storage const& storage, BoardItemWithAsset const& item,
                                             uint32_t largest_side, PreviewTier tier) {
    int64_t const asset_id = item.asset.id;
    auto source = TRY(decode_rebuild_source(storage, item, largest_side, tier));
    auto& decoded = source.decoded;
    auto resized = TRY(resize_preview(Rgba8Image { std::move(decoded.rgba), decoded.width, decoded.height }, largest_side));
    // Written under a temporary name and renamed: a concurrent reader sees
    // the old file or the new one, never half of one.
    auto const written = TRY(storage.write_asset_preview(asset_id, largest_side, tier, resized.rgba, resized.width,
                                                         resized.height));
    // The file size is for reporting only, so failing to read it gives 0 and does not fail the
    // rebuild.
    LoadDiagnostics diagnostics { written, file_size_or_zero(written), resized.width, resized.height,
                                  PreviewSourceKind::Cache, true };
    return RebuiltPreview { std::move(resized.rgba), resized.width, resized.height, std::move(diagnostics) };
}

ImportResult load_asset_preview(Storage const& storage, int64_t board_id, std::optional<uint64_t> placeholder_id,
                                BoardItemWithAsset item, uint64_t max_texture_side, uint32_t max_side,
                                PreviewTier tier, std::optional<ImportTrace> trace, WorkerGpuContext* render_state,
                                PreviewCacheWrites writes) {
    auto const t0 = ImportClock::now();
    note_queue(trace, t0);
    auto const original = storage.original_to_read(item.asset.original_path);
    // Reads item and original by reference, so it must not be called once item has been moved;
    // both success paths move item after their last possible failure.
    auto failed = [&](std::string error) {
        return ImportResult { ImportResult::Failed { board_id, placeholder_id, item.item.id, original.string(),
                                                     std::move(error) } };
    };

    ImportResult::Loaded loaded;
    loaded.placeholder_id = placeholder_id;
    loaded.board_id = board_id;
    loaded.tier = tier;
    loaded.source = ImportSourceKind::Existing;

    if (is_svg_mime(item.asset.mime_type)) {
        auto const read_start = ImportClock::now();
        auto const readable = storage.readable_original(item.asset.original_path);
        if (!readable) return failed(readable.error());
        auto svg = read_svg_file(*readable);
        if (!svg) return failed(svg.error());
        if (trace) {
            trace->decode = since(read_start);
            trace->worker = since(t0);
        }
        loaded.preview_width = svg->width;
        loaded.preview_height = svg->height;
        // The visual takes its size from the asset record, while preview_width and preview_height
        // come from the file just read.
        loaded.visual.kind = PreviewVisual::Svg { svg_image_uri(original), svg->bytes,
                                                  item.asset.width, item.asset.height };
        loaded.item = std::move(item);
        loaded.trace = trace;
        return { std::move(loaded) };
    }

    auto const t1 = ImportClock::now();
    // Both clocks start together, so the preview time includes decoding, resizing and the upload,
    // while decode_time stops before the upload.
    auto const t2 = t1;
    uint32_t const side = preview_side_for_tier(tier, max_side);
    bool const animated = item.asset.mime_type == "image/webp" || item.asset.mime_type == "image/gif";
    // Animations are capped to the texture limit here, since the fitting step below resizes only
    // the still and not the frames. Side 4096 with a limit of 2048 asks for 2048.
    auto pixels = animated ? animated_original(storage, item, std::min<uint64_t>(side, max_texture_side))
                           : cached_or_rebuilt(storage, item, side, tier, writes);
    if (!pixels) return failed(pixels.error());
    // Stored previews are made without regard to the texture limit, so a 4096x3072 one under a
    // limit of 2048 becomes 2048x1536 here. Only the pixels in memory change, not the stored file.
    if (pixels->width > max_texture_side || pixels->height > max_texture_side) {
        auto fitted = resize_preview(pixels->width, pixels->height, pixels->rgba, max_texture_side);
        if (!fitted) return failed(fitted.error());
        pixels->rgba = std::move(fitted->rgba);
        pixels->width = fitted->width;
        pixels->height = fitted->height;
    }
    auto const decode_time = since(t1);
    if (!pixels->animation) {
        auto texture = upload_preview_texture(render_state, pixels->rgba, pixels->width, pixels->height);
        if (!texture) return failed(texture.error());
        // A null texture is not a failure: it means there was no GPU context, and the visual keeps
        // its default while the pixels still go out in preview_rgba.
        if (*texture) loaded.visual.kind = PreviewVisual::Texture { std::move(*texture) };
    }
    if (trace) {
        trace->decode = decode_time;
        trace->preview = since(t2);
        trace->worker = since(t0);
    }
    loaded.item = std::move(item);
    // Moved only now, because the upload above reads this buffer through a span.
    loaded.preview_rgba = std::move(pixels->rgba);
    loaded.preview_width = pixels->width;
    loaded.preview_height = pixels->height;
    loaded.animation = std::move(pixels->animation);
    loaded.diagnostics = std::move(pixels->diagnostics);
    loaded.trace = trace;
    return { std::move(loaded) };
}
