// The decoders of OpenEXR, BMP, JPEG XL, QOI and GIF give exactly the pixels
// (or the error text) recorded for each fixture: a fingerprint of the whole
// decoded record is kept per fixture, so a faster decoder cannot drift by a
// single byte unnoticed.
#include <gtest/gtest.h>

#include "image_formats/decode_fixtures.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;

// FNV-1a over the size, the pixels, every frame and its delay, or the error.
uint64_t fingerprint(Result<DecodedImage> const& decoded) {
    // The result depends on the order of the bytes, so the sequence of mix calls below is part of
    // every recorded value: moving a call, or adding a field, changes all the fingerprints in the
    // tables.
    uint64_t hash = 0xcbf29ce484222325u;
    // Captures hash by reference, so successive calls carry on one running hash instead of
    // starting again for each field.
    auto mix = [&](void const* data, size_t size) {
        auto const* bytes = static_cast<uint8_t const*>(data);
        // Xor before multiply is the 1a order of FNV. The product wraps modulo 2^64, which is well
        // defined for an unsigned type.
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    };
    // A failed decode has no record to read, so this branch hashes the text and returns before
    // anything is dereferenced. The six-byte prefix goes in without its terminating zero.
    if (!decoded) {
        mix("error:", 6);
        mix(decoded.error().data(), decoded.error().size());
        return hash;
    }
    // Width and height go in as four raw bytes each, as they lie in memory, so the recorded
    // numbers assume the byte order of the machine that made them.
    mix(&decoded->width, 4);
    mix(&decoded->height, 4);
    mix(decoded->rgba.data(), decoded->rgba.size());
    mix(decoded->format_name.data(), decoded->format_name.size());
    // A picture without frames skips the loop and is covered by rgba alone. With frames, rgba is
    // hashed first and then the pixels and delay of each frame in order.
    if (decoded->frames)
        for (size_t i = 0; i < decoded->frames->size(); ++i) {
            auto const pixels = decoded->frame_pixels(i);
            mix(pixels.data(), pixels.size());
            // The delay is hashed by its bit pattern, with no tolerance: a change of rounding in
            // its last bit already gives another fingerprint.
            mix(&(*decoded->frames)[i].delay_seconds, sizeof(float));
        }
    return hash;
}

// One row of a table: the encoded file, the fingerprint its decode must give, and the extension
// that check() puts into the file name hint.
struct Case {
    std::string name;
    Bytes input;
    uint64_t expected;
    // Overridden by the JPEG XL rows, because detection_test.cpp expects such bytes to stay
    // undetermined when no hint comes with them. The other formats here are found by their
    // signature.
    std::string extension { "bin" };
};

// The rows vary channel type, compression, tiling, channel names and origin. The first picture is
// 256 x 256 because that makes 65536 pixels, exactly the number of bit patterns a 16-bit half can
// have.
std::vector<Case> exr_cases() {
    using fixtures::ExrLayout;
    using fixtures::half_channels;
    // The parameter type lets a row pass a bare braced list. Members are filled by position, so a
    // new member in the middle of ExrLayout would shift the values in every row.
    auto exr = [](ExrLayout layout) { return fixtures::encode_exr_layout(layout); };
    return {
        { "exr half rgba, every half value", exr({ 256, 256, 3, -2, Imf::ZIP_COMPRESSION, 0, half_channels("", true) }),
          0x3808d3ae2b74aa32 },
        { "exr half rgb piz", exr({ 97, 61, 0, 0, Imf::PIZ_COMPRESSION, 0, half_channels("", false) }), 0xc908a05b875bfcfe },
        { "exr half rgba tiled", exr({ 300, 170, 0, 0, Imf::ZIPS_COMPRESSION, 64, half_channels("", true) }), 0x68a798280c83a546 },
        { "exr half in a named layer", exr({ 40, 33, 0, 0, Imf::RLE_COMPRESSION, 0,
                                             { { "Y", Imf::FLOAT }, { "diffuse.B" }, { "diffuse.G" }, { "diffuse.R" } } }),
          0xf7149db3bd1b5ffb },
        { "exr float rgba", exr({ 61, 37, 0, 0, Imf::NO_COMPRESSION, 0,
                                  { { "R", Imf::FLOAT }, { "G", Imf::FLOAT }, { "B", Imf::FLOAT }, { "A", Imf::FLOAT } } }),
          0xec5357bcb50e3844 },
        { "exr mixed half and float", exr({ 45, 29, 1, 1, Imf::ZIP_COMPRESSION, 0,
                                            { { "R" }, { "G", Imf::FLOAT }, { "B" }, { "A", Imf::FLOAT } } }),
          0x6fd4a69ac0c009d7 },
        { "exr unsigned rgb", exr({ 20, 10, 0, 0, Imf::NO_COMPRESSION, 0,
                                    { { "R", Imf::UINT }, { "G", Imf::UINT }, { "B", Imf::UINT } } }),
          0x2b41846c39f8a2fe },
        { "exr luminance only", exr({ 8, 8, 0, 0, Imf::NO_COMPRESSION, 0, { { "Y" } } }), 0x51c97c96b85b3ef3 },
    };
}

