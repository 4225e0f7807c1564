// PNG through libpng: every bit depth, palette and grey input expanded to
// 8-bit RGBA. libpng reports errors by longjmp, so the setjmp frames below
// hold no objects with destructors; the pixel buffer lives in the caller.
#include <csetjmp>
#include <cstring>
#include <png.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

struct PngReader {
    Bytes input;
    size_t offset { 0 };
    char error[256] {};
    png_structp png { nullptr };
    png_infop info { nullptr };

    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->error, sizeof reader->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}   // warnings never reach standard error

void on_read(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->input.size() - reader->offset < count) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, reader->input.data() + reader->offset, count);
    reader->offset += count;
}

// Reads the header and sets up the conversion to 8-bit RGBA.
bool read_header(PngReader& reader, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_read_fn(reader.png, &reader, on_read);
    png_set_user_limits(reader.png, 0x7FFF'FFFF, 0x7FFF'FFFF);
    png_read_info(reader.png, reader.info);
    width = png_get_image_width(reader.png, reader.info);
    height = png_get_image_height(reader.png, reader.info);
    int color_type = png_get_color_type(reader.png, reader.info);
    png_set_expand(reader.png);
    png_set_scale_16(reader.png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(reader.png);
    png_set_add_alpha(reader.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    return true;
}

bool read_rows(PngReader& reader, png_bytepp rows) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_image(reader.png, rows);
    png_read_end(reader.png, nullptr);
    return true;
}

}  // namespace

Result<Rgba8Image> decode_png_pixels(Bytes input) {
    PngReader reader;
    reader.input = input;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!reader.png) return fail("out of memory");
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return fail("out of memory");
    // Chunks after the image data may be damaged without spoiling the pixels.
    png_set_benign_errors(reader.png, 1);
    png_set_crc_action(reader.png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);

    png_uint_32 width = 0, height = 0;
    if (!read_header(reader, width, height)) return fail(reader.error);
    if (png_get_rowbytes(reader.png, reader.info) != size_t(width) * 4) return fail("unexpected PNG row layout");
    // libpng writes every row or fails, so the buffer needs no zero fill.
    auto rgba = TRY(allocate_unfilled_rgba(width, height));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + size_t(y) * width * 4;
    if (!read_rows(reader, rows.data())) return fail(reader.error);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
