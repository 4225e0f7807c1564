// The format table (display names, MIME types, extensions), the record
// builders and the shared helpers of every decoder.
#include <cmath>
#include <fmt/format.h>
#include <new>

#include "image_formats/decoders.h"
#include "image_formats/text_reading.h"
#include "support/pixel_bytes.h"

namespace {

// Builds DecodedImage records from finished pixels and holds the size check, allocation and pixel
// conversion that decoders share. Texts for a format come from one constant table indexed by the
// ImageFormat value. An animation passes through image_from_frames, which moves the first frame's
// pixels into the still, has frame_delay_seconds turn the rational delays into seconds, and hands
// both to from_format. From then on frame_pixels and take_frames pair the first entry with the
// still's pixels again. RGBA buffers are allocated here only once check_pixel_budget has accepted
// their size.
struct FormatTexts {
    std::string_view name;
    std::string_view mime;
    std::string_view extension;
};

// Rows stand in the order of the ImageFormat values, since the value is the index: Tiff is 5 and
// finds the sixth row. A new format needs its row at the same position as its value.
constexpr FormatTexts FORMAT_TEXTS[] = {
    { "PNG", "image/png", "png" },
    { "JPEG", "image/jpeg", "jpg" },
    { "GIF", "image/gif", "gif" },
    { "WebP", "image/webp", "webp" },
    { "PNM", "image/x-portable-anymap", "pnm" },
    { "TIFF", "image/tiff", "tiff" },
    { "TGA", "image/x-tga", "tga" },
    { "DDS", "image/vnd-ms.dds", "dds" },
    { "BMP", "image/bmp", "bmp" },
    { "ICO", "image/vnd.microsoft.icon", "ico" },
    { "HDR", "image/vnd.radiance", "hdr" },
    { "OpenEXR", "image/exr", "exr" },
    { "farbfeld", "image/x-farbfeld", "ff" },
    { "AVIF", "image/avif", "avif" },
    { "QOI", "image/qoi", "qoi" },
};

// The index is not checked, so `format` must be one of the enumerators.
FormatTexts const& texts_of(ImageFormat format) { return FORMAT_TEXTS[static_cast<size_t>(format)]; }

}  // namespace

std::string_view format_display_name(ImageFormat format) { return texts_of(format).name; }
std::string_view format_mime_type(ImageFormat format) { return texts_of(format).mime; }
std::string_view format_extension(ImageFormat format) { return texts_of(format).extension; }

DecodedImage DecodedImage::from_format(support::PixelBytes rgba, uint32_t width, uint32_t height,
                                       uint64_t byte_count, ImageFormat format,
                                       std::optional<std::vector<AnimationFrame>> frames) {
    auto const& texts = texts_of(format);
    DecodedImage image;
    image.rgba = std::move(rgba);
    image.format_name = texts.name;
    image.mime_type = texts.mime;
    image.extension = texts.extension;
    image.frames = std::move(frames);
    image.source_bytes = byte_count;
    image.source_width = image.width = width;
    image.source_height = image.height = height;
    image.format = format;
    return image;
}

std::span<uint8_t const> DecodedImage::frame_pixels(std::size_t index) const {
    // The first entry of `frames` holds no pixels of its own, so index 0 is answered from the
    // still, for animations and single images alike.
    if (index == 0) return rgba;
    if (!frames || index >= frames->size()) return {};
    return (*frames)[index].rgba;
}

std::vector<AnimationFrame> DecodedImage::take_frames() {
    if (!frames) return {};
    std::vector<AnimationFrame> whole = std::move(*frames);
    frames.reset();
    if (!whole.empty()) whole.front().rgba = std::move(rgba);
    rgba = {};
    return whole;
}

// For formats without an ImageFormat value, described by their texts alone. `format` is Png here
// whatever the texts say, so it does not identify such an image.
DecodedImage DecodedImage::with_format_text(support::PixelBytes rgba, uint32_t width, uint32_t height,
                                            uint64_t byte_count, std::string_view format_name,
                                            std::string_view mime_type, std::string_view extension) {
    DecodedImage image;
    image.rgba = std::move(rgba);
    image.format_name = format_name;
    image.mime_type = mime_type;
    image.extension = extension;
    image.source_bytes = byte_count;
    image.source_width = image.width = width;
    image.source_height = image.height = height;
    image.format = ImageFormat::Png;
    return image;
}

bool extension_is(std::string_view path_or_name, std::string_view three_lower_letters) {
    auto extension = image_formats::extension_of(path_or_name);
    // The size counts bytes without the dot, so "jpeg" never matches. Only the path's side is
    // lowered below; the letters passed in must already be lower case.
    if (!extension || !support::utf8::is_valid(*extension) || extension->size() != 3) return false;
    return image_formats::ascii_lower(*extension) == three_lower_letters;
}

