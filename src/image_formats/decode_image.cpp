// The two decode entry points: format detection from hints and signatures,
// then one decoder path per format.
#include <fmt/format.h>
#include <new>

#include "image_formats/decoders.h"
#include "image_formats/text_reading.h"
#include "support/file_descriptor.h"
#include "support/file_reads.h"
#include "support/utf8.h"
#include "support/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using image_formats::Bytes;

constexpr std::string_view NO_NATIVE_FALLBACK = "native fallback is not available on this platform";

struct Signature {
    std::string_view bytes;   // '?' matches any byte
    ImageFormat format;
};

using namespace std::string_view_literals;

constexpr Signature SIGNATURES[] = {
    { "\x89PNG\r\n\x1a\n"sv, ImageFormat::Png },
    { "\xFF\xD8\xFF"sv, ImageFormat::Jpeg },
    { "GIF89a"sv, ImageFormat::Gif },
    { "GIF87a"sv, ImageFormat::Gif },
    { "RIFF????WEBP"sv, ImageFormat::WebP },
    { "MM\x00\x2A"sv, ImageFormat::Tiff },
    { "II\x2A\x00"sv, ImageFormat::Tiff },
    { "DDS "sv, ImageFormat::Dds },
    { "BM"sv, ImageFormat::Bmp },
    { "\x00\x00\x01\x00"sv, ImageFormat::Ico },
    { "#?RADIANCE"sv, ImageFormat::Hdr },
    { "\x00\x00??ftypavif"sv, ImageFormat::Avif },
    { "\x76\x2F\x31\x01"sv, ImageFormat::OpenExr },
    { "qoif"sv, ImageFormat::Qoi },
    { "P1"sv, ImageFormat::Pnm },
    { "P2"sv, ImageFormat::Pnm },
    { "P3"sv, ImageFormat::Pnm },
    { "P4"sv, ImageFormat::Pnm },
    { "P5"sv, ImageFormat::Pnm },
    { "P6"sv, ImageFormat::Pnm },
    { "P7"sv, ImageFormat::Pnm },
    { "farbfeld"sv, ImageFormat::Farbfeld },
};

struct NamedFormat {
    std::string_view text;
    ImageFormat format;
};

constexpr NamedFormat MIME_TYPES[] = {
    { "image/png", ImageFormat::Png },
    { "image/jpeg", ImageFormat::Jpeg },
    { "image/jpg", ImageFormat::Jpeg },
    { "image/gif", ImageFormat::Gif },
    { "image/webp", ImageFormat::WebP },
    { "image/tiff", ImageFormat::Tiff },
    { "image/bmp", ImageFormat::Bmp },
    { "image/tga", ImageFormat::Tga },
    { "image/x-tga", ImageFormat::Tga },
    { "image/exr", ImageFormat::OpenExr },
    { "image/x-exr", ImageFormat::OpenExr },
    { "image/avif", ImageFormat::Avif },
    { "image/x-icon", ImageFormat::Ico },
    { "image/vnd.microsoft.icon", ImageFormat::Ico },
    { "image/x-portable-anymap", ImageFormat::Pnm },
    { "image/x-portable-bitmap", ImageFormat::Pnm },
    { "image/x-portable-graymap", ImageFormat::Pnm },
    { "image/x-portable-pixmap", ImageFormat::Pnm },
};

constexpr NamedFormat EXTENSIONS[] = {
    { "png", ImageFormat::Png },       { "apng", ImageFormat::Png },     { "jpg", ImageFormat::Jpeg },
    { "jpeg", ImageFormat::Jpeg },     { "jfif", ImageFormat::Jpeg },    { "gif", ImageFormat::Gif },
    { "webp", ImageFormat::WebP },     { "tif", ImageFormat::Tiff },     { "tiff", ImageFormat::Tiff },
    { "tga", ImageFormat::Tga },       { "dds", ImageFormat::Dds },      { "bmp", ImageFormat::Bmp },
    { "ico", ImageFormat::Ico },       { "hdr", ImageFormat::Hdr },      { "exr", ImageFormat::OpenExr },
    { "ff", ImageFormat::Farbfeld },   { "avif", ImageFormat::Avif },    { "qoi", ImageFormat::Qoi },
    { "pbm", ImageFormat::Pnm },       { "pgm", ImageFormat::Pnm },      { "ppm", ImageFormat::Pnm },
    { "pam", ImageFormat::Pnm },       { "pnm", ImageFormat::Pnm },
};

}  // namespace

