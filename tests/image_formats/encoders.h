// Encoders for test fixtures: small images written with the same libraries
// the decoders use, or laid out byte by byte where no writer exists.
#pragma once

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <jxl/encode.h>
#include <png.h>
#include <qoi.h>
#include <squish.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <tiffio.h>
#include <turbojpeg.h>
#include <span>
#include <vector>
#include <webp/encode.h>
#include <webp/mux.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "support/pixel_bytes.h"
#include "test_support/temp_dir.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Throws when a library call reports failure, so an encoder stops there instead of returning a
// damaged fixture. `what` names the failing step in the message. Callers pass pointers as well as
// comparisons: a null pointer converts to false.
inline void require(bool ok, char const* what) {
    if (!ok) throw std::runtime_error(std::string("fixture encoder failed: ") + what);
}

// A small test card: every pixel differs, alpha falls from left to right.
inline Bytes pattern_rgba(uint32_t width, uint32_t height, bool with_alpha = true) {
    // Widening to size_t before multiplying keeps the product from wrapping in 32 bits.
    Bytes rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            // Each channel is reduced modulo 256. In a 5 × 3 card the last pixel, x = 4 and y = 2,
            // is (205, 170, 150) with alpha 95. Red first wraps at x = 6, where 305 becomes 49,
            // and alpha at x = 7, so wider cards are no longer monotonic from left to right.
            p[0] = uint8_t(x * 50 + 5), p[1] = uint8_t(y * 80 + 10), p[2] = uint8_t((x + y) * 20 + 30);
            p[3] = with_alpha ? uint8_t(255 - x * 40) : 255;
        }
    return rgba;
}

inline Bytes solid_rgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Bytes rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = a;
    return rgba;
}

// A copy of `bytes` in the type decoders hand out.
inline support::PixelBytes pixel_bytes(std::span<uint8_t const> bytes) {
    return support::PixelBytes(bytes.begin(), bytes.end());
}

// A JPEG written by libjpeg itself from `samples` (one byte a component,
// rows top to bottom), in layouts TurboJPEG's own encoder cannot write.
struct JpegLayout {
    // Also sets how many bytes each pixel takes in `samples`: 1 for grey, 4 for CMYK and 3 for
    // anything else.
    J_COLOR_SPACE input { JCS_RGB };      // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    // With three components, 2 × 2 gives 4:2:0, 2 × 1 gives 4:2:2 and 1 × 1 gives 4:4:4.
    int luma_h { 2 }, luma_v { 2 };       // sampling of the first component; the others 1 × 1
    bool progressive { false };
    // MCU rows between restart markers; 0 writes none.
    int restart_rows { 0 };
    bool keep_rgb { false };              // stored as RGB rather than YCbCr
    int quality { 90 };
};

