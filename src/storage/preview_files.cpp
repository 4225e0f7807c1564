// Downscaled previews of assets under `thumbs`, named after the asset, the
// tier and the largest side they were made for. Opaque pixels become JPEG at
// the tier's quality, anything with transparency lossless WebP.
//
// A preview is written under a temporary name and renamed into place, so a
// reader (or a crash) never meets half a file; its writer holds the file's
// lock until the rename, so the sweep at open removes only a dead writer's. The temporary name starts with
// the asset's prefix, so removing an asset's previews also sweeps leftovers.
#include "storage/db.h"
#include "storage/original_files.h"
#include "storage/original_png.h"
#include "storage/storage.h"
#include "support/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>
#include <turbojpeg.h>
#include <webp/encode.h>

namespace {

std::atomic<uint64_t> temporary_preview_counter { 0 };

int jpeg_quality(PreviewTier tier) {
    switch (tier) {
    case PreviewTier::Overview: return 72;
    case PreviewTier::Working: return 82;
    case PreviewTier::Detail: return 88;
    }
    return 82;
}

std::string preview_name(int64_t asset_id, PreviewTier tier, uint32_t side, std::string_view extension) {
    return fmt::format("asset-{}-canvas-v3-downscale-{}-{}.{}", asset_id, to_text(tier), side, extension);
}

bool fully_opaque(std::span<uint8_t const> rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] < 255) return false;
    return true;
}

Result<std::vector<uint8_t>> encode_jpeg(std::span<uint8_t const> rgba, uint32_t width, uint32_t height,
                                         int quality) {
    // TurboJPEG takes int sizes; an image past that limit cannot be encoded.
    if (width > uint32_t(INT32_MAX / 4) || height > uint32_t(INT32_MAX)) return fail(std::string("image too large"));
    std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    if (!encoder) return fail(std::string(tjGetErrorStr2(nullptr)));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // RGBX reads red, green and blue and skips the alpha byte.
    int rc = tjCompress2(encoder.get(), rgba.data(), int(width), 0, int(height), TJPF_RGBX, &out, &size, TJSAMP_420,
                         quality, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
    if (rc != 0) return fail(std::string(tjGetErrorStr2(encoder.get())));
    return std::vector<uint8_t>(out, out + size);
}

Result<std::vector<uint8_t>> encode_lossless_webp(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
        return fail(fmt::format("{}x{} is outside the webp size limits", width, height));
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(width), int(height), int(width * 4), &out);
    std::unique_ptr<uint8_t, void (*)(void*)> owned(out, WebPFree);
    if (size == 0) return fail(std::string("webp encoder failed"));
    return std::vector<uint8_t>(out, out + size);
}

}  // namespace

std::optional<std::filesystem::path> Storage::find_existing_preview(int64_t asset_id, uint32_t side,
                                                                    PreviewTier tier) const {
    for (std::string_view extension : { "jpg", "webp" }) {
        auto path = thumbs_dir / preview_name(asset_id, tier, side, extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

Result<std::filesystem::path> Storage::write_asset_preview(int64_t asset_id, uint32_t side, PreviewTier tier,
                                                           std::span<uint8_t const> rgba, uint32_t width,
                                                           uint32_t height) const {
    constexpr std::string_view WRITE_ERROR = "failed to write asset preview";
    TRY(db::context(db::check_rgba_size(rgba, width, height), WRITE_ERROR));
    bool opaque = fully_opaque(rgba);
    auto path = thumbs_dir / preview_name(asset_id, tier, side, opaque ? "jpg" : "webp");
    auto temporary_path = [&] {
        return std::filesystem::path(fmt::format("{}.tmp-{}-{}", path.string(), ::getpid(),
                                                 temporary_preview_counter.fetch_add(1)));
    };
    auto file = TRY(db::context(db::NewFile::create_unique(temporary_path), "failed to create asset preview"));
    auto write = [&]() -> Result<void> {
        auto bytes = opaque ? TRY(encode_jpeg(rgba, width, height, jpeg_quality(tier)))
                            : TRY(encode_lossless_webp(rgba, width, height));
        TRY(file.write_all(bytes));
        // Renamed while still locked, or the sweep of another opening of the
        // library could take the finished file for a dead writer's.
        if (std::rename(file.path().c_str(), path.c_str()) != 0) return fail(db::system_error_text(errno));
        file.keep();
        return file.close();
    };
    TRY(db::context(write(), WRITE_ERROR));
    return path;
}

Result<void> Storage::remove_asset_previews(int64_t asset_id) const {
    std::string prefix = fmt::format("asset-{}-", asset_id);
    std::error_code list_error;
    std::filesystem::directory_iterator entries(thumbs_dir, list_error);
    if (list_error) return fail(fmt::format("failed to read thumbs dir: {}", list_error.message()));
    for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(list_error)) {
        auto const& path = entries->path();
        if (!support::utf8::lossy(path.filename().string()).starts_with(prefix)) continue;
        // A preview removed by someone else in the meantime is no failure.
        std::error_code remove_error;
        std::filesystem::remove(path, remove_error);
        if (remove_error && remove_error != std::errc::no_such_file_or_directory)
            return fail(fmt::format("failed to remove asset preview: {}", remove_error.message()));
    }
    if (list_error) return fail(fmt::format("failed to read thumbs entry: {}", list_error.message()));
    return {};
}

std::filesystem::path Storage::legacy_preview_path(int64_t asset_id, uint32_t side, PreviewTier tier) const {
    return thumbs_dir / fmt::format("asset-{}-canvas-v2-downscale-{}-{}.png", asset_id, to_text(tier), side);
}
