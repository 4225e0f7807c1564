// WebP through libwebp: still images decode straight into RGBA, animations
// through the demuxer's animation decoder, which composes full-size frames.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// The switch has no default, so a value outside the listed codes falls through to the last return.
std::string_view status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "unknown WebP error";
}

// Owns the decoder, so that each early return in `read_frames` releases it. Deleting a null
// decoder does nothing.
struct AnimDecoder {
    WebPAnimDecoder* decoder { nullptr };
    ~AnimDecoder() { WebPAnimDecoderDelete(decoder); }
};

struct Demuxer {
    WebPDemuxer* demux { nullptr };
    ~Demuxer() { WebPDemuxDelete(demux); }
};

// Sets `width` and `height` from the canvas before any frame is decoded, then returns each
// composed frame with its delay. The demuxer and the decoder both read from `input` without
// copying it, so its bytes must stay in place until this returns.
Result<std::vector<DecodedFrame>> read_frames(Bytes input, uint32_t& width, uint32_t& height) {
    WebPData data { input.data(), input.size() };
    Demuxer demuxer { WebPDemux(&data) };
    if (!demuxer.demux) return fail("the animation container is malformed");
    width = WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH);
    height = WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT);
    uint32_t frame_count = WebPDemuxGetI(demuxer.demux, WEBP_FF_FRAME_COUNT);
    // The decoder keeps two canvases of its own beside the frames.
    TRY(check_pixel_budget(width, height, uint64_t(frame_count) + 2));

    WebPAnimDecoderOptions options;
    // Initialising fills in every option and fails when header and library disagree on their
    // interface version, so it has to come before the two settings below.
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("incompatible libwebp version");
    // Four bytes a pixel, which `frame_bytes` relies on.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    AnimDecoder animation { WebPAnimDecoderNew(&data, &options) };
    if (!animation.decoder) return fail("the animation could not be opened");

    std::vector<DecodedFrame> frames;
    frames.reserve(frame_count);
    size_t frame_bytes = size_t(width) * height * 4;
    int previous_timestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(animation.decoder)) {
        // Will point at a canvas that belongs to the decoder and changes with the next call, which
        // is why each frame is copied out below.
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(animation.decoder, &pixels, &timestamp))
            return fail(fmt::format("frame {} could not be decoded", frames.size() + 1));
        // Checked again with the real count: the frames already stored, this one, and the
        // decoder's two canvases. The first pass asks for 3, the same as a declared count of one.
        // More frames than the container declared therefore still meet the budget before they are
        // copied.
        TRY(check_pixel_budget(width, height, frames.size() + 3));
        // libwebp reports the time at which a frame ends, so the difference from the previous one
        // is how long this frame shows: timestamps 100 and 250 give delays of 100 and 150
        // milliseconds. A timestamp that goes backwards gives 0 rather than a huge unsigned delay.
        int delay = std::max(timestamp - previous_timestamp, 0);
        previous_timestamp = timestamp;
        frames.push_back(DecodedFrame { support::PixelBytes(pixels, pixels + frame_bytes),
                                        static_cast<uint32_t>(delay), 1 });
    }
    return frames;
}

// What libwebp holds beside the output while it decodes a still: a lossless
// picture whole as 32-bit pixels with some rows of cache, the alpha plane
// of a lossy one at a byte a pixel.
uint64_t still_working_bytes(WebPBitstreamFeatures const& features) {
    constexpr int LOSSLESS = 2;
    uint64_t const width = uint64_t(std::max(features.width, 0)), height = uint64_t(std::max(features.height, 0));
    // A lossless 100 x 50 picture counts (5000 + 1700) * 4 = 26800 bytes; a lossy one of that size
    // counts 5000 with alpha and 0 without.
    if (features.format == LOSSLESS) return (width * height + width * 17) * 4;
    return features.has_alpha ? width * height : 0;
}

}  // namespace

Result<Rgba8Image> decode_webp_still_pixels(Bytes input) {
    WebPBitstreamFeatures features;
    // Reads only the headers, so the size is known and checked against the budget before any pixel
    // memory is allocated.
    VP8StatusCode status = WebPGetFeatures(input.data(), input.size(), &features);
    if (status != VP8_STATUS_OK) return fail(std::string(status_text(status)));
    if (features.has_animation) return fail("an animated WebP has no single still image");
    uint64_t const width = static_cast<uint64_t>(features.width), height = static_cast<uint64_t>(features.height);
    TRY(check_pixel_budget(width, height, 1, still_working_bytes(features)));
    // libwebp writes every pixel or fails, so the buffer needs no zero fill.
    auto rgba = TRY(allocate_unfilled_rgba(width, height));
    // The stride is exactly four bytes times the width, so rows follow one another without
    // padding, as the image expects. A null result means the decode failed.
    if (!WebPDecodeRGBAInto(input.data(), input.size(), rgba.data(), rgba.size(), features.width * 4))
        return fail("invalid WebP bitstream");
    return Rgba8Image { std::move(rgba), static_cast<uint32_t>(features.width),
                        static_cast<uint32_t>(features.height) };
}

Result<DecodedImage> decode_webp(Bytes input) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(input.data(), input.size(), &features);
    if (status != VP8_STATUS_OK) return fail(fmt::format("failed to decode WebP: {}", status_text(status)));
    // Only animations continue below; a still goes to the shared library path with its format
    // already known.
    if (!features.has_animation) return decode_with_image_library(input.data(), input.size(), ImageFormat::WebP);

    uint32_t width = 0, height = 0;
    auto frames = read_frames(input, width, height);
    if (!frames) return fail(fmt::format("failed to read WebP frames: {}", frames.error()));
    // A container can open without error and hold no frames, in which case the loop never runs and
    // the list comes back empty.
    if (frames->empty()) return fail("WebP did not contain any frames");
    return image_from_frames(std::move(*frames), width, height, input.size(), ImageFormat::WebP);
}

}  // namespace image_formats