// `samples` must hold at least width × height × components bytes, since rows are read straight
// from it with no length check. The order of the libjpeg calls matters: each setup call overwrites
// some of what earlier ones chose.
inline Bytes encode_jpeg_with_libjpeg(uint32_t width, uint32_t height, std::span<uint8_t const> samples,
                                      JpegLayout const& layout) {
    int const components = layout.input == JCS_GRAYSCALE ? 1 : layout.input == JCS_CMYK ? 4 : 3;
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The standard handler prints the message and exits the process, so a libjpeg error does not
    // surface as an exception from `require`.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null buffer with size 0 makes libjpeg allocate and grow the output itself. The final
    // pointer and size are stored in `out` and `size` when compression finishes.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = layout.input;
    // Reads in_color_space to choose the stored colour space, so that field must be set first. It
    // also resets quality and sampling, so the overrides have to follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, layout.quality, TRUE);
    // This call rebuilds comp_info with its own sampling factors; it must come before the two
    // assignments below or they would be lost.
    if (layout.keep_rgb) jpeg_set_colorspace(&info, JCS_RGB);
    info.comp_info[0].h_samp_factor = layout.luma_h;
    info.comp_info[0].v_samp_factor = layout.luma_v;
    // The scan script depends on the component count and the stored colour space, so it is made
    // once both are final.
    if (layout.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = layout.restart_rows;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < height) {
        // libjpeg advances next_scanline as it accepts rows, so it serves as both loop counter and
        // row index. The cast only satisfies the C signature; the samples are not written to.
        JSAMPROW row = const_cast<uint8_t*>(samples.data() + size_t(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied before the free, because the buffer came from malloc inside libjpeg and belongs to
    // this function.
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

// The terminating zero of a literal is not included. A view made from a plain literal ends at its
// first zero byte, so text passed this way cannot contain one.
inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
// Takes 32 bits for the callers' convenience and keeps the low 16: 0x0102 is appended as 02 01,
// and higher bits are dropped.
inline void append_le16(Bytes& out, uint32_t v) { append(out, { uint8_t(v), uint8_t(v >> 8) }); }
inline void append_le32(Bytes& out, uint32_t v) {
    append(out, { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) });
}
// Most significant byte first, as PNG and farbfeld store integers: 300 becomes 00 00 01 2C.
inline void append_be32(Bytes& out, uint32_t v) {
    append(out, { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
}

// The start of a PNG that declares its size and stops short: a header and
// the first two bytes of a zlib stream. `color_type` 6 is RGBA.
inline Bytes png_header(uint32_t width, uint32_t height, uint8_t bit_depth = 8, uint8_t color_type = 6) {
    // The CRC-32 that PNG uses, computed bit by bit in its reflected form, starting from all ones
    // and inverted at the end.
    auto crc32_of = [](Bytes const& data) {
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t byte : data) {
            crc ^= byte;
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out is 1.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    };
    Bytes out = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // Type and data are collected apart from the length because a chunk's CRC covers the first two
    // but not the length.
    Bytes chunk = { 'I', 'H', 'D', 'R' };
    append_be32(chunk, width);
    append_be32(chunk, height);
    // The three zeros are the compression method, the filter method and no interlacing.
    append(chunk, { bit_depth, color_type, 0, 0, 0 });
    // Length counts data only: 4 bytes of width, 4 of height and 5 single-byte fields make 13,
    // without the 4 of the type.
    append_be32(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    append_be32(out, crc32_of(chunk));
    // The two data bytes are just the zlib header. The chunk is well formed with a matching CRC,
    // yet no pixel can be inflated from it and no IEND follows.
    Bytes data = { 'I', 'D', 'A', 'T', 0x78, 0x9C };
    append_be32(out, 2);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, crc32_of(data));
    return out;
}

// PNG through libpng's simplified writer; `format` is a PNG_FORMAT_* value and
// `pixels` match it (16-bit samples for the linear formats).
inline Bytes encode_png(uint32_t width, uint32_t height, uint32_t format, void const* pixels,
                        void const* colormap = nullptr, uint32_t colormap_entries = 0) {
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colormap_entries;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The 0 before `pixels` keeps linear
    // input at 16 bits, and the 0 after it means tightly packed rows, top to bottom.
    require(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap), "png size");
    Bytes out(size);
    // `size` goes in as the capacity of `out` and comes back as the bytes written, which the
    // resize then applies.
    require(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap), "png");
    out.resize(size);
    return out;
}

// 8-bit RGBA written with Adam7 interlacing, which the simplified writer
// above cannot do.
inline Bytes encode_png_interlaced(uint32_t width, uint32_t height, std::span<uint8_t const> rgba) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    require(png && info && !setjmp(png_jmpbuf(png)), "interlaced png");
    // libpng hands over the file in pieces; the callback finds `out` through the io pointer and
    // appends each one. No flush callback is needed for memory.
    png_set_write_fn(
        png, &out,
        [](png_structp writer, png_bytep data, png_size_t size) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(writer));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // png_write_image makes all seven Adam7 passes itself and revisits rows in each, so it needs
    // pointers to the whole image rather than one row at a time.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + size_t(y) * width * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A farbfeld file of the size, its samples a fixed pattern.
inline Bytes encode_farbfeld(uint32_t width, uint32_t height) {
    Bytes out = text_bytes("farbfeld");
    append_be32(out, width);
    append_be32(out, height);
    // A farbfeld pixel is four 16-bit samples, hence 8 bytes. The byte pattern wraps at 256: byte
    // 6 is 222 and byte 7 is 3.
    for (size_t i = 0; i < size_t(width) * height * 8; ++i) out.push_back(uint8_t(i * 37));
    return out;
}

// The JPEG with its frame header changed to declare `width` × `height`,
// whatever its scans hold.
inline Bytes with_jpeg_frame_size(Bytes jpeg, uint16_t width, uint16_t height) {
    // Looks for the first marker from FFC0 to FFC2: baseline, extended or progressive. After the
    // two marker bytes come a 2-byte length and a precision byte, so height starts at i + 5 and
    // width at i + 7. The loop bound keeps i + 8 inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            // Height comes before width, both big-endian: a width of 300 is stored as 01 2C.
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    throw std::runtime_error("no JPEG frame header");
}

// `subsampling` is a TJSAMP_* value. The alpha byte of each pixel is skipped, as JPEG stores none.
inline Bytes encode_jpeg(std::span<uint8_t const> rgba, uint32_t width, uint32_t height, int subsampling, int quality = 95) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A null pointer with size 0 makes TurboJPEG allocate the output, which tjFree must release.
    int rc = tjCompress2(handle, rgba.data(), int(width), int(width) * 4, int(height), TJPF_RGBA, &jpeg, &size,
                         subsampling, quality, 0);
    // The handle is released before the result is checked, so it goes away on failure too.
    tjDestroy(handle);
    require(rc == 0, "jpeg");
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

// One image within the GIF screen. `left` and `top` place it, and `indices` has its own width ×
// height, not the screen's; rows are given top to bottom even when `interlaced` is set.
struct GifFrame {
    std::vector<uint8_t> indices;   // frame width × height palette indices
    int left { 0 }, top { 0 }, width { 0 }, height { 0 };
    int delay_centiseconds { 0 };
    int disposal { DISPOSAL_UNSPECIFIED };
    int transparent_index { NO_TRANSPARENT_COLOR };
    bool interlaced { false };
};

// giflib's output callback, with UserData being the vector given to EGifOpen. Returning `count`
// reports a full write; a smaller number would count as an error.
inline int write_to_vector(GifFileType* gif, GifByteType const* data, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// A GIF with a global palette of (r, g, b) triples and the given frames.
inline Bytes encode_gif(int width, int height, std::vector<GifColorType> palette, std::vector<GifFrame> const& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    require(gif, "gif open");
    while (palette.size() < 2 || (palette.size() & (palette.size() - 1))) palette.push_back({ 0, 0, 0 });
    // A GIF colour table must have a power of two entries, so the loop above pads with black: 3
    // colours become 4, and an empty palette becomes 2. giflib copies the colours into its own
    // map.
    ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
    // Selects GIF89a, which the graphics control extensions need. It must precede the screen
    // descriptor, as that call writes the file signature.
    EGifSetGifVersion(gif, true);
    require(EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK, "gif screen");
    for (auto const& frame : frames) {
        // Delay, disposal and transparency live in an extension that applies to the next image, so
        // it is written just before each image descriptor.
        GraphicsControlBlock gcb { frame.disposal, false, frame.delay_centiseconds, frame.transparent_index };
        GifByteType ext[4];
        size_t length = EGifGCBToExtension(&gcb, ext);
        require(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), ext) == GIF_OK, "gif gcb");
        require(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr) ==
                    GIF_OK,
                "gif desc");
        auto put_row = [&](int row) {
            auto* line = const_cast<GifPixelType*>(frame.indices.data() + size_t(row) * frame.width);
            require(EGifPutLine(gif, line, frame.width) == GIF_OK, "gif line");
        };
        if (frame.interlaced) {
            // giflib only sets the interlace flag; the caller must send rows in pass order. For
            // height 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            static constexpr int START[] = { 0, 4, 2, 1 }, STEP[] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass)
                for (int row = START[pass]; row < frame.height; row += STEP[pass]) put_row(row);
        } else {
            for (int row = 0; row < frame.height; ++row) put_row(row);
        }
    }
    // Closing writes the trailer byte, so `out` is complete only after this call, which also frees
    // `gif`.
    require(EGifCloseFile(gif, &error) == GIF_OK, "gif close");
    GifFreeMapObject(map);
    return out;
}

// Lossless for visible pixels; the simple API may still change the colour under fully transparent
// ones. A size of 0 means failure.
inline Bytes encode_webp_lossless(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    uint8_t* output = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(width), int(height), int(width) * 4, &output);
    require(size > 0, "webp");
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

inline Bytes encode_webp_lossy(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    uint8_t* output = nullptr;
    // 95 is the quality on a scale of 0 to 100.
    size_t size = WebPEncodeRGBA(rgba.data(), int(width), int(height), int(width) * 4, 95, &output);
    require(size > 0, "webp lossy");
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

// An animated WebP (animation flag set even for one frame): full-size
// lossless frames with their durations in milliseconds.
inline Bytes encode_animated_webp(std::vector<Bytes> const& frames, uint32_t width, uint32_t height,
                                  std::vector<int> const& durations_ms) {
    // Each frame is first encoded as a still WebP, then wrapped by the muxer. `durations_ms` needs
    // at least one entry per frame, as it is indexed without a check.
    WebPMux* mux = WebPMuxNew();
    std::vector<Bytes> encoded;
    for (auto const& frame : frames) encoded.push_back(encode_webp_lossless(frame, width, height));
    for (size_t i = 0; i < encoded.size(); ++i) {
        WebPMuxFrameInfo info {};
        info.bitstream = { encoded[i].data(), encoded[i].size() };
        info.duration = durations_ms[i];
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // The frame replaces the canvas, alpha included, instead of being blended over the
        // previous one, so decoded frames should equal the inputs.
        info.blend_method = WEBP_MUX_NO_BLEND;
        // The final 1 makes the muxer copy the bitstream.
        require(WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK, "webp frame");
    }
    // A zero background colour and a loop count of 0, which means repeat forever.
    WebPMuxAnimParams params { 0, 0 };
    require(WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK, "webp params");
    WebPData data {};
    // Assembling allocates `data` separately from the muxer, so each is released on its own.
    require(WebPMuxAssemble(mux, &data) == WEBP_MUX_OK, "webp assemble");
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return out;
}

inline Bytes read_file(std::filesystem::path const& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    require(file, "open fixture");
    // Only the `n` bytes actually read are appended, so a short last chunk adds nothing extra and
    // an empty file gives an empty vector.
    Bytes out;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(file);
    return out;
}

// A TIFF written by libtiff: `samples` channels of `bits` bits, rows packed.
inline Bytes encode_tiff(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint16_t photometric,
                         Bytes const& packed_rows, uint16_t extra_sample = 0,
                         std::vector<uint16_t> const* colormap = nullptr) {
    // Lives until the function returns, so the directory is still there when the file is read
    // back.
    test_support::TempDir dir;
    auto path = dir.path() / "fixture.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    require(tiff, "tiff open");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The whole image goes into a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    // The tag describes one channel beyond the colour ones, such as alpha. 0 leaves it out.
    if (extra_sample) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra_sample);
    if (colormap) {
        // The map is planar: all reds, then all greens, then all blues, 16 bits each. libtiff
        // takes 2^bits entries from each part, so an 8-bit palette needs 768 values in total.
        size_t n = colormap->size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colormap->data(), colormap->data() + n, colormap->data() + 2 * n);
    }
    // Derived from the data, so `height` must not be zero and rows must be equally long: 60 bytes
    // over 3 rows gives 20 per row.
    size_t row_bytes = packed_rows.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        require(TIFFWriteScanline(tiff, const_cast<uint8_t*>(packed_rows.data() + y * row_bytes), y, 0) == 1,
                "tiff row");
    // Closing flushes the strip and writes the directory, so it has to happen before the file is
    // read.
    TIFFClose(tiff);
    return read_file(path);
}