std::vector<AnimationFrame> frame_delay_seconds(std::vector<DecodedFrame> frames) {
    std::vector<AnimationFrame> result;
    result.reserve(frames.size());
    for (auto& frame : frames) {
        // A zero denominator gives no usable ratio, so such a frame keeps a tenth of a second.
        float delay = 0.1f;
        if (frame.delay_denominator_ms != 0) {
            delay = static_cast<float>(frame.delay_numerator_ms) / static_cast<float>(frame.delay_denominator_ms) /
                    1000.0f;
            // A delay of 0/1 ms becomes 0.01 s, while 100/3 ms stays at about 0.033 s.
            delay = std::max(delay, 0.01f);
        }
        result.push_back(AnimationFrame { std::move(frame.rgba), delay });
    }
    return result;
}

void tone_map_exr_pixel(Rgba8Image& image, uint32_t x, uint32_t y, float const (&rgba)[4]) {
    auto to_byte = [](float value) -> uint8_t {
        // std::clamp hands NaN back unchanged, and converting that to an integer is undefined, so
        // it is caught first.
        if (std::isnan(value)) return 0;
        float clamped = std::clamp(value, 0.0f, 1.0f);
        return static_cast<uint8_t>(std::round(clamped * 255.0f));
    };
    size_t index = (static_cast<size_t>(y) * image.width + x) * 4;
    // Only the buffer's end is checked: an `x` at or past the width would land in a later row.
    if (index + 4 > image.rgba.size()) return;
    // The curve is centred on 0.5, which gives 128; an input of 0 gives 69, not 0. Alpha skips the
    // curve and is only clamped and scaled.
    for (int c = 0; c < 3; ++c) image.rgba[index + c] = to_byte(0.5f + 0.5f * std::tanh(rgba[c] - 0.5f));
    image.rgba[index + 3] = to_byte(rgba[3]);
}

namespace image_formats {

Result<void> check_pixel_budget(uint64_t width, uint64_t height, uint64_t frame_count, uint64_t working_bytes) {
    // Each factor is below 2^32, so one product at a time cannot overflow
    // once the running value is known to be within the limit.
    uint64_t bytes = width * 4;
    bool too_large = false;
    if (width > 0xFFFF'FFFFu || height > 0xFFFF'FFFFu) too_large = true;
    else if (height != 0 && bytes > MAX_DECODED_PIXEL_BYTES / height) too_large = true;
    else {
        bytes *= height;
        // Dividing the limit keeps the product from overflowing and the subtraction below from
        // going under zero. With the default limit, one frame of 16384x8192 takes exactly
        // 536870912 bytes and passes, but a single working byte more is refused.
        if (frame_count != 0 && bytes > MAX_DECODED_PIXEL_BYTES / frame_count) too_large = true;
        else too_large = working_bytes > MAX_DECODED_PIXEL_BYTES - bytes * frame_count;
    }
    if (too_large)
        return fail(fmt::format("image of {}x{} pixels ({} frames) needs more than the {} bytes a decode may use",
                                width, height, frame_count, MAX_DECODED_PIXEL_BYTES));
    return {};
}

Result<support::PixelBytes> allocate_unfilled_rgba(uint64_t width, uint64_t height) {
    TRY(check_pixel_budget(width, height));
    try {
        // The budget check has to come first: it bounds the product, so neither the multiplication
        // nor the cast can lose bits.
        return support::PixelBytes(static_cast<size_t>(width * height * 4));
    } catch (std::bad_alloc const&) {
        return fail(fmt::format("out of memory for {}x{} pixels", width, height));
    }
}

Result<support::PixelBytes> allocate_rgba(uint64_t width, uint64_t height) {
    auto rgba = TRY(allocate_unfilled_rgba(width, height));
    std::fill(rgba.begin(), rgba.end(), uint8_t(0));
    return rgba;
}

DecodedImage image_from_frames(std::vector<DecodedFrame> frames, uint32_t width, uint32_t height,
                               uint64_t byte_count, ImageFormat format) {
    // A single frame is the image itself; an animation's first frame is
    // moved into the still, not copied.
    support::PixelBytes first = std::move(frames.front().rgba);
    // `frames` must hold at least one frame, as front() above is undefined on an empty vector. A
    // lone frame's delay is dropped.
    if (frames.size() == 1) return DecodedImage::from_format(std::move(first), width, height, byte_count, format);
    // The first frame's pixels are already moved out, so its entry carries just the delay.
    std::optional<std::vector<AnimationFrame>> animation = frame_delay_seconds(std::move(frames));
    return DecodedImage::from_format(std::move(first), width, height, byte_count, format, std::move(animation));
}

}  // namespace image_formats