std::optional<ImageFormat> image_formats::format_from_signature(Bytes bytes) {
    for (auto const& signature : SIGNATURES) {
        if (bytes.size() < signature.bytes.size()) continue;
        bool matches = true;
        for (size_t i = 0; i < signature.bytes.size() && matches; ++i)
            matches = signature.bytes[i] == '?' || static_cast<uint8_t>(signature.bytes[i]) == bytes[i];
        if (matches) return signature.format;
    }
    return std::nullopt;
}

namespace {

std::optional<ImageFormat> look_up(std::span<NamedFormat const> table, std::string_view text) {
    for (auto const& entry : table)
        if (entry.text == text) return entry.format;
    return std::nullopt;
}

std::string normalise_mime(std::string_view mime) {
    mime = mime.substr(0, mime.find(';'));
    return image_formats::ascii_lower(support::utf8::trim_white_space(mime));
}

// The extension of a path or name in ASCII lower case; absent when there is
// none or it is not valid UTF-8.
std::optional<std::string> lower_extension(std::string_view path_or_name) {
    auto extension = image_formats::extension_of(path_or_name);
    if (!extension || !support::utf8::is_valid(*extension)) return std::nullopt;
    return image_formats::ascii_lower(*extension);
}

Result<DecodedImage> decode_detected(Bytes bytes, ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg: return image_formats::decode_jpeg(bytes);
    case ImageFormat::Gif: return image_formats::decode_gif(bytes);
    case ImageFormat::WebP: return image_formats::decode_webp(bytes);
    case ImageFormat::OpenExr: return image_formats::decode_openexr(bytes);
    default: return decode_with_image_library(bytes.data(), bytes.size(), format);
    }
}

Result<Rgba8Image> pixels_of(Result<DecodedImage> image) {
    if (!image) return fail(std::move(image).error());
    return Rgba8Image { std::move(image->rgba), image->width, image->height };
}

Result<DecodedImage> library_failure(ImageFormat format, std::string const& reason) {
    return fail(fmt::format("failed to decode {}: {}", format_display_name(format), reason));
}

// The record of a decode through the image codec library, or its failure.
Result<DecodedImage> library_image(Result<Rgba8Image> pixels, uint64_t byte_count, ImageFormat format) {
    if (!pixels) return library_failure(format, pixels.error());
    return DecodedImage::from_format(std::move(pixels->rgba), pixels->width, pixels->height, byte_count, format);
}

// A decode through the image codec library from a file, recorded with the
// file's size, as `decode_with_image_library` records one from bytes.
template <class Decode>
Result<DecodedImage> decode_with_file_library(image_formats::ImageFile const& file, ImageFormat format,
                                              Decode const& decode) {
    Result<Rgba8Image> pixels = fail("");
    try {
        pixels = decode();
    } catch (std::bad_alloc const&) {
        pixels = fail("out of memory");
    }
    return library_image(std::move(pixels), file.size, format);
}

bool is_camera_raw_extension(std::string_view lower_extension) {
    static constexpr std::string_view CAMERA_RAW[] = { "raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2" };
    return std::find(std::begin(CAMERA_RAW), std::end(CAMERA_RAW), lower_extension) != std::end(CAMERA_RAW);
}

// True when the path's extension sends the file to a text reader whatever
// its bytes hold (detection tries these before any signature, then JPEG XL).
bool has_text_reader_hint(std::filesystem::path const& path) {
    std::string const text = path.string();
    return extension_is(text, "xbm") || extension_is(text, "xpm");
}

constexpr std::string_view OUT_OF_MEMORY = "failed to decode image: out of memory";

Result<DecodedImage> open_failure(std::string const& reason) {
    return fail(fmt::format("failed to open image: {}", reason));
}

