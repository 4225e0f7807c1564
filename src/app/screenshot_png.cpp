// PNG output of the screenshot mode through libpng. The libpng calls sit in
// one function without C++ objects, since libpng reports errors by longjmp.
#include "app/screenshot.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace screenshot {

namespace {

constexpr std::size_t WRITE_BUFFER_SIZE = 8 * 1024;

// A plain array, because the longjmp out of libpng runs no destructors. Longer messages are cut to
// fit.
struct PngErrorSink {
    char message[256];
};

// libpng requires that an error handler does not return. The message is saved first, then the jump
// lands at the setjmp in encode.
void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof(sink->message), "%s", message);
    png_longjmp(png, 1);
}

// Passed to libpng so that warnings are dropped; without a handler it would print them to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// Returns 0 on success; fills `sink` otherwise.
int encode(std::FILE* file, std::uint32_t width, std::uint32_t height, std::uint8_t const* rgba, png_text* notes,
           int note_count, PngErrorSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(sink->message, sizeof(sink->message), "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp answers 0 when first called and nonzero when on_png_error jumps back, so a later
    // libpng error also ends in this cleanup. Neither png nor info changes between the two, which
    // keeps their values valid after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info) std::snprintf(sink->message, sizeof(sink->message), "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Set before png_write_info, which writes them out ahead of the pixels.
    if (note_count > 0) png_set_text(png, info, notes, note_count);
    png_write_info(png, info);
    // Rows are packed at width * 4 bytes. The row number is widened first so that the offset is
    // not computed in 32 bits.
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

// Divides each colour by its alpha with rounding: 64 at alpha 128 becomes 127.5 + 0.5 = 128. Alpha
// itself is kept, as are leftover bytes that make no full pixel.
std::vector<std::uint8_t> unpremultiply_rgba(std::span<std::uint8_t const> premultiplied) {
    std::vector<std::uint8_t> out(premultiplied.begin(), premultiplied.end());
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        std::uint8_t a = out[i + 3];
        // Alpha 0 would divide by zero, and at 255 the factor is 1.
        if (a == 0 || a == 255) continue;
        float scale = 255.0f / static_cast<float>(a);
        for (std::size_t k = 0; k < 3; ++k) {
            // A colour above its alpha would leave the byte range, 200 at alpha 100 giving 510,
            // and is held at 255.
            float value = std::trunc(static_cast<float>(out[i + k]) * scale + 0.5f);
            out[i + k] = static_cast<std::uint8_t>(value > 255.0f ? 255.0f : value);
        }
    }
    return out;
}

Result<void> write_png(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
                       std::span<std::uint8_t const> rgba, std::span<PngNote const> notes) {
    auto failure = [&](std::string const& cause) {
        return fail(fmt::format("failed to write screenshot to {}: {}", path.string(), cause));
    };
    // Size and keys are checked before fopen, which empties an existing file; bad arguments thus
    // leave that file as it was.
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
        return failure(fmt::format("expected {} bytes of pixels for {}x{}, got {}",
                                   static_cast<std::size_t>(width) * height * 4, width, height, rgba.size()));
    for (auto const& note : notes)
        if (note.key.empty() || note.key.size() > 79) return failure(fmt::format("invalid note key \"{}\"", note.key));
    std::vector<png_text> chunks(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        chunks[i].compression = PNG_ITXT_COMPRESSION_NONE;
        // The chunks point into the notes' strings, which must stay unchanged until encode
        // returns. The casts are there because libpng's fields are not const.
        chunks[i].key = const_cast<char*>(notes[i].key.c_str());
        chunks[i].text = const_cast<char*>(notes[i].text.c_str());
        chunks[i].itxt_length = notes[i].text.size();
        chunks[i].lang = nullptr;
        chunks[i].lang_key = nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return failure(std::strerror(errno));
    std::setvbuf(file, nullptr, _IOFBF, WRITE_BUFFER_SIZE);
    PngErrorSink sink {};
    int encoded = encode(file, width, height, rgba.data(), chunks.data(), static_cast<int>(chunks.size()), &sink);
    // Buffered bytes may fail to reach the disk only here, on a full disk for example, so both
    // results count. Each errno is kept at once, before a later call can overwrite it.
    bool flushed = std::fflush(file) == 0;
    int flush_errno = errno;
    bool closed = std::fclose(file) == 0;
    int close_errno = errno;
    if (encoded == 0 && flushed && closed) return {};
    // a partial image is worse than none; devices and the like are left alone
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    // The earliest failure is reported: encoding, then flushing, then closing.
    if (encoded != 0) return failure(sink.message);
    return failure(std::strerror(flushed ? close_errno : flush_errno));
}

Result<std::string> save_png(std::filesystem::path const& path, std::uint32_t width, std::uint32_t height,
                             std::span<std::uint8_t const> rgba, std::span<PngNote const> notes) {
    auto parent = path.parent_path();
    // A bare file name has no parent, and there is no folder to create.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(fmt::format("failed to create {}: {}", parent.string(), ec.message()));
    }
    TRY(write_png(path, width, height, rgba, notes));
    return fmt::format("Saved screenshot to {}", path.string());
}

}  // namespace screenshot
