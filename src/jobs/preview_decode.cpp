// Decoding for previews. A preview of a large JPEG or WebP needs only a
// fraction of its pixels: a JPEG can be decoded as its file is read with the
// high frequencies left out, at 1/2, 1/4 or 1/8 of the size, and libwebp can
// shrink while it converts to RGBA, for a fraction of the cost and memory.
// Every other file, and any file that cannot be taken this way, goes through
// the general decoder, which also gives the error text of a broken file.
//
// A preview made this way is not the same as one resized from the full
// decode: it is checked to stay close to it on photographs (see the tests).
#include "jobs/jobs.h"
#include "support/pixel_bytes.h"

#include <webp/decode.h>

#include <memory>

namespace {

// A pixel buffer for a decoder that writes all of it, or none when it cannot
// be had (the general decoder then reports the failure).
std::optional<support::PixelBytes> try_pixel_buffer(uint32_t width, uint32_t height) {
    try {
        return support::PixelBytes(size_t(width) * height * 4);
    } catch (std::bad_alloc const&) {
        return std::nullopt;
    }
}

// The record of a reduced decode: its pixels at the reduced size, the
// source's size and byte count as a full decode gives them.
DecodedImage reduced_image(support::PixelBytes rgba, TargetSize reduced, uint32_t source_width,
                           uint32_t source_height, uint64_t byte_count, ImageFormat format) {
    DecodedImage image = DecodedImage::from_format(std::move(rgba), reduced.width, reduced.height, byte_count, format);
    image.source_width = source_width;
    image.source_height = source_height;
    return image;
}

// libwebp shrinks with its own area filter straight to the preview's size.
// It is used only when the preview is at most half the image on each side
// (smaller reductions are left to the triangle filter) and for opaque
// stills: libwebp would blend colours under transparency differently, and
// animations keep every frame at full size.
constexpr uint32_t MIN_WEBP_REDUCTION = 2;

std::optional<DecodedImage> decode_reduced_webp(support::PixelBytes const& bytes, uint64_t file_bytes,
                                                uint64_t largest_side) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
    if (config.input.has_animation || config.input.has_alpha) return std::nullopt;
    int const width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0) return std::nullopt;
    if (uint64_t(width) * uint64_t(height) * 4 > MAX_DECODED_PIXEL_BYTES) return std::nullopt;
    TargetSize const target = fit_within_side(uint32_t(width), uint32_t(height), largest_side);
    if (uint64_t(target.width) * MIN_WEBP_REDUCTION > uint32_t(width) ||
        uint64_t(target.height) * MIN_WEBP_REDUCTION > uint32_t(height))
        return std::nullopt;
    auto rgba = try_pixel_buffer(target.width, target.height);
    if (!rgba) return std::nullopt;
    config.options.use_scaling = 1;
    config.options.scaled_width = int(target.width);
    config.options.scaled_height = int(target.height);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba->data();
    config.output.u.RGBA.stride = int(target.width) * 4;
    config.output.u.RGBA.size = rgba->size();
    VP8StatusCode const status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::nullopt;
    return reduced_image(std::move(*rgba), target, uint32_t(width), uint32_t(height), file_bytes, ImageFormat::WebP);
}

}  // namespace

Result<DecodedImage> decode_image_file_for_preview(support::FileToRead const& file, uint64_t largest_side) {
    auto const format = format_from_extension(file.path.string());
    if (format != ImageFormat::Jpeg && format != ImageFormat::WebP) return decode_image_file(file);
    // Opened once for every try; a file that cannot be opened is left to
    // the general decoder, which words the failure.
    auto const opened = support::open_to_read(file);
    if (!opened) return decode_image_file(file);
    support::FileToRead const open_file(file.path, *opened);
    if (format == ImageFormat::Jpeg)
        if (auto reduced = decode_jpeg_file_reduced(open_file, largest_side)) return std::move(*reduced);
    if (format == ImageFormat::WebP)
        if (auto bytes = read_image_file_bytes(open_file); bytes && !bytes->bytes.empty())
            if (auto reduced = decode_reduced_webp(bytes->bytes, bytes->file_bytes, largest_side))
                return std::move(*reduced);
    return decode_image_file(open_file);
}
