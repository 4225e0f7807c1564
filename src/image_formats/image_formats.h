// Image decoding: bytes or a file in, one 8-bit RGBA buffer (plus the frames
// of an animation) out, with the format that was found. Everything here is a
// pure function of its inputs and may run on any number of threads at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_formats/animation_frame.h"
#include "support/regular_file.h"
#include "support/result.h"

enum class ImageFormat : uint8_t {
    Png = 0,
    Jpeg = 1,
    Gif = 2,
    WebP = 3,
    Pnm = 4,
    Tiff = 5,
    Tga = 6,
    Dds = 7,
    Bmp = 8,
    Ico = 9,
    Hdr = 10,
    OpenExr = 11,
    Farbfeld = 12,
    Avif = 13,
    Qoi = 14,
};

std::string_view format_display_name(ImageFormat);
std::string_view format_mime_type(ImageFormat);
std::string_view format_extension(ImageFormat);

struct DecodedImage {
    support::PixelBytes rgba;   // width × height × 4 bytes, rows top to bottom
    std::string format_name;
    std::string mime_type;
    std::string extension;
    // Only for two or more frames. The still is the first frame, so that
    // frame's pixels live once, in `rgba`: its entry here holds only its
    // delay. `frame_pixels` and `take_frames` see whole frames.
    std::optional<std::vector<AnimationFrame>> frames;
    uint64_t source_bytes { 0 };
    uint32_t source_width { 0 };
    uint32_t source_height { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    ImageFormat format { ImageFormat::Png };

    static DecodedImage from_format(support::PixelBytes rgba, uint32_t width, uint32_t height, uint64_t byte_count,
                                    ImageFormat, std::optional<std::vector<AnimationFrame>> frames = std::nullopt);
    // The pixels of frame `index`, the still's for the first.
    std::span<uint8_t const> frame_pixels(std::size_t index) const;
    // Moves the frames out whole, the still's pixels into the first; `rgba`
    // is left empty. Empty for a still image.
    std::vector<AnimationFrame> take_frames();

    static DecodedImage with_format_text(support::PixelBytes rgba, uint32_t width, uint32_t height,
                                         uint64_t byte_count, std::string_view format_name,
                                         std::string_view mime_type, std::string_view extension);
};

// One composed, full-size frame as an animation decoder hands it over, with
// its delay as a rational number of milliseconds.
struct DecodedFrame {
    support::PixelBytes rgba;
    uint32_t delay_numerator_ms { 0 };
    uint32_t delay_denominator_ms { 1 };
};

// No decode may need more than this many bytes of pixels, all frames together.
// The fuzzing build lowers it so that every input runs quickly.
#ifdef QUORVEL_FUZZ_MAX_DECODED_PIXEL_BYTES
inline constexpr uint64_t MAX_DECODED_PIXEL_BYTES = QUORVEL_FUZZ_MAX_DECODED_PIXEL_BYTES;
#else
inline constexpr uint64_t MAX_DECODED_PIXEL_BYTES = 536'870'912;
#endif

// No image file larger than this is read: a file above it is refused before
// any of it is read, and no stored original comes from it.
inline constexpr uint64_t MAX_IMAGE_FILE_BYTES = uint64_t(1) << 30;

// PNG, TIFF, GIF, TGA, HDR and OpenEXR files are decoded as they are read,
// a JPEG too where TurboJPEG would take it as it is, a WebP or farbfeld file
// from the length its header declares; any other file is read whole first.
// The file is opened once, and every read of the decode goes through that
// one descriptor (or the one `file` holds): anything but a regular file (a
// pipe, a device, a folder) is refused at that open, without waiting, as
// "failed to open image: not a regular file".
Result<DecodedImage> decode_image_file(support::FileToRead const& file);

// The bytes of an image file its decoder reads: the whole file, but of a
// WebP (by its signature) only the length its header declares, so that
// nothing after its container is read. `file_bytes` is the file's size.
// Opened as `decode_image_file` opens it; errors are the reason alone.
struct ImageFileBytes {
    support::PixelBytes bytes;
    uint64_t file_bytes { 0 };
};
Result<ImageFileBytes> read_image_file_bytes(support::FileToRead const& file);

// A JPEG file decoded as it is read at the smallest of 1/2, 1/4 or 1/8 of
// its size that still covers a preview of `largest_side`, as TurboJPEG
// scales; the record keeps the source's size. Absent whenever the file
// should be decoded in full instead: no such reduction, not a JPEG
// TurboJPEG takes as it is, one the full decode would refuse, any warning,
// a file `decode_image_file` would not open.
std::optional<DecodedImage> decode_jpeg_file_reduced(support::FileToRead const& file, uint64_t largest_side);

// The width and height of an image, in pixels.
struct PixelSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(PixelSize const&) const = default;
};

