// Inputs that declare more pixels than a decode may use are refused before
// anything that size is allocated, and the JPEG fallback takes over whatever
// TurboJPEG refuses.
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;
using fixtures::append;
using fixtures::append_be32;
using fixtures::append_le16;
using fixtures::append_le32;
using namespace std::string_view_literals;

// Builds a grey baseline JPEG whose headers are well formed, so that the declared size is what
// gets it refused. The scan holds a single byte, far less than the picture needs.
Bytes jpeg_header(uint16_t width, uint16_t height) {
    Bytes out = { 0xFF, 0xD8 };
    // One quantisation table, a one-component frame header and a Huffman table.
    append(out, { 0xFF, 0xDB, 0x00, 0x43, 0x00 });
    // The steps complete the segment length of 0x43: 2 length bytes, 1 table id and 64 values.
    for (int i = 0; i < 64; ++i) out.push_back(1);
    // Height comes before width, both big-endian: 60000 is 0xEA60 and is written as 0xEA, 0x60.
    append(out, { 0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                  uint8_t(width), 0x01, 0x01, 0x11, 0x00 });
    append(out, { 0xFF, 0xC4, 0x00, 0x14, 0x00, 1 });
    // A Huffman table lists 16 counts, one for each code length. The first is the 1 written above,
    // and these are the other 15; the byte after them is the one symbol. With the length field and
    // the table id that makes the declared 0x14 bytes.
    for (int i = 0; i < 15; ++i) out.push_back(0);
    out.push_back(0);
    append(out, { 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xFF, 0xD9 });
    return out;
}

// The picture is one strip, as the rows per strip equal the height. At 11500 × 11500 the RGBA
// pixels take 529,000,000 bytes, under the limit of 536,870,912, but the strip adds 132,250,000
// and goes over it.
Bytes tiff_header(uint32_t width, uint32_t height, uint32_t compression = 1) {
    Bytes out = { 'I', 'I', 42, 0 };
    // The directory starts at byte 8, right behind this header.
    append_le32(out, 8);
    // Type 3 is a 16-bit value and type 4 a 32-bit one. Both are written as 32 bits, which works
    // because in little-endian order a short value fills the first two bytes of the field. TIFF
    // wants the tags in ascending order.
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    } const entries[] = {
        { 256, 4, width }, { 257, 4, height }, { 258, 3, 8 }, { 259, 3, compression },      { 262, 3, 1 },
        { 273, 4, 200 },   { 277, 3, 1 },      { 278, 4, height }, { 279, 4, uint32_t(uint64_t(width) * height) },
    };
    append_le16(out, std::size(entries));
    // The file ends at 8 + 2 + 9 × 12 + 4 = 122 bytes, so the strip offset of 200 points past its
    // end: there are no pixels to read, just a declared size.
    for (auto const& e : entries) {
        append_le16(out, e.tag);
        append_le16(out, e.type);
        append_le32(out, 1);
        append_le32(out, e.value);
    }
    // A next-directory offset of zero ends the chain.
    append_le32(out, 0);
    return out;
}

