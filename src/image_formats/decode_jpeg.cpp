// JPEG through TurboJPEG straight into the final RGBA buffer. Whatever
// TurboJPEG refuses (sampling layouts it cannot name, CMYK, warnings) goes to
// the general libjpeg decoder, whose failure text is the one reported.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include "image_formats/decoders.h"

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
    // A buffer that cannot be had counts as a TurboJPEG failure; the general
    // decoder then reports the limit.
    auto rgba = allocate_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!rgba) return std::nullopt;
    if (tjDecompress2(decompressor.handle, data, size, rgba->data(), width, width * 4, height, TJPF_RGBA,
                      TJFLAG_LIMITSCANS) != 0)
        return std::nullopt;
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
    ~LibjpegReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

bool read_header(LibjpegReader& reader, Bytes input, uint32_t& width, uint32_t& height, bool& cmyk) {
    if (setjmp(reader.errors.jump)) return false;
    jpeg_create_decompress(&reader.info);
    reader.created = true;
    reader.info.mem->max_memory_to_use = static_cast<long>(MAX_DECODED_PIXEL_BYTES);
    reader.progress.progress_monitor = on_progress;
    reader.info.progress = &reader.progress;
    jpeg_mem_src(&reader.info, input.data(), static_cast<unsigned long>(input.size()));
    jpeg_read_header(&reader.info, TRUE);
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

// Adobe writes CMYK inverted, so each ink value is already 255 - ink.
void cmyk_to_rgba(std::vector<uint8_t>& pixels) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        unsigned const k = pixels[i + 3];
        for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

Result<Rgba8Image> decode_with_libjpeg(Bytes input) {
    LibjpegReader reader;
    reader.info.err = jpeg_std_error(&reader.errors.manager);
    reader.errors.manager.error_exit = on_error_exit;
    reader.errors.manager.output_message = on_output_message;
    uint32_t width = 0, height = 0;
    bool cmyk = false;
    if (!read_header(reader, input, width, height, cmyk)) return fail(reader.errors.message);
    auto rgba = TRY(allocate_rgba(width, height));
    if (!read_pixels(reader, rgba.data(), width)) return fail(reader.errors.message);
    if (cmyk) cmyk_to_rgba(rgba);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace

Result<Rgba8Image> decode_jpeg_fallback_pixels(Bytes input) { return decode_with_libjpeg(input); }

Result<DecodedImage> decode_jpeg(Bytes input) {
    if (auto pixels = decode_with_turbojpeg(input))
        return DecodedImage::from_format(std::move(pixels->rgba), pixels->width, pixels->height, input.size(),
                                         ImageFormat::Jpeg);
    return decode_with_image_library(input.data(), input.size(), ImageFormat::Jpeg);
}

}  // namespace image_formats