// The two run-length rows spell out their streams. In rle8, 4,1 is four pixels of index 1, 0,0
// ends the row, 2,2,2,3 gives two of index 2 and two of 3, and 0,3,1,2,3,0 is three literal pixels
// plus a pad byte, one short of the width of four; 0,1 ends the bitmap. In rle4, 5,0x12 alternates
// nibbles into 1 2 1 2 1, and the literal run 0x30,0x12,0x30 holds 3 0 1 2 3, with an unused
// nibble and a pad byte.
std::vector<Case> bmp_cases() {
    using fixtures::BmpLayout;
    // Rows start with header size, width, height, bits per pixel and compression, then masks and
    // palette size. Compression 0 is plain, 3 takes the channel masks, 4 announces an embedded
    // JPEG.
    auto bmp = [](BmpLayout layout) { return fixtures::encode_bmp_layout(layout); };
    // The masks stand in the order red, green, blue, alpha, and 0 means no such channel. Here red
    // is bits 10 to 14, green 5 to 9 and blue 0 to 4.
    constexpr std::array<uint32_t, 4> X555 { 0x7C00, 0x03E0, 0x001F, 0 };
    constexpr std::array<uint32_t, 4> R565 { 0xF800, 0x07E0, 0x001F, 0 };
    // Used twice: with compression 3, and with compression 0 in a version 4 header, which carries
    // the masks although the pixels are declared plain.
    constexpr std::array<uint32_t, 4> A4444 { 0x0F00, 0x00F0, 0x000F, 0xF000 };
    // Named after the byte order in the file: pixels are little-endian, so the mask 0x000000FF
    // picks the first byte, blue here and red in the next constant.
    constexpr std::array<uint32_t, 4> BGRA { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 };
    constexpr std::array<uint32_t, 4> RGBA { 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000 };
    // Ten bits per colour do not fit an 8-bit channel, and two bits are left for alpha.
    constexpr std::array<uint32_t, 4> X2101010 { 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000 };
    // Red is split into bits 12 to 15 and 20 to 23, green into 0 to 3 and 8 to 11. A decoder that
    // assumes one unbroken run of bits per mask would get other values.
    constexpr std::array<uint32_t, 4> SPARSE { 0x00F0F000, 0x00000F0F, 0x0F000000, 0 };
    // Equal fingerprints in different rows are meant. The 6 x 4 picture gives the same record
    // plain, as bgra and as rgba, and the OS/2 and 56-byte headers agree at 24 bits. The 2-bit,
    // 48-bit, 16-bit OS/2 and wider-than-a-byte rows share one value although their sizes differ,
    // so it stands for an error text and not for pixels.
    return {
        { "bmp 1-bit", bmp({ 40, 13, 5, 1, 0, {}, 2 }), 0xc1e9465d9f6d1256 },
        { "bmp 4-bit", bmp({ 40, 11, 6, 4, 0, {}, 16 }), 0x3a0991a3aa172afe },
        { "bmp 4-bit short palette", bmp({ 40, 9, 4, 4, 0, {}, 5 }), 0xeee76bcfbe41f65b },
        { "bmp 8-bit", bmp({ 40, 9, 7, 8, 0, {}, 256 }), 0xc8adbbdb37fca601 },
        { "bmp 8-bit odd width, 100 colours", bmp({ 40, 33, 9, 8, 0, {}, 100 }), 0xa27111c407c0945e },
        { "bmp 8-bit os/2", bmp({ 12, 10, 4, 8, 0, {}, 20, 16 }), 0x48538de4f581f11a },
        { "bmp 8-bit v5", bmp({ 124, 10, 4, 8, 0, {}, 30 }), 0xee1568f9215e9a96 },
        { "bmp 16-bit 555", bmp({ 40, 7, 5, 16, 0, X555 }), 0xe00bd1f3b728eb44 },
        { "bmp 16-bit 565 fields", bmp({ 40, 9, 4, 16, 3, R565 }), 0x8680307f3f7f2c3b },
        { "bmp 16-bit 4444 fields v4", bmp({ 108, 8, 6, 16, 3, A4444 }), 0x92b5f8d80023e82b },
        { "bmp 16-bit plain v4 with alpha mask", bmp({ 108, 5, 3, 16, 0, A4444 }), 0xae22d9b7d3b1e9ff },
        { "bmp 24-bit", bmp({ 40, 7, 5, 24 }), 0xedca5eba4e67dcb7 },
        { "bmp 24-bit large", bmp({ 40, 301, 97, 24 }), 0xc0e52f4070de63b6 },
        { "bmp 24-bit os/2", bmp({ 12, 6, 3, 24 }), 0xf3524e6725b3f827 },
        { "bmp 24-bit v3 56", bmp({ 56, 6, 3, 24 }), 0xf3524e6725b3f827 },
        { "bmp 24-bit cut short", bmp({ 40, 7, 5, 24, 0, {}, 0, 0, 40 }), 0xc7d38ea070329e21 },
        { "bmp 32-bit plain with alpha", bmp({ 40, 6, 4, 32, 0, BGRA }), 0x4c1448cb806a6d36 },
        { "bmp 32-bit plain, alpha all zero", bmp({ 40, 6, 4, 32, 0, { BGRA[0], BGRA[1], BGRA[2], 0 } }), 0xffcb1cf5d27807a2 },
        { "bmp 32-bit fields v5 bgra", bmp({ 124, 6, 4, 32, 3, BGRA }), 0x4c1448cb806a6d36 },
        { "bmp 32-bit fields v5 rgba", bmp({ 124, 6, 4, 32, 3, RGBA }), 0x4c1448cb806a6d36 },
        { "bmp 32-bit fields v4 no alpha", bmp({ 108, 5, 5, 32, 3, { BGRA[0], BGRA[1], BGRA[2], 0 } }), 0x629cf363a08441d1 },
        { "bmp 32-bit fields sparse", bmp({ 40, 5, 3, 32, 3, SPARSE }), 0xb07001a1bc845c72 },
        { "bmp 32-bit fields wider than a byte", bmp({ 108, 4, 2, 32, 3, X2101010 }), 0x6b3ad08c7a8188ea },
        { "bmp 32-bit plain cut short", bmp({ 40, 6, 4, 32, 0, BGRA, 0, 0, 37 }), 0x1bdbb0a923c78af },
        { "bmp 2-bit", bmp({ 40, 8, 2, 2, 0, {}, 4 }), 0x6b3ad08c7a8188ea },
        { "bmp 16-bit os/2", bmp({ 12, 4, 2, 16 }), 0x6b3ad08c7a8188ea },
        { "bmp 48-bit", bmp({ 40, 4, 2, 48 }), 0x6b3ad08c7a8188ea },
        { "bmp fields at 24-bit", bmp({ 40, 4, 2, 24, 3, BGRA }), 0x866bde547afbf074 },
        { "bmp jpeg compression", bmp({ 40, 4, 2, 24, 4 }), 0x51243f1825c322ad },
        { "bmp header 64", bmp({ 64, 4, 2, 24 }), 0x8880473b8fd32d8a },
        { "bmp equal masks", bmp({ 40, 4, 2, 16, 3, { 0xF, 0xF, 0xF, 0 } }), 0x866bde547afbf074 },
        { "bmp rle8", fixtures::encode_rle_bmp({ 4, 3, 8, 1, 4, { 4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1 } }),
          0x529c72c4f2d2206e },
        { "bmp rle4", fixtures::encode_rle_bmp({ 5, -2, 4, 2, 4, { 5, 0x12, 0, 0, 0, 5, 0x30, 0x12, 0x30, 0, 0, 1 } }),
          0xa596aadd01eef0e5 },
    };
}