// An OpenEXR file with float channels named in `channels`, each filled from
// `samples` (channel-interleaved, one float per channel per pixel).
inline Bytes encode_exr(int width, int height, std::vector<std::string> const& channels,
                        std::vector<float> const& samples) {
    Imf::Header header(width, height);
    for (auto const& name : channels) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    Imf::StdOSStream stream;
    {
        // The inner scope matters: the destructor of OutputFile goes back to fill in the line
        // offset table, so the stream is taken only after the block ends.
        Imf::OutputFile file(stream, header);
        Imf::FrameBuffer buffer;
        // Each slice starts at its channel's first float and steps over the others. With 4
        // channels and width 2, pixels are 16 bytes apart and rows 32. Slices are matched to
        // channels by name, so the order in the file does not matter.
        size_t stride = channels.size() * sizeof(float);
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.insert(channels[c], Imf::Slice(Imf::FLOAT, (char*)(samples.data() + c), stride, stride * width));
        file.setFrameBuffer(buffer);
        file.writePixels(height);
    }
    std::string text = stream.str();
    return Bytes(text.begin(), text.end());
}

// A JPEG XL file of RGBA pixels: lossless at distance 0, otherwise lossy at
// that distance (1 is the encoder's default quality).
inline Bytes encode_jxl(std::span<uint8_t const> rgba, uint32_t width, uint32_t height, float distance) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width, info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Alpha counts as an extra channel beside the three colours, which together match the
    // 4-channel pixel format used below.
    info.num_extra_channels = 1;
    info.alpha_bits = 8;
    // Lossless coding needs the original profile kept; otherwise pixels are converted to the
    // codec's internal XYB space, which suits lossy coding.
    info.uses_original_profile = distance == 0 ? JXL_TRUE : JXL_FALSE;
    require(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS, "jxl info");
    JxlColorEncoding color;
    JxlColorEncodingSetToSRGB(&color, JXL_FALSE);
    require(JxlEncoderSetColorEncoding(encoder, &color) == JXL_ENC_SUCCESS, "jxl colour");
    // Owned by the encoder and freed with it.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (distance == 0) {
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    } else {
        JxlEncoderSetFrameDistance(settings, distance);
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    }
    JxlPixelFormat format { 4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    require(JxlEncoderAddImageFrame(settings, &format, rgba.data(), rgba.size()) == JXL_ENC_SUCCESS, "jxl frame");
    // Tells the encoder no more frames will come; without it the output could not be finished.
    JxlEncoderCloseInput(encoder);
    Bytes out(256);
    uint8_t* next = out.data();
    size_t avail = out.size();
    // The encoder advances `next` and lowers `avail` as it writes. When space runs out the buffer
    // doubles, 256 to 512 to 1024, and the loop resumes where it stopped.
    for (;;) {
        JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &avail);
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            require(status == JXL_ENC_SUCCESS, "jxl encode");
            break;
        }
        // Taken before the resize, which may move the storage and leave `next` dangling; the
        // pointer is then rebuilt from this offset.
        size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    out.resize(size_t(next - out.data()));
    JxlEncoderDestroy(encoder);
    return out;
}

