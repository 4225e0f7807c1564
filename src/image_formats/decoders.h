// Internal decoders, one per format family. Each returns bare RGBA pixels or
// the library's own error text; decode_image.cpp adds the format prefix.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_formats/image_formats.h"

namespace image_formats {

using Bytes = std::span<uint8_t const>;

// The format whose signature starts `bytes`; absent when none does.
std::optional<ImageFormat> format_from_signature(Bytes);

// An open regular file that a decoder reads where it asks, never whole.
// A read that fails ends the data there; its reason is kept for the caller,
// which reports it in place of whatever the decoder made of the short data.
// A file cut after its size was taken (rewritten, replaced by a download)
// ends where a read first finds its end: `size` is lowered to there, so
// that every decoder meets the end of its data as in a file that short,
// instead of asking again for bytes that are no longer there.
struct ImageFile {
    int descriptor { -1 };
    mutable uint64_t size { 0 };
    mutable std::optional<std::string> read_error;

    // Up to `out.size()` bytes from `offset`, fewer where the file ends.
    size_t read_at(uint64_t offset, std::span<uint8_t> out) const;
};

// A file opened for a decode, as `decode_image_file` opens it: the
// descriptor, kept open while this lives, and the ImageFile over it with
// its size taken. Errors are the reason alone.
struct OpenImageFile {
    std::shared_ptr<support::FileDescriptor const> descriptor;
    ImageFile file;
};
Result<OpenImageFile> open_image_file(support::FileToRead const& file);

// An ImageFile read front to back through a buffer, for decoders that ask
// for a few bytes at a time: one system call for many of their reads.
class FileCursor {
public:
    explicit FileCursor(ImageFile const& file) : file_(file) {}

    // Up to `out.size()` bytes from where the cursor stands, fewer where the
    // file ends.
    size_t read(std::span<uint8_t> out);
    void skip(uint64_t count) { offset_ += count; }
    // At the end of the file, or where a read failed.
    bool at_end() const { return offset_ >= file_.size || file_.read_error.has_value(); }
    uint64_t size() const { return file_.size; }

private:
    static constexpr size_t BUFFER_BYTES = 65536;
    ImageFile const& file_;
    uint64_t offset_ { 0 };
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ { 0 };   // the file offset of the buffer's first byte
};

// Refuses a size whose pixels (all `frame_count` frames together), with the
// `working_bytes` a decoder needs beside them (row buffers, sample tables),
// would pass the decode limit, before anything is allocated.
Result<void> check_pixel_budget(uint64_t width, uint64_t height, uint64_t frame_count = 1,
                                uint64_t working_bytes = 0);

// A zero-filled RGBA buffer of width × height after the budget check; an
// allocation failure becomes an error text.
Result<support::PixelBytes> allocate_rgba(uint64_t width, uint64_t height);
// The same without the zero fill, for decoders that write every byte (their
// pages are then first touched by the decoder itself).
Result<support::PixelBytes> allocate_unfilled_rgba(uint64_t width, uint64_t height);

inline uint8_t scale_16_to_8(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

inline uint32_t read_be32(uint8_t const* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t read_le32(uint8_t const* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}
inline uint16_t read_le16(uint8_t const* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

Result<Rgba8Image> decode_png_pixels(Bytes);
// The same, reading an open file from where it stands as the decode goes.
Result<Rgba8Image> decode_png_file_pixels(int descriptor);
Result<Rgba8Image> decode_tiff_pixels(Bytes);
// The same, the file read where libtiff asks.
Result<Rgba8Image> decode_tiff_file_pixels(ImageFile const&);
Result<Rgba8Image> decode_webp_still_pixels(Bytes);
Result<Rgba8Image> decode_qoi_pixels(Bytes);
Result<Rgba8Image> decode_pnm_pixels(Bytes);
Result<Rgba8Image> decode_farbfeld_pixels(Bytes);
Result<Rgba8Image> decode_dds_pixels(Bytes);
Result<Rgba8Image> decode_ico_pixels(Bytes);
// The general JPEG decoder behind TurboJPEG.
Result<Rgba8Image> decode_jpeg_fallback_pixels(Bytes);
// The same on a file read as it decodes, its end read as the end of its
// bytes; absent for an empty file, which goes the usual way.
std::optional<Result<Rgba8Image>> decode_jpeg_file_fallback_pixels(ImageFile const&);
// TGA and HDR go through stb_image.
Result<Rgba8Image> decode_stb_pixels(Bytes, ImageFormat);
// The same, the file read as stb_image goes.
Result<Rgba8Image> decode_stb_file_pixels(ImageFile const&, ImageFormat);
// Every BMP: run-length encoded ones and the others.
Result<Rgba8Image> decode_bmp_pixels(Bytes);
// A BMP without run-length encoding.
Result<Rgba8Image> decode_plain_bmp_pixels(Bytes);
// A device-independent bitmap without its file header, as ICO entries hold it.
Result<Rgba8Image> decode_ico_dib_pixels(Bytes);

// Whether a JPEG was already tried as it is read, through TurboJPEG's
// settings, before its file came to the general decoder.
enum class JpegStreaming { NotTried, Tried };

// The decode of an open file whose size is taken, without a copy of it in
// memory; absent for a file that is to be read whole instead. `path` names
// the same file. The rest as `decode_image_file` says.
std::optional<Result<DecodedImage>> decode_open_image_file(ImageFile const&, std::filesystem::path const& path,
                                                           JpegStreaming);

// A JPEG decoded while its file is read; absent whenever the file should go
// the usual way (not a JPEG TurboJPEG takes as it is, any warning or
// error). Its pixels are those of `decode_jpeg` on the file's
// bytes; its failure (a size past the decode limit, its coefficients
// counted) is the general decoder's reason, without the format in front.
// The file is read from its start.
std::optional<Result<DecodedImage>> decode_jpeg_file_streaming(ImageFile const&);

// The width and height a PNM header (P1 to P7) gives.
Result<PixelSize> read_pnm_size(Bytes head);
// The width and height of a TGA or HDR header, as stb_image reads it.
Result<PixelSize> read_stb_size(Bytes head, ImageFormat);

// Paths with their own error texts.
Result<DecodedImage> decode_jpeg(Bytes);
Result<DecodedImage> decode_gif(Bytes);
// The same, the file read record by record.
Result<DecodedImage> decode_gif_file(ImageFile const&);
Result<DecodedImage> decode_webp(Bytes);
Result<DecodedImage> decode_openexr(Bytes);
// The same, the file read where the library seeks.
Result<DecodedImage> decode_openexr_file(ImageFile const&);
Result<DecodedImage> decode_jpeg_xl(Bytes);
// The same, the file given to the decoder a piece at a time.
Result<DecodedImage> decode_jpeg_xl_file(ImageFile const&);
Result<DecodedImage> read_xbm(Bytes);
Result<DecodedImage> read_xpm(Bytes);

// Builds the record of an animation decoder's frames (first frame's pixels
// as the image; frames only for two or more).
DecodedImage image_from_frames(std::vector<DecodedFrame> frames, uint32_t width, uint32_t height,
                               uint64_t byte_count, ImageFormat);

}  // namespace image_formats
