/*
 * Turns a buffer of 8-bit RGBA pixels into a PNG held in memory, through libpng. The buffer's size
 * is checked first, because the rows are then handed over as bare pointers with no bounds. While
 * encoding, libpng calls back to append its output to a vector, and an error leaves its text in
 * the shared sink before jumping back to the frame that frees the encoder.
 */
#include "storage/original_png.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <fmt/format.h>
#include <png.h>

namespace db {
namespace {

// zlib's default level: one level for every PNG the library writes.
constexpr int PNG_COMPRESSION_LEVEL = 6;

// Reaches the callbacks as both libpng's error pointer and its I/O pointer. The message is a fixed
// array, so reporting a failed allocation needs no further memory.
struct PngSink {
    std::vector<uint8_t>* out;
    char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "png encoder error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// An exception must not unwind through libpng's C frames, so a failed allocation is turned into a
// libpng error instead.
void on_png_write(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (std::bad_alloc const&) {
        grown = false;
    }
    // Leaves through the error handler only outside the catch block.
    if (!grown) png_error(png, "out of memory");
}

void on_png_flush(png_structp) {}

// Plain C-style on purpose: the encoder reports errors by longjmp, so no
// object with a destructor may live in this frame.
bool encode_rows(PngSink* sink, uint8_t const* rgba, uint32_t width, uint32_t height, PngRowFilters filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(sink->message, sizeof sink->message, "cannot create png encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink->message, sizeof sink->message, "cannot create png encoder");
        return false;
    }
    // Returns 0 when first reached; an error in a later libpng call lands here again with 1.
    // Neither pointer changes after this point, so both can still be freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, on_png_write, on_png_flush);
    png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
    if (filters == PngRowFilters::None) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying: a width of 3 gives 12 bytes per row, so row 2 starts at byte 24.
    size_t stride = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// The match must be exact: 2x3 pixels need 24 bytes, and a longer buffer is refused too.
Result<void> check_rgba_size(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    uint64_t expected = uint64_t(width) * height * 4;
    if (rgba.size() != expected)
        return fail(fmt::format("pixel buffer holds {} bytes, {}x{} RGBA needs {}", rgba.size(), width, height,
                                expected));
    return {};
}

Result<std::vector<uint8_t>> encode_png_rgba(std::span<uint8_t const> rgba, uint32_t width, uint32_t height,
                                             PngRowFilters filters) {
    TRY(check_rgba_size(rgba, width, height));
    std::vector<uint8_t> out;
    PngSink sink { &out, {} };
    // On failure the bytes gathered so far are dropped with the vector.
    if (!encode_rows(&sink, rgba.data(), width, height, filters)) return fail(std::string(sink.message));
    return out;
}

}  // namespace db