inline Bytes encode_jxl_lossless(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    return encode_jxl(rgba, width, height, 0);
}

// qoi_encode allocates with malloc and returns null on failure, such as for a zero dimension.
inline Bytes encode_qoi(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    qoi_desc desc { width, height, 4, QOI_SRGB };
    int size = 0;
    void* data = qoi_encode(rgba.data(), &desc, &size);
    require(data, "qoi");
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

// Callback for the stb writers, which may deliver a file in many small pieces, so it appends and
// never replaces.
inline void append_to_vector(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A run-length encoded BMP (RLE8 with 8 bits a pixel, RLE4 with 4), laid out
// byte by byte around its stream: ImageMagick writes RLE8 only.
struct RleBmp {
    int32_t width { 4 };
    int32_t height { 3 };   // negative: rows top to bottom
    uint16_t bits { 8 };
    // 1 is RLE8 and 2 is RLE4; it should agree with `bits`.
    uint32_t compression { 1 };
    // 0 stands for the full 2^bits colours.
    uint32_t colors_used { 4 };
    Bytes data;
    std::optional<uint32_t> pixel_offset {};   // default: right after the palette
    // Written to the header as given; it is not computed from `data`.
    uint32_t data_size { 0 };
    std::optional<uint32_t> palette_written {};   // default: the entries the header asks for
};

// Palette entries 0 to 3, stored blue, green, red, reserved.
inline constexpr uint8_t RLE_PALETTE[4][3] = { { 10, 20, 30 }, { 200, 0, 0 }, { 0, 200, 0 }, { 0, 0, 200 } };

inline Bytes encode_rle_bmp(RleBmp const& b) {
    Bytes out = { 'B', 'M' };
    // An explicit count wins, even 0. Otherwise it is `colors_used`, or 2^bits when that is 0, so
    // 256 entries at 8 bits.
    uint32_t const palette_entries = b.palette_written.value_or(b.colors_used ? b.colors_used : 1u << b.bits);
    // 14 bytes of file header, 40 of info header and 4 per palette entry: 70 with the default 4
    // colours. An override changes only this field, not where the data really goes.
    uint32_t const offset = b.pixel_offset.value_or(14 + 40 + palette_entries * 4);
    append_le32(out, uint32_t(14 + 40 + palette_entries * 4 + b.data.size()));
    append_le32(out, 0);
    append_le32(out, offset);
    append_le32(out, 40);
    append_le32(out, uint32_t(b.width));
    // A negative height keeps its two's complement bits, so -3 is stored as FFFFFFFD.
    append_le32(out, uint32_t(b.height));
    append_le16(out, 1);
    append_le16(out, b.bits);
    append_le32(out, b.compression);
    append_le32(out, b.data_size);
    append_le32(out, 2835), append_le32(out, 2835);
    append_le32(out, b.colors_used);
    append_le32(out, 0);
    for (uint32_t i = 0; i < palette_entries; ++i) {
        // Indices past 3 repeat the last colour, so a palette of any length can be filled.
        uint8_t const* colour = RLE_PALETTE[std::min<uint32_t>(i, 3)];
        append(out, { colour[2], colour[1], colour[0], 0 });
    }
    out.insert(out.end(), b.data.begin(), b.data.end());
    return out;
}

inline Bytes encode_bmp(Bytes const& rgb, uint32_t width, uint32_t height) {
    Bytes out;
    require(stbi_write_bmp_to_func(append_to_vector, &out, int(width), int(height), 3, rgb.data()), "bmp");
    return out;
}

// Four components, so alpha is kept, unlike the BMP writer above, which is given three.
inline Bytes encode_tga(std::span<uint8_t const> rgba, uint32_t width, uint32_t height) {
    Bytes out;
    require(stbi_write_tga_to_func(append_to_vector, &out, int(width), int(height), 4, rgba.data()), "tga");
    return out;
}

inline Bytes encode_hdr(std::vector<float> const& rgb, uint32_t width, uint32_t height) {
    Bytes out;
    require(stbi_write_hdr_to_func(append_to_vector, &out, int(width), int(height), 3, rgb.data()), "hdr");
    return out;
}

// Drops every fourth byte; the input length must be a multiple of 4.
inline Bytes rgb_of(Bytes const& rgba) {
    Bytes rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

// A DDS header for a plain (non-DX10) surface.
inline Bytes dds_header(uint32_t width, uint32_t height, uint32_t pf_flags, uint32_t four_cc, uint32_t bits,
                        uint32_t r_mask, uint32_t g_mask, uint32_t b_mask, uint32_t a_mask) {
    // Magic and header together take 128 bytes, with pixel data directly after. The 124 and 32
    // written below are the sizes the format fixes for the header and its pixel format block.
    Bytes out = text_bytes("DDS ");
    append_le32(out, 124);
    append_le32(out, 0x1007);   // caps, height, width, pixel format
    append_le32(out, height);
    append_le32(out, width);
    for (int i = 0; i < 2 + 1 + 11; ++i) append_le32(out, 0);   // pitch, depth, mip count, reserved
    append_le32(out, 32);
    append_le32(out, pf_flags);
    append_le32(out, four_cc);
    append_le32(out, bits);
    append_le32(out, r_mask);
    append_le32(out, g_mask);
    append_le32(out, b_mask);
    append_le32(out, a_mask);
    append_le32(out, 0x1000);
    for (int i = 0; i < 4; ++i) append_le32(out, 0);
    return out;
}

inline Bytes encode_dds_blocks(std::span<uint8_t const> rgba, uint32_t width, uint32_t height, int squish_flags,
                               char const (&four_cc)[5]) {
    // The reference to an array of 5 accepts only four-character literals. The first character
    // lands in the low byte, so "DXT1" becomes 0x31545844 and reads in order once written
    // little-endian.
    uint32_t code = uint32_t(four_cc[0]) | uint32_t(four_cc[1]) << 8 | uint32_t(four_cc[2]) << 16 |
                    uint32_t(four_cc[3]) << 24;
    Bytes out = dds_header(width, height, 0x4, code, 0, 0, 0, 0, 0);
    // Blocks cover 4 × 4 pixels and partial ones count whole: 5 × 3 needs 2 blocks, 16 bytes for
    // DXT1 or 32 for DXT5.
    Bytes blocks(size_t(squish::GetStorageRequirements(int(width), int(height), squish_flags)));
    squish::CompressImage(rgba.data(), int(width), int(height), blocks.data(), squish_flags);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// An ICO directory of one entry per payload.
inline Bytes encode_ico(std::vector<std::pair<uint8_t, Bytes>> const& entries_by_side) {
    Bytes out;
    append_le16(out, 0);
    append_le16(out, 1);
    append_le16(out, uint32_t(entries_by_side.size()));
    // Payloads start after the 6-byte header and all 16-byte entries, so at 38 for two. Each entry
    // then moves the offset by its own size, which holds only because the last loop writes
    // payloads in the same order.
    uint32_t offset = uint32_t(6 + 16 * entries_by_side.size());
    for (auto const& [side, payload] : entries_by_side) {
        // `side` is used for both width and height; in this format 0 means 256.
        append(out, { side, side, 0, 0 });
        append_le16(out, 1);
        append_le16(out, 32);
        append_le32(out, uint32_t(payload.size()));
        append_le32(out, offset);
        offset += uint32_t(payload.size());
    }
    for (auto const& entry : entries_by_side) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

// A bitmap-info header as icon entries store it (height doubled for the mask).
inline Bytes ico_dib_header(uint32_t width, uint32_t height, uint16_t bits, uint32_t colors_used) {
    Bytes out;
    append_le32(out, 40);
    append_le32(out, width);
    // Colour rows and mask rows are counted together, so a 2-pixel-high icon declares 4.
    append_le32(out, height * 2);
    append_le16(out, 1);
    append_le16(out, bits);
    for (int i = 0; i < 3; ++i) append_le32(out, 0);   // compression, image size, x resolution
    append_le32(out, 0);                               // y resolution
    append_le32(out, colors_used);
    append_le32(out, 0);
    return out;
}

}  // namespace fixtures