// Encodes the picture with three channels per pixel. qoi_encode reads width * height * 3 bytes
// from rgb, 7623 for the 77 x 33 caller, so the sizes passed in must match the pixels.
Bytes qoi_rgb(Bytes const& rgba, uint32_t width, uint32_t height) {
    Bytes rgb = fixtures::rgb_of(rgba);
    qoi_desc desc { width, height, 3, QOI_LINEAR };
    int size = 0;
    void* data = qoi_encode(rgb.data(), &desc, &size);
    // Must come before the copy, because qoi_encode reports failure by returning null.
    fixtures::require(data, "qoi rgb");
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // qoi_encode hands over a malloc'ed buffer, so the bytes are copied out first and the buffer
    // is then released with free.
    std::free(data);
    return out;
}

std::vector<Case> jxl_qoi_gif_cases() {
    using fixtures::photo_rgba;
    // The first picture exceeds 256 pixels both ways, the usual side of a JPEG XL group, so it
    // spans several groups; the second fits into one.
    Bytes const big = photo_rgba(300, 280, 3), small = photo_rgba(77, 33, 4);
    Bytes flat = photo_rgba(123, 77, 5);
    // At four bytes a pixel this makes pixels 1000 to 2249 identical. A QOI run covers at most 62
    // pixels, so the stretch needs more than twenty runs and crosses row ends.
    std::fill(flat.begin() + 4000, flat.begin() + 9000, uint8_t(77));
    Bytes cut_qoi = fixtures::encode_qoi(flat, 123, 77);
    // The header still announces 123 x 77 pixels, but the later pixel data and the end marker are
    // gone.
    cut_qoi.resize(cut_qoi.size() / 2);

    auto palette = fixtures::gif_palette();
    // Takes the delay last, while GifFrame wants it before the disposal. All of these are plain
    // integers, so a mixed-up order would compile and quietly describe another animation.
    auto frame = [](int left, int top, int width, int height, int seed, int disposal, int transparent, bool interlaced,
                    int delay) {
        return fixtures::GifFrame { fixtures::gif_indices(width, height, seed), left, top, width, height,
                                    delay, disposal, transparent, interlaced };
    };
    // The last GIF has four frames, one per disposal constant. Disposal decides what the next
    // frame is drawn over, so the frame following each special disposal matters as much as the
    // frame that carries it.
    return {
        { "jxl lossless, several groups", fixtures::encode_jxl(big, 300, 280, 0), 0x6a36d0f5405379ae, "jxl" },
        { "jxl lossy, several groups", fixtures::encode_jxl(big, 300, 280, 1.0f), 0xca46cfe9653a7193, "jxl" },
        { "jxl lossy small", fixtures::encode_jxl(small, 77, 33, 2.5f), 0x9c6bd3b800cce142, "jxl" },
        { "qoi rgba with runs", fixtures::encode_qoi(flat, 123, 77), 0x2a815a55d2afd415 },
        { "qoi rgb", qoi_rgb(small, 77, 33), 0x21418dfbc5bdc155 },
        { "qoi cut short", cut_qoi, 0xed4f567aec7f8599 },
        { "gif one frame", fixtures::encode_gif(61, 47, palette, { frame(0, 0, 61, 47, 6, 0, NO_TRANSPARENT_COLOR, false, 0) }),
          0x4e07c98324d5c2e1 },
        { "gif one interlaced frame, offset and transparent",
          fixtures::encode_gif(40, 30, palette, { frame(5, 3, 30, 21, 7, 0, 9, true, 4) }), 0x299b0b41311ce33b },
        { "gif three frames, every disposal",
          fixtures::encode_gif(50, 40, palette,
                               { frame(0, 0, 50, 40, 8, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, false, 10),
                                 frame(10, 5, 20, 20, 9, DISPOSE_PREVIOUS, 3, false, 0),
                                 frame(30, 20, 20, 20, 10, DISPOSE_BACKGROUND, 5, true, 7),
                                 frame(0, 30, 50, 10, 11, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, false, 2) }),
          0x24edd0ada8fb0f8c },
    };
}