Result<DecodedImage> decode_failure(std::string const& error) {
    return fail(fmt::format("{}; native fallback failed: {}", error, NO_NATIVE_FALLBACK));
}

// The length of a file that begins with `start` its decoder reads: of a
// WebP the length its RIFF header declares, header included (libwebp reads
// nothing beyond it; never less than the RIFF header itself, so that a
// header declaring less is refused as from the whole file), of a farbfeld
// file its header and pixels; the whole of any other.
uint64_t declared_length(Bytes start, uint64_t file_size) {
    constexpr uint64_t RIFF_HEADER_BYTES = 12, CHUNK_HEADER_BYTES = 8;
    constexpr uint64_t FARBFELD_HEADER_BYTES = 16, FARBFELD_PIXEL_BYTES = 8;
    auto const format = image_formats::format_from_signature(start);
    if (format == ImageFormat::WebP)
        return std::max<uint64_t>(uint64_t(image_formats::read_le32(start.data() + 4)) + CHUNK_HEADER_BYTES,
                                  RIFF_HEADER_BYTES);
    if (format == ImageFormat::Farbfeld && start.size() >= FARBFELD_HEADER_BYTES) {
        uint64_t const pixels =
            uint64_t(image_formats::read_be32(start.data() + 8)) * image_formats::read_be32(start.data() + 12);
        if (pixels <= (file_size - FARBFELD_HEADER_BYTES) / FARBFELD_PIXEL_BYTES)
            return FARBFELD_HEADER_BYTES + pixels * FARBFELD_PIXEL_BYTES;
    }
    return file_size;
}

Result<support::PixelBytes> read_declared_bytes(image_formats::ImageFile const& file, Bytes start) {
    return support::read_start_unfilled(file.descriptor, file.size, declared_length(start, file.size));
}

// A JPEG decoded as its file is read, its failure as the general decoder's;
// absent when it goes the usual way.
std::optional<Result<DecodedImage>> decode_jpeg_as_read(image_formats::ImageFile const& file) {
    auto streamed = image_formats::decode_jpeg_file_streaming(file);
    if (!streamed) return std::nullopt;
    if (!*streamed) return decode_failure(library_failure(ImageFormat::Jpeg, streamed->error()).error());
    return std::move(*streamed);
}

}  // namespace

