// TIFF through libtiff, read from memory or from a file where libtiff asks
// (its directories and strips may lie anywhere, so a file is never read
// whole). Errors and warnings go to handlers of this one handle, never to
// standard error.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <tiffio.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// The bytes in memory, or the file when there is one.
struct TiffMemory {
    Bytes bytes;
    ImageFile const* file { nullptr };
    toff_t offset { 0 };
    std::string first_error;

    uint64_t size() const { return file ? file->size : bytes.size(); }
};

tmsize_t read_memory(thandle_t handle, void* out, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (count < 0 || memory->offset > memory->size()) return 0;
    size_t taken = std::min(static_cast<size_t>(count), static_cast<size_t>(memory->size() - memory->offset));
    if (memory->file) taken = memory->file->read_at(memory->offset, { static_cast<uint8_t*>(out), taken });
    else std::memcpy(out, memory->bytes.data() + memory->offset, taken);
    memory->offset += taken;
    return static_cast<tmsize_t>(taken);
}

tmsize_t write_memory(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    toff_t base = whence == SEEK_CUR ? memory->offset : whence == SEEK_END ? memory->size() : 0;
    memory->offset = base + offset;
    return memory->offset;
}

int close_memory(thandle_t) { return 0; }
toff_t size_memory(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size(); }
int map_memory(thandle_t, void**, toff_t*) { return 0; }
void unmap_memory(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, char const* module, char const* format, va_list arguments) {
    auto* memory = static_cast<TiffMemory*>(user_data);
    if (memory->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        memory->first_error = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int on_warning(TIFF*, void*, char const*, char const*, va_list) { return 1; }

struct TiffHandle {
    TIFF* tiff { nullptr };
    ~TiffHandle() {
        if (tiff) TIFFClose(tiff);
    }
};

struct OpenOptions {
    TIFFOpenOptions* options { TIFFOpenOptionsAlloc() };
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

uint8_t unpremultiply(uint8_t value, uint8_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint8_t>(std::min(255u, (value * 255u + alpha / 2u) / alpha));
}

// libtiff reads a strip or a tile at a time into a buffer of its own, one
// as large as all planes together when they are stored apart.
uint64_t read_buffer_bytes(TIFF* tiff) {
    uint64_t const block = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return planar == PLANARCONFIG_SEPARATE ? block * std::max<uint16_t>(samples, 1) : block;
}

Result<Rgba8Image> decode_tiff(TiffMemory& memory) {
    OpenOptions options;
    if (!options.options) return fail("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, on_error, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, on_warning, &memory);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, static_cast<tmsize_t>(MAX_DECODED_PIXEL_BYTES));
    // "m": never map the memory; the handle reads through the callbacks.
    TiffHandle handle { TIFFClientOpenExt("memory", "rm", &memory, read_memory, write_memory, seek_memory,
                                          close_memory, size_memory, map_memory, unmap_memory, options.options) };
    auto error_text = [&](std::string_view fallback) {
        return memory.first_error.empty() ? std::string(fallback) : memory.first_error;
    };
    if (!handle.tiff) return fail(error_text("not a readable TIFF file"));

    uint32_t width = 0, height = 0;
    TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height);
    char message[1024] = {};
    if (!TIFFRGBAImageOK(handle.tiff, message)) return fail(error_text(message));
    TRY(check_pixel_budget(width, height, 1, read_buffer_bytes(handle.tiff)));
    auto rgba = TRY(allocate_rgba(width, height));
    // Packed ABGR words are R, G, B, A bytes in memory on a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    if (!TIFFReadRGBAImageOriented(handle.tiff, width, height, reinterpret_cast<uint32_t*>(rgba.data()),
                                   ORIENTATION_TOPLEFT, 0))
        return fail(error_text("failed to read TIFF pixels"));

    // libtiff hands out premultiplied colour whenever the image has alpha.
    uint16_t extra_count = 0;
    uint16_t* extra_types = nullptr;
    if (TIFFGetField(handle.tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) && extra_count > 0 &&
        (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA)) {
        for (size_t i = 0; i < rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) rgba[i + c] = unpremultiply(rgba[i + c], rgba[i + 3]);
    }
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace

Result<Rgba8Image> decode_tiff_pixels(Bytes input) {
    TiffMemory memory { input, nullptr, 0, {} };
    return decode_tiff(memory);
}

Result<Rgba8Image> decode_tiff_file_pixels(ImageFile const& file) {
    TiffMemory memory { {}, &file, 0, {} };
    return decode_tiff(memory);
}

}  // namespace image_formats