std::vector<Case> hdr_cases() {
    std::vector<float> radiance;
    // Spreads repeatable values over 0 to 4.999 without a random source: index 1 gives 2654435761
    // % 5000 = 761, hence 0.761, and index 2 gives 1.522.
    for (size_t i = 0; i < size_t(97) * 31 * 3; ++i) radiance.push_back(float((i * 2654435761u) % 5000) / 1000.0f);
    // Puts extremes side by side at the start. Radiance pixels share one exponent among their
    // channels, so a tiny value next to 65000 loses its precision.
    radiance[0] = 0, radiance[1] = 1e-6f, radiance[2] = 65000.0f;
    return { { "hdr", fixtures::encode_hdr(radiance, 97, 31), 0x39d8dfe87cdff054 } };
}

// Uses EXPECT, so one run reports all rows that differ. The message prints the new fingerprint in
// hex, as the tables write it; record it only when the change in output is intended.
void check(std::vector<Case> const& cases) {
    for (auto const& c : cases) {
        auto decoded = decode_image_bytes(c.input, "fixture." + c.extension);
        uint64_t const actual = fingerprint(decoded);
        EXPECT_EQ(actual, c.expected) << c.name << ": fingerprint 0x" << std::hex << actual
                                      << (decoded ? "" : " of the error ") << (decoded ? "" : decoded.error());
    }
}