// The decode of a file that needs no copy of it in memory, found as for
// bytes (a JPEG XL by its name, then by its first bytes, then by its
// extension): a PNG or a WebP by its
// signature, TIFF, GIF, TGA, HDR and OpenEXR by either, a JPEG by its
// signature (through TurboJPEG's settings unless `jpeg` says that was
// already tried, then through the general decoder), a farbfeld file by its
// signature. JPEG XL, PNG, JPEG, TIFF, GIF, TGA, HDR and OpenEXR are read
// as they decode, a WebP or a farbfeld file only as far as its header
// declares.
// Absent for any other file, which is then read whole; the failure is the
// one the whole file would give.
std::optional<Result<DecodedImage>> image_formats::decode_open_image_file(ImageFile const& file,
                                                                          std::filesystem::path const& path,
                                                                          JpegStreaming jpeg) {
    uint8_t start_bytes[16];
    Bytes const start(start_bytes, file.read_at(0, start_bytes));
    if (file.read_error) return std::nullopt;
    bool const jpeg_xl = extension_is(path.string(), "jxl");
    std::optional<ImageFormat> const signature = image_formats::format_from_signature(start);
    std::optional<ImageFormat> const format = signature ? signature : format_from_extension(path.string());
    if (!format && !jpeg_xl) return std::nullopt;

    Result<DecodedImage> decoded = fail("");
    try {
        if (jpeg_xl) decoded = image_formats::decode_jpeg_xl_file(file);
        else switch (*format) {
        case ImageFormat::Png:
            // Read from the start, after whatever read the file before.
            if (!signature || ::lseek(file.descriptor, 0, SEEK_SET) != 0) return std::nullopt;
            decoded = decode_with_file_library(file, *format,
                                               [&] { return image_formats::decode_png_file_pixels(file.descriptor); });
            break;
        case ImageFormat::Jpeg: {
            if (!signature) return std::nullopt;
            if (jpeg == JpegStreaming::NotTried)
                if (auto streamed = decode_jpeg_as_read(file)) return streamed;
            // What TurboJPEG would refuse goes to the general decoder, as it
            // does from bytes.
            auto pixels = image_formats::decode_jpeg_file_fallback_pixels(file);
            if (!pixels) return std::nullopt;
            decoded = decode_with_file_library(file, *format, [&] { return std::move(*pixels); });
            break;
        }
        case ImageFormat::Tiff:
            decoded = decode_with_file_library(file, *format,
                                               [&] { return image_formats::decode_tiff_file_pixels(file); });
            break;
        case ImageFormat::Tga:
        case ImageFormat::Hdr:
            decoded = decode_with_file_library(file, *format,
                                               [&] { return image_formats::decode_stb_file_pixels(file, *format); });
            break;
        case ImageFormat::Gif: decoded = image_formats::decode_gif_file(file); break;
        case ImageFormat::OpenExr: decoded = image_formats::decode_openexr_file(file); break;
        case ImageFormat::WebP:
        case ImageFormat::Farbfeld: {
            if (!signature) return std::nullopt;
            auto bytes = read_declared_bytes(file, start);
            if (!bytes) return open_failure(bytes.error());
            decoded = *format == ImageFormat::WebP ? image_formats::decode_webp(*bytes)
                                                   : decode_with_image_library(bytes->data(), bytes->size(), *format);
            if (decoded) decoded->source_bytes = file.size;
            break;
        }
        default: return std::nullopt;
        }
    } catch (std::bad_alloc const&) {
        decoded = fail(std::string(OUT_OF_MEMORY));
    }
    if (file.read_error) return open_failure(*file.read_error);
    if (!decoded) return decode_failure(decoded.error());
    return decoded;
}

std::optional<ImageFormat> format_from_extension(std::string_view path_or_name) {
    auto extension = lower_extension(path_or_name);
    return extension ? look_up(EXTENSIONS, *extension) : std::nullopt;
}

Result<DecodedImage> decode_image_bytes(std::span<uint8_t const> bytes, std::optional<std::string_view> name,
                                        std::optional<std::string_view> mime_type,
                                        std::optional<std::filesystem::path> const& path) {
    std::optional<std::string> extension_hint;
    if (path) extension_hint = path->string();
    else if (name) extension_hint = std::string(*name);

    std::optional<std::string> mime;
    if (mime_type) mime = normalise_mime(*mime_type);

    auto hinted = [&](std::string_view extension, std::initializer_list<std::string_view> mimes) {
        if (extension_hint && extension_is(*extension_hint, extension)) return true;
        if (mime)
            for (auto candidate : mimes)
                if (*mime == candidate) return true;
        return false;
    };

    try {
        if (hinted("xbm", { "image/xbm", "image/x-xbitmap" })) return image_formats::read_xbm(bytes);
        if (hinted("xpm", { "image/xpm", "image/x-xpixmap" })) return image_formats::read_xpm(bytes);
        if (hinted("jxl", { "image/jxl" })) return image_formats::decode_jpeg_xl(bytes);

        std::optional<ImageFormat> format = image_formats::format_from_signature(bytes);
        if (!format && mime) format = look_up(MIME_TYPES, *mime);
        if (!format && extension_hint) format = format_from_extension(*extension_hint);
        // The name is only a hint here: whoever reports the failure puts its
        // subject (the path, the address) in front once.
        if (!format)
            return fail(fmt::format("failed to determine image format: {}", "The image format could not be determined"));
        return decode_detected(bytes, *format);
    } catch (std::bad_alloc const&) {
        return fail(std::string(OUT_OF_MEMORY));
    }
}

