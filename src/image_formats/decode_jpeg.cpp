// JPEG through TurboJPEG straight into the final RGBA buffer. Whatever
// TurboJPEG refuses (sampling layouts it cannot name, CMYK, warnings) goes to
// the general libjpeg decoder, whose failure text is the one reported.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <jpeglib.h>
#include <jerror.h>
#include <turbojpeg.h>

#include "image_formats/decoders.h"
#include "support/file_descriptor.h"
#include "support/prefault_ahead.h"

namespace image_formats {

namespace {

// Progressive files with more scans than this are refused: each scan
// rereads the whole image, so a small file could keep a worker busy for
// minutes.
constexpr int MAX_PROGRESSIVE_SCANS = 500;

struct Decompressor {
    tjhandle handle { tjInitDecompress() };
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

// TurboJPEG cannot be held to a memory limit: a file whose coefficients
// would not fit beside its pixels goes to libjpeg, which refuses it. False
// too for a header libjpeg cannot read.
bool coefficients_fit(Bytes input);

std::optional<Rgba8Image> decode_with_turbojpeg(Bytes input) {
    if (input.size() > 0xFFFF'FFFFu) return std::nullopt;
    Decompressor decompressor;
    if (!decompressor.handle) return std::nullopt;
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    auto* data = const_cast<unsigned char*>(input.data());
    auto size = static_cast<unsigned long>(input.size());
    if (tjDecompressHeader3(decompressor.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width < 0 || height < 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP) return std::nullopt;
    if (colorspace != TJCS_RGB && colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY && colorspace != TJCS_CMYK &&
        colorspace != TJCS_YCCK)
        return std::nullopt;
    if (!coefficients_fit(input)) return std::nullopt;
    // A buffer that cannot be had counts as a TurboJPEG failure; the general
    // decoder then reports the limit.
    // TurboJPEG writes every row or reports a failure (a damaged file's
    // warning counts as one), so the buffer needs no zero fill.
    auto rgba = allocate_unfilled_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!rgba) return std::nullopt;
    {
        support::PrefaultAhead const prefault(rgba->data(), rgba->size());
        if (tjDecompress2(decompressor.handle, data, size, rgba->data(), width, width * 4, height, TJPF_RGBA,
                          TJFLAG_LIMITSCANS) != 0)
            return std::nullopt;
    }
    return Rgba8Image { std::move(*rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

// libjpeg reports errors by longjmp: the frames between setjmp and the
// library hold no objects with destructors.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_output_message(j_common_ptr) {}   // warnings never reach standard error

void on_progress(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MAX_PROGRESSIVE_SCANS) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d progressive scans",
                      MAX_PROGRESSIVE_SCANS);
        std::longjmp(errors->jump, 1);
    }
}

struct LibjpegReader {
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    jpeg_progress_mgr progress {};
    bool created { false };
    // What the decode holds beside its output, known once the header is read.
    uint64_t coefficient_bytes { 0 };
    LibjpegReader() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = on_error_exit;
        errors.manager.output_message = on_output_message;
    }
    ~LibjpegReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
    LibjpegReader(LibjpegReader const&) = delete;
    LibjpegReader& operator=(LibjpegReader const&) = delete;
};

// Called under the caller's setjmp: the decompressor with the memory limit
// and the scan count check.
void create_decompressor(LibjpegReader& reader) {
    jpeg_create_decompress(&reader.info);
    reader.created = true;
    reader.info.mem->max_memory_to_use = static_cast<long>(MAX_DECODED_PIXEL_BYTES);
    reader.progress.progress_monitor = on_progress;
    reader.info.progress = &reader.progress;
}

// A file of several scans (progressive, or components in scans of their
// own) is decoded from every coefficient of the image, two bytes each in
// blocks padded to whole MCUs, which libjpeg keeps beside the output; a
// single scan is decoded a row of blocks at a time. Called under the
// caller's setjmp, once the header is read.
void count_coefficients(LibjpegReader& reader) {
    reader.coefficient_bytes = 0;
    if (!jpeg_has_multiple_scans(&reader.info)) return;
    for (int i = 0; i < reader.info.num_components; ++i) {
        jpeg_component_info const& component = reader.info.comp_info[i];
        auto round_up = [](uint64_t value, uint64_t step) { return (value + step - 1) / step * step; };
        reader.coefficient_bytes += round_up(component.width_in_blocks, uint64_t(component.h_samp_factor)) *
                                    round_up(component.height_in_blocks, uint64_t(component.v_samp_factor)) *
                                    sizeof(JBLOCK);
    }
}

// The header of `input`, or of the file `source` reads when there is one.
bool read_header(LibjpegReader& reader, Bytes input, jpeg_source_mgr* source, uint32_t& width, uint32_t& height,
                 bool& cmyk) {
    if (setjmp(reader.errors.jump)) return false;
    create_decompressor(reader);
    if (source) reader.info.src = source;
    else jpeg_mem_src(&reader.info, input.data(), static_cast<unsigned long>(input.size()));
    jpeg_read_header(&reader.info, TRUE);
    count_coefficients(reader);
    cmyk = reader.info.jpeg_color_space == JCS_CMYK || reader.info.jpeg_color_space == JCS_YCCK;
    reader.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&reader.info);
    width = reader.info.output_width;
    height = reader.info.output_height;
    return true;
}

bool read_pixels(LibjpegReader& reader, uint8_t* rgba, uint32_t width) {
    if (setjmp(reader.errors.jump)) return false;
    jpeg_start_decompress(&reader.info);
    while (reader.info.output_scanline < reader.info.output_height) {
        JSAMPROW row = rgba + size_t(reader.info.output_scanline) * width * 4;
        jpeg_read_scanlines(&reader.info, &row, 1);
    }
    jpeg_finish_decompress(&reader.info);
    return true;
}

bool coefficients_fit(Bytes input) {
    LibjpegReader reader;
    uint32_t width = 0, height = 0;
    bool cmyk = false;
    return read_header(reader, input, nullptr, width, height, cmyk) &&
           check_pixel_budget(width, height, 1, reader.coefficient_bytes);
}

// Adobe writes CMYK inverted, so each ink value is already 255 - ink.
void cmyk_to_rgba(support::PixelBytes& pixels) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        unsigned const k = pixels[i + 3];
        for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

// The general decoder on `input`, or on the file `source` reads.
Result<Rgba8Image> decode_with_libjpeg(Bytes input, jpeg_source_mgr* source = nullptr) {
    LibjpegReader reader;
    uint32_t width = 0, height = 0;
    bool cmyk = false;
    if (!read_header(reader, input, source, width, height, cmyk)) return fail(reader.errors.message);
    TRY(check_pixel_budget(width, height, 1, reader.coefficient_bytes));
    // Every scanline is written (missing data reads as grey) or the decode
    // fails.
    auto rgba = TRY(allocate_unfilled_rgba(width, height));
    if (!read_pixels(reader, rgba.data(), width)) return fail(reader.errors.message);
    if (cmyk) cmyk_to_rgba(rgba);
    return Rgba8Image { std::move(rgba), width, height };
}

// A JPEG read from its file as it is decoded, through a small buffer: no
// buffer of the whole file is faulted in and filled before the decode can
// start. It gives the same pixels as TurboJPEG on the file's bytes (the same
// library, the same settings) and refuses whatever TurboJPEG would refuse:
// any warning, a missing end, a colour space needing conversion, too many
// scans. The caller then decodes the file the usual way.
struct FileSource {
    static constexpr size_t BUFFER_BYTES = 65536;
    jpeg_source_mgr manager {};
    int descriptor { -1 };
    JOCTET buffer[BUFFER_BYTES];
};

void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}

boolean on_fill_input_buffer(j_decompress_ptr info) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    ssize_t got = 0;
    do got = ::read(source->descriptor, source->buffer, FileSource::BUFFER_BYTES);
    while (got < 0 && errno == EINTR);
    if (got <= 0) ERREXIT(info, JERR_INPUT_EOF);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void on_skip_input_data(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    if (count <= 0) return;
    if (size_t(count) <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= size_t(count);
        return;
    }
    off_t const beyond = off_t(size_t(count) - source->manager.bytes_in_buffer);
    source->manager.bytes_in_buffer = 0;
    if (::lseek(source->descriptor, beyond, SEEK_CUR) < 0) ERREXIT(info, JERR_INPUT_EOF);
}

// The end of a file as jpeg_mem_src gives the end of its bytes: a warning
// and an end-of-image marker, as often as the decoder asks, so that a file
// cut short decodes as its bytes do. A read that fails ends the decode.
boolean on_fill_to_end(j_decompress_ptr info) {
    static constexpr JOCTET END_OF_IMAGE[] = { 0xFF, JPEG_EOI };
    auto* source = reinterpret_cast<FileSource*>(info->src);
    ssize_t got = 0;
    do got = ::read(source->descriptor, source->buffer, FileSource::BUFFER_BYTES);
    while (got < 0 && errno == EINTR);
    if (got < 0) ERREXIT(info, JERR_FILE_READ);
    if (got == 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->manager.next_input_byte = END_OF_IMAGE;
        source->manager.bytes_in_buffer = sizeof END_OF_IMAGE;
        return TRUE;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

// Skips as jpeg_mem_src skips, through the end markers past the end (a
// segment is at most 65535 bytes long).
void on_skip_to_end(j_decompress_ptr info, long count) {
    jpeg_source_mgr& manager = *info->src;
    if (count <= 0) return;
    while (count > long(manager.bytes_in_buffer)) {
        count -= long(manager.bytes_in_buffer);
        (void)manager.fill_input_buffer(info);
    }
    manager.next_input_byte += count;
    manager.bytes_in_buffer -= size_t(count);
}

// Warnings end the decode as errors do, as they end TurboJPEG's.
void on_warning_as_error(j_common_ptr info, int level) {
    if (level < 0) on_error_exit(info);
}

// A source reading the open file, ending as TurboJPEG needs it to
// (`Ending::Strict`: a missing end is an error) or as jpeg_mem_src ends.
enum class Ending { Strict, AsMemory };

std::unique_ptr<FileSource> file_source(int descriptor, Ending ending) {
    auto source = std::make_unique<FileSource>();
    source->descriptor = descriptor;
    source->manager.init_source = on_init_source;
    source->manager.fill_input_buffer = ending == Ending::Strict ? on_fill_input_buffer : on_fill_to_end;
    source->manager.skip_input_data = ending == Ending::Strict ? on_skip_input_data : on_skip_to_end;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = on_term_source;
    return source;
}

bool read_streamed_header(LibjpegReader& reader, FileSource& source, uint32_t& width, uint32_t& height) {
    if (setjmp(reader.errors.jump)) return false;
    create_decompressor(reader);
    reader.info.src = &source.manager;
    jpeg_read_header(&reader.info, TRUE);
    count_coefficients(reader);
    J_COLOR_SPACE const space = reader.info.jpeg_color_space;
    if (space != JCS_YCbCr && space != JCS_GRAYSCALE && space != JCS_RGB) return false;
    reader.info.out_color_space = JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&reader.info);
    width = reader.info.output_width;
    height = reader.info.output_height;
    return width > 0 && height > 0;
}

// Sets the output to 1/`denominator` of the image's size, as TurboJPEG
// scales.
bool scale_output(LibjpegReader& reader, unsigned denominator, uint32_t& width, uint32_t& height) {
    if (setjmp(reader.errors.jump)) return false;
    reader.info.scale_num = 1;
    reader.info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&reader.info);
    width = reader.info.output_width;
    height = reader.info.output_height;
    return width > 0 && height > 0;
}

// The smallest reduction of 1/2, 1/4 or 1/8 whose output still covers a
// preview of `largest_side`; 1 when none does.
unsigned reduction_for(uint32_t width, uint32_t height, uint64_t largest_side) {
    TargetSize const target = fit_within_side(width, height, largest_side);
    unsigned best = 1;
    for (unsigned denominator : { 2u, 4u, 8u })
        if ((width + denominator - 1) / denominator >= target.width &&
            (height + denominator - 1) / denominator >= target.height)
            best = denominator;
    return best;
}

bool read_streamed_pixels(LibjpegReader& reader, JSAMPROW* rows, uint32_t height) {
    if (setjmp(reader.errors.jump)) return false;
    jpeg_start_decompress(&reader.info);
    while (reader.info.output_scanline < height)
        jpeg_read_scanlines(&reader.info, rows + reader.info.output_scanline, height - reader.info.output_scanline);
    jpeg_finish_decompress(&reader.info);
    return true;
}

// The decode of a JPEG file as it is read, at full size or (for a preview
// of `preview_side`) reduced; see `decode_jpeg_file_streaming`.
std::optional<Result<DecodedImage>> decode_as_read(ImageFile const& file, std::optional<uint64_t> preview_side) {
    if (::lseek(file.descriptor, 0, SEEK_SET) != 0) return std::nullopt;
    auto source = file_source(file.descriptor, Ending::Strict);
    LibjpegReader reader;
    reader.errors.manager.emit_message = on_warning_as_error;
    uint32_t width = 0, height = 0;
    if (!read_streamed_header(reader, *source, width, height)) return std::nullopt;
    // The full decode's limit holds for a preview too, so that whatever has
    // a preview can be decoded in full later (crops).
    if (auto fits = check_pixel_budget(width, height, 1, reader.coefficient_bytes); !fits) {
        if (preview_side) return std::nullopt;
        return fail(std::move(fits).error());
    }
    uint32_t const full_width = width, full_height = height;
    if (preview_side) {
        unsigned const denominator = reduction_for(width, height, *preview_side);
        if (denominator == 1 || !scale_output(reader, denominator, width, height)) return std::nullopt;
    }
    auto rgba = allocate_unfilled_rgba(width, height);
    if (!rgba) return std::nullopt;
    std::vector<JSAMPROW> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = rgba->data() + size_t(y) * width * 4;
    {
        support::PrefaultAhead const prefault(rgba->data(), rgba->size());
        if (!read_streamed_pixels(reader, rows.data(), height)) return std::nullopt;
    }
    DecodedImage image =
        DecodedImage::from_format(std::move(*rgba), width, height, file.size, ImageFormat::Jpeg);
    image.source_width = full_width;
    image.source_height = full_height;
    return image;
}

}  // namespace