TEST(DecodeIdentity, OpenExrGivesTheRecordedPixels) { check(exr_cases()); }
TEST(DecodeIdentity, BmpGivesTheRecordedPixels) { check(bmp_cases()); }
TEST(DecodeIdentity, RadianceHdrGivesTheRecordedPixels) { check(hdr_cases()); }
TEST(DecodeIdentity, JpegXlQoiAndGifGiveTheRecordedPixels) { check(jxl_qoi_gif_cases()); }

// A bitmap stored top to bottom (negative height) decodes to the same pixels
// as the same picture stored bottom to top.
TEST(DecodeIdentity, TopDownBmpMatchesItsBottomUpTwin) {
    using fixtures::BmpLayout;
    constexpr std::array<uint32_t, 4> BGRA { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 };
    // Most rows need padding to a multiple of four bytes: 70 pixels at 1 bit take 9 bytes and are
    // stored as 12, 7 pixels at 24 bits take 21 and are stored as 24. A wrong stride shows up once
    // the row order is reversed.
    BmpLayout const layouts[] = {
        { 40, 70, 3, 1, 0, {}, 2 },      { 40, 6, 5, 8, 0, {}, 64 },      { 40, 7, 5, 24 },
        { 40, 203, 61, 32, 0, BGRA },    { 124, 9, 4, 32, 3, BGRA },      { 40, 9, 4, 16, 3, { 0xF800, 0x07E0, 0x001F, 0 } },
    };
    // A copy, so the height can be negated for the second encoding while the table stays const.
    for (BmpLayout layout : layouts) {
        auto bottom_up = decode_image_bytes(fixtures::encode_bmp_layout(layout));
        layout.height = -layout.height;
        auto top_down = decode_image_bytes(fixtures::encode_bmp_layout(layout));
        // ASSERT ends the test here, since the comparisons below dereference both results.
        ASSERT_TRUE(bottom_up) << bottom_up.error();
        ASSERT_TRUE(top_down) << layout.bits << "-bit: " << top_down.error();
        EXPECT_EQ(top_down->height, bottom_up->height);
        // Compared inside EXPECT_TRUE so that a mismatch prints the bit depth and not two whole
        // pixel buffers.
        EXPECT_TRUE(top_down->rgba == bottom_up->rgba) << layout.bits << "-bit";
    }
}

}  // namespace

namespace {

// A picture large enough that libjxl decodes its groups on worker threads,
// damaged in its pixel data: the decode fails with its own error text and
// whatever libjxl prints on those threads stays out of standard error.
TEST(JpegXlThreads, DamagedGroupsFailQuietly) {
    Bytes const picture = fixtures::photo_rgba(600, 500, 9);
    Bytes const file = fixtures::encode_jxl(picture, 600, 500, 1.0f);
    int quiet_failures = 0;
    // Starts a quarter into the file, beyond the headers, and moves on by 1/23 of its size: 23000
    // bytes would give 18 positions, from 5750 to 22750. Stopping 16 bytes before the end keeps
    // the 12 damaged bytes inside the buffer.
    for (size_t at = file.size() / 4; at < file.size() - 16; at += file.size() / 23) {
        Bytes damaged = file;
        // Xor with a nonzero value is certain to change each byte, whatever it held.
        for (size_t i = 0; i < 12; ++i) damaged[at + i] ^= 0xA5;
        // Capture redirects the process-wide standard error, so output from worker threads is
        // caught too. It has to be fetched before the next round starts another capture.
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(damaged, "damaged.jxl");
        std::string const printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "") << "damage at " << at;
        // Some damage may still decode, so success is accepted here; the silence checked above is
        // required either way.
        if (!decoded) {
            EXPECT_TRUE(decoded.error().starts_with("failed to decode JPEG XL: ")) << decoded.error();
            ++quiet_failures;
        }
    }
    // Without at least one failed decode, the loop would have shown nothing about error handling.
    EXPECT_GT(quiet_failures, 0);
}

}  // namespace