Result<DecodedImage> decode_image_file(support::FileToRead const& file) {
    auto const opened = image_formats::open_image_file(file);
    if (!opened) return open_failure(opened.error());
    image_formats::ImageFile const& image_file = opened->file;
    if (image_file.size > MAX_IMAGE_FILE_BYTES)
        return open_failure(support::file_too_large_text(image_file.size, MAX_IMAGE_FILE_BYTES));
    std::filesystem::path const& path = file.path;
    auto const extension = lower_extension(path.string());
    bool const camera_raw = extension && is_camera_raw_extension(*extension);
    // A JPEG by its name is first tried as it is read; JPEG XL, PNG, JPEG,
    // TIFF, GIF, TGA, HDR, OpenEXR, WebP and farbfeld files are decoded
    // without a copy in memory where they can be; any other file is read
    // whole first.
    bool const named_jpeg = format_from_extension(path.string()) == ImageFormat::Jpeg && !camera_raw;
    if (named_jpeg)
        if (auto streamed = decode_jpeg_as_read(image_file)) return std::move(*streamed);
    if (!camera_raw && !has_text_reader_hint(path))
        if (auto decoded = image_formats::decode_open_image_file(
                image_file, path, named_jpeg ? image_formats::JpegStreaming::Tried
                                             : image_formats::JpegStreaming::NotTried))
            return std::move(*decoded);
    // A camera raw file is refused whatever it holds, once it is known to be
    // readable: its first byte is enough for that.
    auto bytes = camera_raw ? support::read_start_unfilled(image_file.descriptor, image_file.size, 1)
                            : support::read_whole_file_unfilled(*opened->descriptor, MAX_IMAGE_FILE_BYTES);
    if (!bytes) return open_failure(bytes.error());
    if (camera_raw) return fail(std::string(NO_NATIVE_FALLBACK));
    auto decoded = decode_image_bytes(*bytes, path.string(), std::nullopt, path);
    if (!decoded) return decode_failure(decoded.error());
    return decoded;
}

Result<ImageFileBytes> read_image_file_bytes(support::FileToRead const& file) {
    auto const opened = TRY(image_formats::open_image_file(file));
    uint64_t const size = opened.file.size;
    if (size > MAX_IMAGE_FILE_BYTES) return fail(support::file_too_large_text(size, MAX_IMAGE_FILE_BYTES));
    uint8_t start_bytes[16];
    Bytes const start(start_bytes, opened.file.read_at(0, start_bytes));
    if (opened.file.read_error) return fail(*opened.file.read_error);
    return ImageFileBytes { TRY(read_declared_bytes(opened.file, start)), size };
}

Result<DecodedImage> decode_with_image_library(uint8_t const* bytes, size_t byte_count, ImageFormat format) {
    Bytes input(bytes, byte_count);
    Result<Rgba8Image> pixels = fail("");
    try {
        switch (format) {
        case ImageFormat::Png: pixels = image_formats::decode_png_pixels(input); break;
        case ImageFormat::Jpeg: pixels = image_formats::decode_jpeg_fallback_pixels(input); break;
        case ImageFormat::Bmp: pixels = image_formats::decode_bmp_pixels(input); break;
        case ImageFormat::Tga:
        case ImageFormat::Hdr: pixels = image_formats::decode_stb_pixels(input, format); break;
        case ImageFormat::Gif: pixels = pixels_of(image_formats::decode_gif(input)); break;
        case ImageFormat::WebP: pixels = image_formats::decode_webp_still_pixels(input); break;
        case ImageFormat::Pnm: pixels = image_formats::decode_pnm_pixels(input); break;
        case ImageFormat::Tiff: pixels = image_formats::decode_tiff_pixels(input); break;
        case ImageFormat::Dds: pixels = image_formats::decode_dds_pixels(input); break;
        case ImageFormat::Ico: pixels = image_formats::decode_ico_pixels(input); break;
        case ImageFormat::Farbfeld: pixels = image_formats::decode_farbfeld_pixels(input); break;
        case ImageFormat::Qoi: pixels = image_formats::decode_qoi_pixels(input); break;
        case ImageFormat::OpenExr: pixels = pixels_of(image_formats::decode_openexr(input)); break;
        case ImageFormat::Avif: pixels = fail("the AVIF format is not supported by this build"); break;
        }
    } catch (std::bad_alloc const&) {
        pixels = fail("out of memory");
    }
    return library_image(std::move(pixels), byte_count, format);
}
