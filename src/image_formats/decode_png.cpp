// PNG through libpng: every bit depth, palette and grey input expanded to
// 8-bit RGBA. libpng reports errors by longjmp, so the setjmp frames below
// hold no objects with destructors; the pixel buffer lives in the caller.
//
// The header's size is checked against the decode limit before libpng
// allocates anything for it: its row buffers are counted with the pixels,
// and rows are read one at a time into the pixel buffer, without a table of
// row pointers as tall as the image. A file is read through a small buffer,
// never whole.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>
#include <unistd.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// libpng's own allocations for ancillary chunks (text, ICC profiles) stay
// within its usual bound, far below the pixel limit.
constexpr uint64_t CHUNK_BYTES_LIMIT = 8'000'000;

// libpng keeps two rows beside the image, the one being read and the one
// before it, each at most eight bytes a pixel (16-bit RGBA) plus a little.
uint64_t libpng_row_bytes(uint64_t width) { return 2 * (width * 8 + 64); }

struct MemoryInput {
    Bytes bytes;
    size_t offset { 0 };
};

struct FileInput {
    static constexpr size_t BUFFER_BYTES = 65536;
    int descriptor { -1 };
    size_t begin { 0 };
    size_t end { 0 };
    uint8_t buffer[BUFFER_BYTES];
};

struct PngReader {
    char error[256] {};
    char warning[128] {};
    int passes { 1 };
    png_structp png { nullptr };
    png_infop info { nullptr };

    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    // libpng names what is wrong with a header in a warning just before it
    // gives up on it.
    if (reader->warning[0] != '\0' && std::strcmp(message, "Invalid IHDR data") == 0)
        std::snprintf(reader->error, sizeof reader->error, "%s (%s)", message, reader->warning);
    else
        std::snprintf(reader->error, sizeof reader->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings never reach standard error; the last one is kept for the error
// it may explain.
void on_warning(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->warning, sizeof reader->warning, "%s", message);
}

constexpr char const* UNEXPECTED_END = "unexpected end of PNG data";

void on_read_memory(png_structp png, png_bytep out, size_t count) {
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (input->bytes.size() - input->offset < count) png_error(png, UNEXPECTED_END);
    std::memcpy(out, input->bytes.data() + input->offset, count);
    input->offset += count;
}

void on_read_file(png_structp png, png_bytep out, size_t count) {
    auto* input = static_cast<FileInput*>(png_get_io_ptr(png));
    while (count > 0) {
        if (input->begin == input->end) {
            ssize_t got = 0;
            do got = ::read(input->descriptor, input->buffer, FileInput::BUFFER_BYTES);
            while (got < 0 && errno == EINTR);
            if (got < 0) png_error(png, std::strerror(errno));
            if (got == 0) png_error(png, UNEXPECTED_END);
            input->begin = 0;
            input->end = size_t(got);
        }
        size_t const taken = std::min(count, input->end - input->begin);
        std::memcpy(out, input->buffer + input->begin, taken);
        input->begin += taken;
        out += taken;
        count -= taken;
    }
}

bool read_header(PngReader& reader, png_uint_32& width, png_uint_32& height) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_info(reader.png, reader.info);
    width = png_get_image_width(reader.png, reader.info);
    height = png_get_image_height(reader.png, reader.info);
    return true;
}

// Sets up the conversion to 8-bit RGBA; this is where libpng allocates its
// row buffers.
bool start_rows(PngReader& reader) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    int color_type = png_get_color_type(reader.png, reader.info);
    png_set_expand(reader.png);
    png_set_scale_16(reader.png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(reader.png);
    png_set_add_alpha(reader.png, 0xFF, PNG_FILLER_AFTER);
    reader.passes = png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    return true;
}

// Every pass over every row, as png_read_image reads them, straight into
// the pixel buffer.
bool read_rows(PngReader& reader, uint8_t* pixels, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    size_t const row_bytes = size_t(width) * 4;
    for (int pass = 0; pass < reader.passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(reader.png, pixels + size_t(y) * row_bytes, nullptr);
    png_read_end(reader.png, nullptr);
    return true;
}

Result<Rgba8Image> decode(png_voidp input, png_rw_ptr read) {
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!reader.png) return fail("out of memory");
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return fail("out of memory");
    png_set_read_fn(reader.png, input, read);
    // No side may be longer than the widest or tallest picture the limit
    // lets through.
    png_uint_32 const longest_side = png_uint_32(std::min<uint64_t>(MAX_DECODED_PIXEL_BYTES / 4, PNG_UINT_31_MAX));
    png_set_user_limits(reader.png, longest_side, longest_side);
    png_set_chunk_malloc_max(reader.png, std::min(CHUNK_BYTES_LIMIT, MAX_DECODED_PIXEL_BYTES));
    // Chunks after the image data may be damaged without spoiling the pixels.
    png_set_benign_errors(reader.png, 1);
    png_set_crc_action(reader.png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);

    png_uint_32 width = 0, height = 0;
    if (!read_header(reader, width, height)) return fail(reader.error);
    TRY(check_pixel_budget(width, height, 1, libpng_row_bytes(width)));
    if (!start_rows(reader)) return fail(reader.error);
    if (png_get_rowbytes(reader.png, reader.info) != size_t(width) * 4) return fail("unexpected PNG row layout");
    // libpng writes every row or fails, so the buffer needs no zero fill.
    auto rgba = TRY(allocate_unfilled_rgba(width, height));
    if (!read_rows(reader, rgba.data(), width, height)) return fail(reader.error);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace

Result<Rgba8Image> decode_png_pixels(Bytes input) {
    MemoryInput memory { input };
    return decode(&memory, on_read_memory);
}

Result<Rgba8Image> decode_png_file_pixels(int descriptor) {
    auto file = std::make_unique<FileInput>();
    file->descriptor = descriptor;
    return decode(file.get(), on_read_file);
}

}  // namespace image_formats