std::optional<Result<DecodedImage>> decode_jpeg_file_streaming(ImageFile const& file) {
    return decode_as_read(file, std::nullopt);
}

std::optional<Result<Rgba8Image>> decode_jpeg_file_fallback_pixels(ImageFile const& file) {
    // jpeg_mem_src refuses empty bytes with an error of its own.
    if (file.size == 0 || ::lseek(file.descriptor, 0, SEEK_SET) != 0) return std::nullopt;
    auto source = file_source(file.descriptor, Ending::AsMemory);
    return decode_with_libjpeg({}, &source->manager);
}

Result<Rgba8Image> decode_jpeg_fallback_pixels(Bytes input) { return decode_with_libjpeg(input); }

Result<DecodedImage> decode_jpeg(Bytes input) {
    if (auto pixels = decode_with_turbojpeg(input))
        return DecodedImage::from_format(std::move(pixels->rgba), pixels->width, pixels->height, input.size(),
                                         ImageFormat::Jpeg);
    return decode_with_image_library(input.data(), input.size(), ImageFormat::Jpeg);
}

}  // namespace image_formats

std::optional<DecodedImage> decode_jpeg_file_reduced(support::FileToRead const& file, uint64_t largest_side) {
    auto const opened = image_formats::open_image_file(file);
    if (!opened) return std::nullopt;
    auto decoded = image_formats::decode_as_read(opened->file, largest_side);
    if (!decoded || !*decoded) return std::nullopt;
    return std::move(**decoded);
}