// A lossless WebP that declares its size and stops short.
Bytes webp_lossless_header(uint32_t width, uint32_t height) {
    // The RIFF size counts what follows it: 4 bytes of "WEBP", 8 of chunk header, 5 of payload and
    // 1 of padding. Each side is stored less one in 14 bits, so it must lie between 1 and 16384.
    // An 11000 × 11000 picture takes 484,000,000 bytes as RGBA, and a second copy exceeds the
    // limit.
    Bytes out = fixtures::text_bytes("RIFF");
    append_le32(out, 4 + 8 + 6);
    append(out, { 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L' });
    append_le32(out, 5);
    out.push_back(0x2F);
    append_le32(out, (width - 1) | ((height - 1) << 14));   // no alpha, version 0
    out.push_back(0);   // to an even chunk size
    return out;
}

// No pixels are written, just the header and what the library adds when it closes the file. At
// 1,000,000 × 128 the RGBA result takes 512,000,000 bytes, leaving 24,870,912 below the limit for
// buffers.
Bytes huge_exr(int width = 20000, int height = 20000, Imf::Compression compression = Imf::ZIP_COMPRESSION) {
    Imf::Header header(width, height);
    header.compression() = compression;
    for (char const* name : { "R", "G", "B" }) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    // The output file lives in a block of its own, so that its destructor has finished writing to
    // the stream before the text is taken.
    Imf::StdOSStream stream;
    { Imf::OutputFile file(stream, header); }
    std::string text = stream.str();
    return Bytes(text.begin(), text.end());
}

// The frames are 1 × 1, but the canvas of 16384 × 16384 needs 1,073,741,824 bytes as RGBA, so a
// check of the frame sizes alone would let it through.
Bytes huge_webp_animation() {
    WebPMux* mux = WebPMuxNew();
    Bytes frame = fixtures::encode_webp_lossless(fixtures::solid_rgba(1, 1, 1, 2, 3), 1, 1);
    for (int i = 0; i < 2; ++i) {
        WebPMuxFrameInfo info {};
        info.bitstream = { frame.data(), frame.size() };
        info.duration = 10;
        info.id = WEBP_CHUNK_ANMF;
        // The last argument makes the mux keep its own copy of the frame.
        WebPMuxPushFrame(mux, &info, 1);
    }
    WebPMuxAnimParams params { 0, 0 };
    WebPMuxSetAnimationParams(mux, &params);
    // Without an explicit canvas the library would derive one from the tiny frames.
    WebPMuxSetCanvasSize(mux, 16384, 16384);
    WebPData data {};
    WebPMuxAssemble(mux, &data);
    // The assembled bytes belong to `data`, so they are copied out before it is cleared.
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return out;
}

TEST(DecodeLimits, RefusesDeclaredSizesAboveTheLimitBeforeAllocating) {
    Bytes farbfeld = fixtures::text_bytes("farbfeld");
    append_be32(farbfeld, 30000);
    append_be32(farbfeld, 30000);
    Bytes qoi = fixtures::text_bytes("qoif");
    append_be32(qoi, 100000);
    append_be32(qoi, 100000);
    append(qoi, { 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
    // The 14-byte file header and the 40-byte info header make 54, which is both the declared file
    // size and the offset of the pixels: none follow.
    Bytes bmp = { 'B', 'M' };
    append_le32(bmp, 54);
    append_le32(bmp, 0);
    append_le32(bmp, 54);
    append_le32(bmp, 40);
    append_le32(bmp, 30000);
    append_le32(bmp, 30000);
    append_le16(bmp, 1);
    append_le16(bmp, 24);
    for (int i = 0; i < 6; ++i) append_le32(bmp, 0);
    // A bare 18-byte header; 0x30, 0x75 is 0x7530, or 30000, for each side. Nothing in it marks
    // the format, hence the display name in its case.
    Bytes tga = { 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x75, 0x30, 0x75, 32, 8 };
    Bytes ico_dib = fixtures::ico_dib_header(40000, 40000, 32, 0);
    Bytes pam = fixtures::text_bytes("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 4\nMAXVAL 255\nENDHDR\n");

    struct Case {
        char const* name;
        Bytes bytes;
        std::optional<std::string_view> display_name;
        std::string prefix;
    } const cases[] = {
        { "png", fixtures::png_header(30000, 30000), {}, "failed to decode PNG: " },
        { "jpeg", jpeg_header(60000, 60000), {}, "failed to decode JPEG: " },
        { "tiff", tiff_header(30000, 30000), {}, "failed to decode TIFF: " },
        // Pixels within the limit, but not with libtiff's buffer of the one
        // strip beside them (a compressed strip is read whole).
        { "tiff strip", tiff_header(11500, 11500, COMPRESSION_ADOBE_DEFLATE), {}, "failed to decode TIFF: " },
        { "openexr", huge_exr(), {}, "failed to decode OpenEXR: " },
        // Pixels within the limit, but not with a strip of float samples
        // of the decode's own beside them.
        { "openexr strip", huge_exr(1'000'000, 128, Imf::NO_COMPRESSION), {}, "failed to decode OpenEXR: " },
        { "webp animation", huge_webp_animation(), {}, "failed to read WebP frames: " },
        // Pixels within the limit, but not with libwebp's own copy of a
        // lossless picture.
        { "lossless webp", webp_lossless_header(11000, 11000), {}, "failed to decode WebP: " },
        { "farbfeld", farbfeld, {}, "failed to decode farbfeld: " },
        { "qoi", qoi, {}, "failed to decode QOI: " },
        { "bmp", bmp, {}, "failed to decode BMP: " },
        { "tga", tga, "big.tga", "failed to decode TGA: " },
        { "hdr", fixtures::text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n"), {}, "failed to decode HDR: " },
        { "dds", fixtures::dds_header(30000, 30000, 0x4, 0x31545844, 0, 0, 0, 0, 0), {}, "failed to decode DDS: " },
        { "ico", fixtures::encode_ico({ { 0, ico_dib } }), {}, "failed to decode ICO: " },
        { "pam", pam, {}, "failed to decode PNM: " },
    };
    for (auto const& c : cases) {
        // The capture encloses just the decode and is ended before any assertion can leave the
        // loop.
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(c.bytes, c.display_name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_TRUE(decoded.error().starts_with(c.prefix)) << c.name << ": " << decoded.error();
        // The prefix alone would also match a complaint about missing pixel data, and these files
        // hold next to none. This text proves that the size was the reason.
        EXPECT_NE(decoded.error().find("needs more than the 536870912 bytes"), std::string::npos)
            << c.name << ": " << decoded.error();
    }
}

// Baseline JPEGs through libjpeg itself: RGB with luma sampled 1 × 4 (a
// layout TurboJPEG cannot name, so it refuses the header), or CMYK stored
// inverted as Adobe writes it (TurboJPEG cannot convert it to RGBA).
constexpr fixtures::JpegLayout TALL_LUMA { .luma_h = 1, .luma_v = 4, .quality = 95 };
constexpr fixtures::JpegLayout CMYK { .input = JCS_CMYK, .luma_h = 1, .luma_v = 1, .quality = 95 };

// True when TurboJPEG reads the header and decodes the file to RGBA by itself.
bool turbojpeg_accepts(Bytes const& jpeg, uint32_t width, uint32_t height) {
    tjhandle handle = tjInitDecompress();
    // The buffer follows the caller's size, and the same size is passed to the decode below, so
    // the output fits whatever the header says.
    Bytes out(size_t(width) * height * 4);
    int w, h, subsampling, colorspace;
    int rc = tjDecompressHeader3(handle, const_cast<uint8_t*>(jpeg.data()), jpeg.size(), &w, &h, &subsampling,
                                 &colorspace);
    // The decode runs only after the header was read, so a refusal at either step leaves `rc`
    // nonzero.
    if (rc == 0) rc = tjDecompress2(handle, const_cast<uint8_t*>(jpeg.data()), jpeg.size(), out.data(), int(width),
                           int(width) * 4, int(height), TJPF_RGBA, 0);
    tjDestroy(handle);
    return rc == 0;
}

TEST(DecodeLimits, JpegRefusedByTurboJpegFallsBackWithoutError) {
    Bytes const solid = fixtures::solid_rgba(16, 32, 40, 160, 220);
    Bytes inverted_red_cmyk;
    // Stored inverted, 255 means no ink: no cyan and no black, full magenta and yellow. That is
    // pure red, the (255, 0, 0) expected below.
    for (int i = 0; i < 16 * 32; ++i) append(inverted_red_cmyk, { 255, 0, 0, 255 });
    struct Case {
        char const* name;
        Bytes jpeg;
        Bytes expected;
    } const cases[] = {
        { "luma sampled 1 x 4", fixtures::encode_jpeg_with_libjpeg(16, 32, fixtures::rgb_of(solid), TALL_LUMA), solid },
        { "inverted cmyk", fixtures::encode_jpeg_with_libjpeg(16, 32, inverted_red_cmyk, CMYK),
          fixtures::solid_rgba(16, 32, 255, 0, 0) },
    };
    for (auto const& c : cases) {
        // If TurboJPEG learned to read one of these files, the test would pass without the
        // fallback ever running; this makes that visible.
        EXPECT_FALSE(turbojpeg_accepts(c.jpeg, 16, 32)) << c.name << ": the fixture must need the fallback";
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(c.jpeg);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->format_name, "JPEG");
        EXPECT_EQ(decoded->width, 16u);
        EXPECT_EQ(decoded->height, 32u);
        // JPEG is lossy even at quality 95, so up to 3 levels of difference are allowed in each
        // byte, alpha included.
        for (size_t i = 0; i < decoded->rgba.size(); ++i)
            ASSERT_NEAR(decoded->rgba[i], c.expected[i], 3) << c.name << ": byte " << i;
    }
}

}  // namespace
