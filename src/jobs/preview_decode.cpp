// Decoding for previews. A preview of a large JPEG needs only a fraction of
// its pixels: TurboJPEG can leave out the high frequencies and decode at 1/2,
// 1/4 or 1/8 of the size for a fraction of the cost. Every other file, and
// any JPEG TurboJPEG cannot take this way, goes through the general decoder.
#include "jobs/jobs.h"
#include "support/huge_pages.h"
#include "support/whole_file.h"

#include <turbojpeg.h>

#include <memory>

namespace {

struct Decompressor {
    tjhandle handle { tjInitDecompress() };
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

// The smallest power-of-two reduction that still covers the preview.
std::optional<tjscalingfactor> reduction_for(int width, int height, uint64_t largest_side) {
    TargetSize const target = fit_within_side(uint32_t(width), uint32_t(height), largest_side);
    std::optional<tjscalingfactor> best;
    for (int denominator : { 2, 4, 8 }) {
        tjscalingfactor const factor { 1, denominator };
        if (uint32_t(TJSCALED(width, factor)) >= target.width && uint32_t(TJSCALED(height, factor)) >= target.height)
            best = factor;
    }
    return best;
}

std::optional<DecodedImage> decode_reduced(std::vector<uint8_t> const& bytes, uint64_t largest_side) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
    if (bytes.size() > 0xFFFF'FFFFu) return std::nullopt;
    Decompressor decompressor;
    if (!decompressor.handle) return std::nullopt;
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto const size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    if (tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP) return std::nullopt;
    if (colorspace != TJCS_RGB && colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) return std::nullopt;
    // An image the full decoder refuses for its size is refused the same way
    // here, so that an asset can always be decoded in full later (crops).
    if (uint64_t(width) * uint64_t(height) * 4 > MAX_DECODED_PIXEL_BYTES) return std::nullopt;
    auto const factor = reduction_for(width, height, largest_side);
    if (!factor) return std::nullopt;
    int const scaled_width = TJSCALED(width, (*factor));
    int const scaled_height = TJSCALED(height, (*factor));
    std::vector<uint8_t> rgba;
    try {
        rgba = support::allocate_pixel_bytes(size_t(scaled_width) * size_t(scaled_height) * 4);
    } catch (std::bad_alloc const&) {
        return std::nullopt;
    }
    if (tjDecompress2(decompressor.handle, data, size, rgba.data(), scaled_width, scaled_width * 4, scaled_height,
                      TJPF_RGBA, TJFLAG_LIMITSCANS) != 0)
        return std::nullopt;
    DecodedImage image = DecodedImage::from_format(std::move(rgba), uint32_t(scaled_width), uint32_t(scaled_height),
                                                   bytes.size(), ImageFormat::Jpeg);
    image.source_width = uint32_t(width);
    image.source_height = uint32_t(height);
    return image;
}

}  // namespace

Result<DecodedImage> decode_image_file_for_preview(std::filesystem::path const& path, uint64_t largest_side) {
    if (format_from_extension(path.string()) == ImageFormat::Jpeg)
        if (auto bytes = support::read_whole_file(path); bytes && !bytes->empty())
            if (auto reduced = decode_reduced(*bytes, largest_side)) return std::move(*reduced);
    return decode_image_file(path);
}