// The size `decode_image_file` would give the file, read from its header
// without decoding a pixel: the format is found the same way (the XBM, XPM
// and JPEG XL extensions, then the content's signature, then the extension),
// and only the parts of the file a header needs are read, wherever they lie.
// Anything but a regular file (a FIFO, a device, a folder) is refused at
// once, without waiting for a writer. A side of zero is an error.
Result<PixelSize> read_image_file_size(std::filesystem::path const& path);

// `bytes` are borrowed; `name` is a display text of the source (a path or a
// web address), `mime_type` a content-type hint, `path` an optional path.
Result<DecodedImage> decode_image_bytes(std::span<uint8_t const> bytes, std::optional<std::string_view> name = {},
                                        std::optional<std::string_view> mime_type = {},
                                        std::optional<std::filesystem::path> const& path = {});

// Decodes `byte_count` bytes as one known format, without looking at its
// signature again.
Result<DecodedImage> decode_with_image_library(uint8_t const* bytes, size_t byte_count, ImageFormat);

// The format a path's or name's extension stands for, ignoring ASCII case:
// "photo.JPG" is JPEG; absent for an unknown extension or none.
std::optional<ImageFormat> format_from_extension(std::string_view path_or_name);

// True when the extension of `path_or_name` is exactly the three given
// lower-case letters, ignoring ASCII case.
bool extension_is(std::string_view path_or_name, std::string_view three_lower_letters);

std::vector<AnimationFrame> frame_delay_seconds(std::vector<DecodedFrame> frames);

struct Rgba8Image {
    support::PixelBytes rgba;
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// Writes one OpenEXR pixel (floats R, G, B, A) into `image` at (x, y) through
// the fixed tone map.
void tone_map_exr_pixel(Rgba8Image& image, uint32_t x, uint32_t y, float const (&rgba)[4]);

// XBM and XPM helpers.
std::optional<uint32_t> read_xbm_define(std::string_view text, std::string_view name_suffix);
Result<std::array<uint8_t, 4>> parse_xpm_color(std::string_view definition);

// Resizing for previews and animations: fit within a square of `largest_side`,
// never enlarge, triangle filter.
struct TargetSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(TargetSize const&) const = default;
};
TargetSize fit_within_side(uint32_t width, uint32_t height, uint64_t largest_side);

struct ResizedAnimation {
    std::vector<AnimationFrame> frames;
    uint32_t width { 0 };
    uint32_t height { 0 };
};

Result<Rgba8Image> resize_preview(uint32_t width, uint32_t height, std::span<uint8_t const> pixels,
                                  uint64_t largest_side);
// The same, taking the pixels: a picture that already fits is handed back
// as it is, without a copy.
Result<Rgba8Image> resize_preview(Rgba8Image image, uint64_t largest_side);
Result<ResizedAnimation> resize_animation(std::span<AnimationFrame const> frames, uint32_t width, uint32_t height,
                                          uint64_t largest_side);
// The same, taking the frames: an animation that already fits keeps them
// without a copy.
Result<ResizedAnimation> resize_animation(std::vector<AnimationFrame> frames, uint32_t width, uint32_t height,
                                          uint64_t largest_side);
// Resizes to exactly `target` with the same triangle filter, each axis on its
// own (enlarging or shrinking, the aspect ratio not kept); a source already of
// the target size is copied unchanged.
Result<Rgba8Image> resize_exact(uint32_t width, uint32_t height, std::span<uint8_t const> pixels, TargetSize target);
