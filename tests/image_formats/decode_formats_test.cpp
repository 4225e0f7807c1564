// Every format and variant decodes to the expected size and pixels; broken
// inputs end in the format's error text and nothing reaches standard error.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;
using namespace std::string_view_literals;

// What a decode must give back. The rgba bytes are four per pixel, rows from the top, and their
// count is compared as well as their values.
struct Expected {
    std::string format_name;
    uint32_t width;
    uint32_t height;
    Bytes rgba;
    int tolerance { 0 };   // largest difference allowed per channel
};

// One input with its expected result. The cases fill the members by position, so reordering them
// here changes what the braces in the functions below mean. The name only labels failures.
struct Case {
    std::string name;
    Bytes input;
    std::optional<std::string> name_hint;   // display name given with the bytes
    Expected expected;
};

// Repeats a grey sample into R, G and B. An empty alpha list means opaque; otherwise it must hold
// at least as many entries as grey, since it is indexed without a check. Grey { 100 } with alpha {
// 50 } gives 100, 100, 100, 50.
Bytes grey_to_rgba(std::vector<uint8_t> const& grey, std::vector<uint8_t> const& alpha = {}) {
    Bytes out;
    for (size_t i = 0; i < grey.size(); ++i) out.insert(out.end(), { grey[i], grey[i], grey[i], alpha.empty() ? uint8_t(255) : alpha[i] });
    return out;
}

// Sets the fourth byte of each pixel to 255, for formats that drop the alpha of the source card.
// It works on its own copy, so the caller's card keeps its alpha for other cases.
Bytes opaque(Bytes rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// Compares byte by byte and reports only the largest difference, so that a wrong image gives one
// message instead of one per byte. The size check must come first because the loop indexes both
// spans; it leaves this function on a mismatch, but not the calling test.
void expect_pixels(std::span<uint8_t const> actual, std::span<uint8_t const> expected, int tolerance, std::string const& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        int difference = std::abs(int(actual[i]) - int(expected[i]));
        // The strict comparison keeps the first byte with the largest difference. Its offset
        // divided by 4 is the pixel, and the remainder is the channel.
        if (difference > worst) worst = difference, worst_at = i;
    }
    EXPECT_LE(worst, tolerance) << name << ": byte " << worst_at << " is " << int(actual[worst_at]) << ", expected "
                                << int(expected[worst_at]);
}

std::vector<Case> png_cases() {
    std::vector<Case> cases;
    Bytes const card = fixtures::pattern_rgba(5, 3);
    cases.push_back({ "png rgba 8-bit", fixtures::encode_png(5, 3, PNG_FORMAT_RGBA, card.data()), {}, { "PNG", 5, 3, card } });
    // 11 × 9 gives every one of the seven interlace passes some pixels.
    Bytes const interlaced = fixtures::pattern_rgba(11, 9);
    cases.push_back({ "png rgba interlaced", fixtures::encode_png_interlaced(11, 9, interlaced), {},
                      { "PNG", 11, 9, interlaced } });

    // Three samples per pixel: the loop skips index 3, 7, 11 and so on, which are alpha.
    // Multiplying by 257 puts the same value in both bytes of a sample (128 becomes 0x8080), so
    // reducing it to 8 bits gives back exactly the card's value, with no gamma conversion
    // expected.
    std::vector<uint16_t> wide;
    for (size_t i = 0; i < card.size(); ++i)
        if (i % 4 != 3) wide.push_back(uint16_t(card[i] * 257));
    cases.push_back({ "png rgb 16-bit", fixtures::encode_png(5, 3, PNG_FORMAT_LINEAR_RGB, wide.data()), {},
                      { "PNG", 5, 3, opaque(card) } });

    std::vector<uint8_t> grey = { 0, 40, 80, 120, 160, 200 };
    cases.push_back({ "png grey", fixtures::encode_png(3, 2, PNG_FORMAT_GRAY, grey.data()), {},
                      { "PNG", 3, 2, grey_to_rgba(grey) } });
    // Pairs of grey and alpha. The last pixel is fully transparent yet is expected to keep its
    // grey of 200, so a decoder that clears hidden colours fails here.
    std::vector<uint8_t> grey_alpha = { 0, 255, 100, 50, 200, 0 };
    cases.push_back({ "png grey alpha", fixtures::encode_png(3, 1, PNG_FORMAT_GA, grey_alpha.data()), {},
                      { "PNG", 3, 1, grey_to_rgba({ 0, 100, 200 }, { 255, 50, 0 }) } });
    // 257 * 128 is 0x8080, which comes back as 128 without rounding.
    std::vector<uint16_t> grey16 = { 0, 257 * 128, 65535 };
    cases.push_back({ "png grey 16-bit", fixtures::encode_png(3, 1, PNG_FORMAT_LINEAR_Y, grey16.data()), {},
                      { "PNG", 3, 1, grey_to_rgba({ 0, 128, 255 }) } });

    // Four RGBA entries: opaque red, opaque green, half-transparent blue, and a fully transparent
    // colour whose 10, 20, 30 must still come through.
    uint8_t const palette[] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 10, 20, 30, 0 };
    uint8_t const indices[] = { 0, 1, 2, 3, 3, 2 };
    Bytes palette_pixels;
    // Looks the expected pixels up by hand: index 2 starts at byte 8 and copies 0, 0, 255, 128.
    for (uint8_t index : indices) palette_pixels.insert(palette_pixels.end(), palette + index * 4, palette + index * 4 + 4);
    cases.push_back({ "png palette with transparency",
                      fixtures::encode_png(3, 2, PNG_FORMAT_RGBA_COLORMAP, indices, palette, 4), {},
                      { "PNG", 3, 2, palette_pixels } });
    return cases;
}

std::vector<Case> codec_cases() {
    std::vector<Case> cases;
    Bytes const card = fixtures::pattern_rgba(5, 3);
    // One flat colour gives lossy codecs no detail or edges to lose, so a tolerance of a few steps
    // is enough, even with the halved chroma of 4:2:0.
    Bytes const solid = fixtures::solid_rgba(16, 8, 200, 100, 50);
    cases.push_back({ "jpeg 4:4:4", fixtures::encode_jpeg(solid, 16, 8, TJSAMP_444), {}, { "JPEG", 16, 8, solid, 3 } });
    cases.push_back({ "jpeg 4:2:0", fixtures::encode_jpeg(solid, 16, 8, TJSAMP_420), {}, { "JPEG", 16, 8, solid, 3 } });
    // 9 × 7 is not a multiple of JPEG's 8 × 8 block, so the padding of the partly filled blocks
    // must be cropped away.
    Bytes const grey_solid = fixtures::solid_rgba(9, 7, 90, 90, 90);
    cases.push_back({ "jpeg grey", fixtures::encode_jpeg(grey_solid, 9, 7, TJSAMP_GRAY), {}, { "JPEG", 9, 7, grey_solid, 2 } });

    cases.push_back({ "webp lossless", fixtures::encode_webp_lossless(card, 5, 3), {}, { "WebP", 5, 3, card } });
    cases.push_back({ "webp lossy", fixtures::encode_webp_lossy(solid, 16, 8), {}, { "WebP", 16, 8, solid, 4 } });

    // TGA has no signature at its start, so this case comes with a file name. The BMP below
    // carries no alpha, hence its opaque card.
    cases.push_back({ "tga run-length", fixtures::encode_tga(card, 5, 3), "card.tga", { "TGA", 5, 3, card } });
    cases.push_back({ "bmp 24-bit", fixtures::encode_bmp(fixtures::rgb_of(card), 5, 3), {}, { "BMP", 5, 3, opaque(card) } });
    cases.push_back({ "qoi", fixtures::encode_qoi(card, 5, 3), {}, { "QOI", 5, 3, card } });
    // The extension is in upper case on purpose: its spelling must not matter.
    cases.push_back({ "jpeg xl lossless", fixtures::encode_jxl_lossless(card, 5, 3), "card.JXL", { "JXL", 5, 3, card } });

    // Radiance: 1.0, 0.5 and 0.25 through the gamma 2.2 conversion.
    std::vector<float> radiance = { 1, 0.5f, 0.25f, 0, 0, 0 };
    // 0.5 to the power 1/2.2 is about 0.730, and times 255 that is 186; 0.25 gives about 0.533 and
    // so 136. The input has three floats per pixel, and alpha is filled in as 255. The tolerance
    // of 1 leaves room for rounding.
    cases.push_back({ "hdr", fixtures::encode_hdr(radiance, 2, 1), {},
                      { "HDR", 2, 1, { 255, 186, 136, 255, 0, 0, 0, 255 }, 1 } });

    // OpenEXR through the tone map: (0,0,0,1), (0.5,0.5,0.5,0.5), (100,100,100,1).
    std::vector<float> exr = { 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 100, 100, 100, 1 };
    // The tone map does not send black to 0: it comes out as 69, 0.5 as 128, and 100 is held at
    // 255. An alpha of 0.5 is 127.5 on the byte scale and is expected rounded up to 128.
    cases.push_back({ "openexr rgba", fixtures::encode_exr(3, 1, { "R", "G", "B", "A" }, exr), {},
                      { "OpenEXR", 3, 1, { 69, 69, 69, 255, 128, 128, 128, 128, 255, 255, 255, 255 } } });
    std::vector<float> exr_rgb = { 0.5f, 0.5f, 0.5f };
    cases.push_back({ "openexr without alpha", fixtures::encode_exr(1, 1, { "R", "G", "B" }, exr_rgb), {},
                      { "OpenEXR", 1, 1, { 128, 128, 128, 255 } } });
    // The samples follow the order of the channel names: B is 0.5, G is 0, R is 100 and Y is 7.
    // The result is therefore 255, 69, 128. The layer's prefixed channels are the ones used, the
    // lone Y is ignored, and alpha is opaque.
    std::vector<float> exr_layer = { 0.5f, 0, 100, 7 };
    cases.push_back({ "openexr named layer", fixtures::encode_exr(1, 1, { "beauty.B", "beauty.G", "beauty.R", "Y" }, exr_layer), {},
                      { "OpenEXR", 1, 1, { 255, 69, 128, 255 } } });
    return cases;
}

std::vector<Case> tiff_cases() {
    std::vector<Case> cases;
    Bytes const card = fixtures::pattern_rgba(5, 3);
    cases.push_back({ "tiff rgb", fixtures::encode_tiff(5, 3, 3, 8, PHOTOMETRIC_RGB, fixtures::rgb_of(card)), {},
                      { "TIFF", 5, 3, opaque(card) } });
    // The card is expected back with straight alpha, so its colours must not stay multiplied by
    // it; a difference of 2 per channel is allowed.
    cases.push_back({ "tiff rgba unassociated", fixtures::encode_tiff(5, 3, 4, 8, PHOTOMETRIC_RGB, card, EXTRASAMPLE_UNASSALPHA), {},
                      { "TIFF", 5, 3, card, 2 } });
    Bytes grey16;
    // Splits the samples into bytes, low byte first. The three values are 0, 0x8080 and 0xFFFF,
    // whose two bytes are equal, so this case says nothing about byte order.
    for (uint16_t v : { 0, 128 * 257, 65535 }) grey16.insert(grey16.end(), { uint8_t(v), uint8_t(v >> 8) });
    cases.push_back({ "tiff grey 16-bit", fixtures::encode_tiff(3, 1, 1, 16, PHOTOMETRIC_MINISBLACK, grey16), {},
                      { "TIFF", 3, 1, grey_to_rgba({ 0, 128, 255 }) } });
    // Three tables of 256 entries one after another: red from 0, green from 256, blue from 512. An
    // index therefore finds its green at 256 plus itself. Entries left at zero are black.
    std::vector<uint16_t> colormap(3 * 256, 0);
    colormap[0] = 65535;             // index 0: red
    colormap[256 + 1] = 65535;       // index 1: green
    cases.push_back({ "tiff palette", fixtures::encode_tiff(2, 1, 1, 8, PHOTOMETRIC_PALETTE, { 0, 1 }, 0, &colormap), {},
                      { "TIFF", 2, 1, { 255, 0, 0, 255, 0, 255, 0, 255 } } });
    return cases;
}

std::vector<Case> gif_cases() {
    fixtures::GifFrame frame;
    frame.width = 3, frame.height = 2;
    // Two rows of three. The upper row is red, blue, transparent and the lower one the same in
    // reverse.
    frame.indices = { 0, 1, 2, 2, 1, 0 };
    frame.transparent_index = 2;
    // The pixels of index 2 are expected as four zeros, not as the colour 9, 9, 9 that the palette
    // holds for that index.
    Bytes expected = { 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255 };
    return { { "gif still with transparency", fixtures::encode_gif(3, 2, { { 255, 0, 0 }, { 0, 0, 255 }, { 9, 9, 9 } }, { frame }), {},
               { "GIF", 3, 2, expected } } };
}

std::vector<Case> pnm_cases() {
    using fixtures::text_bytes;
    std::vector<Case> cases;
    Bytes const bw = grey_to_rgba({ 0, 255, 255, 0 });   // black, white / white, black
    // In P1 a 1 is black and a 0 is white, the opposite of a grey sample. The second row also has
    // its digits written without a space between them.
    cases.push_back({ "pnm P1", text_bytes("P1\n# comment\n2 2\n1 0\n01\n"), {}, { "PNM", 2, 2, bw } });
    // Samples are scaled by the declared maximum: 50 of 100 is 127.5, expected as 128. The header
    // is separated by spaces alone, without line breaks.
    cases.push_back({ "pnm P2", text_bytes("P2 3 1 100 0 50 100\n"), {}, { "PNM", 3, 1, grey_to_rgba({ 0, 128, 255 }) } });
    cases.push_back({ "pnm P3", text_bytes("P3\n2 1\n255\n255 0 0  0 0 255\n"), {},
                      { "PNM", 2, 1, { 255, 0, 0, 255, 0, 0, 255, 255 } } });
    Bytes p4 = text_bytes("P4\n10 2\n");
    // A row of 10 pixels takes two bytes, the last six bits being padding, and the next row starts
    // on a new byte. The first row has its first and tenth bits set, giving black, eight white,
    // black; the second has all ten set and is black throughout.
    fixtures::append(p4, { 0b1000'0000, 0b0100'0000, 0xFF, 0xC0 });
    Bytes p4_expected = grey_to_rgba({ 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    cases.push_back({ "pnm P4 padded rows", p4, {}, { "PNM", 10, 2, p4_expected } });
    Bytes p5 = text_bytes("P5 2 1 255\n");
    fixtures::append(p5, { 7, 250 });
    cases.push_back({ "pnm P5", p5, {}, { "PNM", 2, 1, grey_to_rgba({ 7, 250 }) } });
    Bytes p5_wide = text_bytes("P5 2 1 65535\n");
    // Two bytes per sample because the maximum is above 255: 0xFFFF becomes 255 and 0x8080 becomes
    // 128.
    fixtures::append(p5_wide, { 0xFF, 0xFF, 0x80, 0x80 });
    cases.push_back({ "pnm P5 16-bit", p5_wide, {}, { "PNM", 2, 1, grey_to_rgba({ 255, 128 }) } });
    Bytes p6 = text_bytes("P6\n1 2\n15\n");
    // With a maximum of 15, a sample of 5 becomes 5 * 255 / 15 = 85. One byte per sample is still
    // used.
    fixtures::append(p6, { 15, 0, 5, 0, 15, 0 });
    cases.push_back({ "pnm P6 small maximum", p6, {}, { "PNM", 1, 2, { 255, 0, 85, 255, 0, 255, 0, 255 } } });
    Bytes p7 = text_bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    fixtures::append(p7, { 1, 2, 3, 4, 5, 6, 7, 8 });
    cases.push_back({ "pnm P7 rgba", p7, {}, { "PNM", 2, 1, { 1, 2, 3, 4, 5, 6, 7, 8 } } });
    Bytes p7_grey = text_bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
    // A depth of 2 means grey then alpha, so 60 is repeated over the three colours and 70 stays
    // the alpha.
    fixtures::append(p7_grey, { 60, 70 });
    cases.push_back({ "pnm P7 grey alpha", p7_grey, {}, { "PNM", 1, 1, { 60, 60, 60, 70 } } });
    return cases;
}

std::vector<Case> hand_built_cases() {
    std::vector<Case> cases;
    // After the eight magic bytes come width and height as big-endian 32-bit numbers, then four
    // 16-bit samples per pixel. 0x8080 gives 128 and 0x1010 gives 16, the latter in a pixel with
    // zero alpha whose colour must be kept.
    Bytes farbfeld = fixtures::text_bytes("farbfeld");
    fixtures::append_be32(farbfeld, 2);
    fixtures::append_be32(farbfeld, 1);
    fixtures::append(farbfeld, { 0xFF, 0xFF, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0, 0, 0, 0, 0x10, 0x10, 0, 0 });
    cases.push_back({ "farbfeld", farbfeld, {}, { "farbfeld", 2, 1, { 255, 0, 128, 255, 0, 0, 16, 0 } } });

    // DDS: uncompressed 32-bit with masks, and BC1 / BC3 of solid colours
    // that survive block compression exactly.
    Bytes dds = fixtures::dds_header(2, 1, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // The masks apply to a little-endian 32-bit word, so the red mask 0xFF0000 picks the third
    // byte: 3, 2, 1, 4 is read as 1, 2, 3, 4.
    fixtures::append(dds, { 3, 2, 1, 4, 30, 20, 10, 40 });   // B, G, R, A
    cases.push_back({ "dds uncompressed argb", dds, {}, { "DDS", 2, 1, { 1, 2, 3, 4, 10, 20, 30, 40 } } });
    Bytes dds565 = fixtures::dds_header(1, 1, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0);
    // The word 0xF800 stored low byte first. Its five red bits are all set and must widen to 255,
    // not to the 248 that a plain shift gives. With an alpha mask of 0 the pixel is opaque.
    fixtures::append(dds565, { 0x00, 0xF8 });   // pure red in 5-6-5
    cases.push_back({ "dds uncompressed 565", dds565, {}, { "DDS", 1, 1, { 255, 0, 0, 255 } } });
    // 6 × 5 needs two blocks of four pixels each way, 8 × 8 in all, so the decoder has to crop the
    // right and bottom edges.
    Bytes const red = fixtures::solid_rgba(6, 5, 255, 0, 0);
    cases.push_back({ "dds bc1", fixtures::encode_dds_blocks(red, 6, 5, squish::kDxt1, "DXT1"), {}, { "DDS", 6, 5, red } });
    // An alpha of 128 cannot be held by BC1, whose alpha is on or off, so this case depends on
    // BC3's separate alpha block.
    Bytes const half_blue = fixtures::solid_rgba(4, 4, 0, 0, 255, 128);
    cases.push_back({ "dds bc3", fixtures::encode_dds_blocks(half_blue, 4, 4, squish::kDxt5, "DXT5"), {},
                      { "DDS", 4, 4, half_blue, 1 } });

    // ICO: the larger PNG entry wins over a smaller bitmap entry.
    Bytes const card16 = fixtures::pattern_rgba(16, 16);
    Bytes small_dib = fixtures::ico_dib_header(1, 1, 32, 0);
    // One pixel of four bytes, then its transparency mask row, padded to four bytes. The entry is
    // listed first below, so taking the first entry instead of the largest fails.
    fixtures::append(small_dib, { 0, 0, 0, 255, 0, 0, 0, 0 });
    cases.push_back({ "ico with png entry",
                      fixtures::encode_ico({ { 1, small_dib }, { 16, fixtures::encode_png(16, 16, PNG_FORMAT_RGBA, card16.data()) } }),
                      {}, { "ICO", 16, 16, card16 } });
    // 32-bit bitmap entry, rows bottom-up, alpha from the pixels.
    Bytes dib32 = fixtures::ico_dib_header(2, 2, 32, 0);
    // Pixels are stored as B, G, R, A with the bottom row first, so 1, 2, 3, 40 ends up as the
    // third expected pixel, 3, 2, 1, 40.
    fixtures::append(dib32, { 1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60, 10, 11, 12, 70 });
    // One bit per pixel, but rows are padded to four bytes, so two rows take eight.
    fixtures::append(dib32, { 0, 0, 0, 0, 0, 0, 0, 0 });   // mask rows
    cases.push_back({ "ico with 32-bit bitmap", fixtures::encode_ico({ { 2, dib32 } }), {},
                      { "ICO", 2, 2, { 9, 8, 7, 60, 12, 11, 10, 70, 3, 2, 1, 40, 6, 5, 4, 50 } } });
    // 8-bit palette entry whose mask makes the top-right pixel transparent.
    Bytes dib8 = fixtures::ico_dib_header(2, 2, 8, 2);
    // Palette entries are B, G, R and an unused byte.
    fixtures::append(dib8, { 0, 0, 255, 0, 255, 0, 0, 0 });            // palette: red, blue
    // Index rows are also padded to four bytes. The bottom row reads red, blue and the top row
    // blue, red.
    fixtures::append(dib8, { 0, 1, 0, 0, 1, 0, 0, 0 });                 // bottom row, top row
    // The highest bit belongs to the leftmost pixel, so the second bit of the top row hides the
    // pixel on the right. It is expected as 255, 0, 0, 0: red keeps its colour and only loses its
    // alpha.
    fixtures::append(dib8, { 0, 0, 0, 0, 0b0100'0000, 0, 0, 0 });       // mask: bottom row, top row
    cases.push_back({ "ico with palette bitmap and mask", fixtures::encode_ico({ { 2, dib8 } }), {},
                      { "ICO", 2, 2, { 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 255 } } });

    // 0x05 has bits 0 and 2 set. Set bits are black in XBM, giving black, white, black; the five
    // bits beyond the width of 3 are ignored.
    cases.push_back({ "xbm", fixtures::text_bytes("#define a_width 3\n#define a_height 1\nstatic char a_bits[] = { 0x05 };\n"),
                      "a.xbm", { "XBM", 3, 1, grey_to_rgba({ 0, 255, 0 }) } });
    // The first string gives width 2, height 1, two colours and one character per pixel. The dot
    // is None, expected as four zeros, and the hash is 0A 0B 0C, that is 10, 11, 12, opaque.
    cases.push_back({ "xpm", fixtures::text_bytes("/* XPM */\nstatic char *x[] = {\n\"2 1 2 1\",\n\". c None\",\n\"# c #0A0B0C\",\n\".#\"};\n"),
                      "x.xpm", { "XPM", 2, 1, { 0, 0, 0, 0, 10, 11, 12, 255 } } });
    return cases;
}

// Builds the full list anew on each call. A new group of cases has to be added to the loop here to
// reach both the pixel test and the thread test.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (auto part : { png_cases(), codec_cases(), tiff_cases(), gif_cases(), pnm_cases(), hand_built_cases() })
        cases.insert(cases.end(), part.begin(), part.end());
    return cases;
}

TEST(DecodeImageBytes, DecodesEveryFormatAndVariant) {
    std::vector<Case> const cases = all_cases();
    for (auto const& c : cases) {
        // The capture is ended right after the decode, before any assertion can leave the test.
        // googletest allows one capture of standard error at a time, so one left open would break
        // the next.
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(c.input, c.name_hint);
        std::string standard_error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(standard_error, "") << c.name;
        // Stops the whole test at the first input that fails to decode, since the checks below
        // read the record. The softer checks let the remaining cases run.
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->format_name, c.expected.format_name) << c.name;
        EXPECT_EQ(decoded->width, c.expected.width) << c.name;
        EXPECT_EQ(decoded->height, c.expected.height) << c.name;
        EXPECT_EQ(decoded->source_width, c.expected.width) << c.name;
        EXPECT_EQ(decoded->source_bytes, c.input.size()) << c.name;
        // A single picture carries no frame list, and that includes the GIF with one frame.
        EXPECT_FALSE(decoded->frames.has_value()) << c.name;
        expect_pixels(decoded->rgba, c.expected.rgba, c.expected.tolerance, c.name);
    }
}

// Checks the descriptive fields only, not the pixels. The cases named as keeping png's value show
// that the format field does not tell these types apart: JPEG XL, OpenEXR and XPM all expect Png
// there, and only the MIME type and extension differ. The farbfeld input is a header of zero width
// and height, which must decode. Its literal needs the sv suffix, as a plain C string would end at
// the first zero byte.
TEST(DecodeImageBytes, StoresTheFormatTexts) {
    struct Case {
        char const* name;
        Bytes input;
        std::optional<std::string> name_hint;
        std::string mime, extension;
        ImageFormat format;
    } const cases[] = {
        { "dds", fixtures::encode_dds_blocks(fixtures::solid_rgba(4, 4, 1, 2, 3), 4, 4, squish::kDxt1, "DXT1"), {},
          "image/vnd-ms.dds", "dds", ImageFormat::Dds },
        { "farbfeld", fixtures::text_bytes("farbfeld\0\0\0\0\0\0\0\0"sv), {}, "image/x-farbfeld", "ff", ImageFormat::Farbfeld },
        { "jpeg", fixtures::encode_jpeg(fixtures::solid_rgba(8, 8, 1, 2, 3), 8, 8, TJSAMP_444), {}, "image/jpeg", "jpg",
          ImageFormat::Jpeg },
        { "tga", fixtures::encode_tga(fixtures::solid_rgba(1, 1, 1, 2, 3), 1, 1), "a.tga", "image/x-tga", "tga", ImageFormat::Tga },
        { "ico", fixtures::encode_ico({ { 1, fixtures::encode_png(1, 1, PNG_FORMAT_GRAY, "\x10") } }), {},
          "image/vnd.microsoft.icon", "ico", ImageFormat::Ico },
        { "jpeg xl keeps png's value", fixtures::encode_jxl_lossless(fixtures::solid_rgba(1, 1, 1, 2, 3), 1, 1), "a.jxl",
          "image/jxl", "jxl", ImageFormat::Png },
        { "openexr keeps png's value", fixtures::encode_exr(1, 1, { "R", "G", "B" }, { 0, 0, 0 }), {}, "image/exr", "exr",
          ImageFormat::Png },
        { "xpm keeps png's value", fixtures::text_bytes("\"1 1 1 1\" \"a c None\" \"a\""), "a.xpm", "image/x-xpixmap", "xpm",
          ImageFormat::Png },
    };
    for (auto const& c : cases) {
        auto decoded = decode_image_bytes(c.input, c.name_hint);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->mime_type, c.mime) << c.name;
        EXPECT_EQ(decoded->extension, c.extension) << c.name;
        EXPECT_EQ(decoded->format, c.format) << c.name;
    }
}

// Decoders keep no shared state: the same inputs decoded on several threads
// at once give the single-threaded results.
TEST(DecodeImageBytes, DecodesOnSeveralThreadsAtOnce) {
    std::vector<Case> const cases = all_cases();
    std::vector<support::PixelBytes> expected;
    // The single-threaded results, kept in the order of the cases so that an index pairs the two
    // lists.
    for (auto const& c : cases) expected.push_back(decode_image_bytes(c.input, c.name_hint).value().rgba);
    // The threads only count their mismatches; the assertion is made once, after they have ended.
    // The counter is atomic because all four may raise it at once.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Five rounds on four threads decode each case twenty times, which gives different
            // decoders many chances to overlap.
            for (int round = 0; round < 5; ++round)
                for (size_t i = 0; i < cases.size(); ++i) {
                    auto decoded = decode_image_bytes(cases[i].input, cases[i].name_hint);
                    // Compares exactly even for lossy formats, because the reference is the
                    // decoder's own earlier output and not the source picture. A failed decode
                    // counts as a mismatch too.
                    if (!decoded || decoded->rgba != expected[i]) ++mismatches;
                }
        });
    // The threads hold references to the locals of this test, so they must be joined before it
    // returns, and before the count is read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// An input that must fail, with the start of the text it must fail with. A prefix ending in a
// colon and a space also demands that a cause follows it.
struct BrokenCase {
    std::string name;
    Bytes input;
    std::optional<std::string> name_hint;
    std::string error_prefix;
};

// Keeps the first bytes only. The minimum matters: resizing to more than the input holds would add
// zeros instead of leaving it as it is.
Bytes cut(Bytes bytes, size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// Flips bits in the bytes from the given offset to the end, leaving the length and what precedes
// it intact. XOR with a nonzero value changes each byte it touches, whatever it held. An offset
// past the end changes nothing.
Bytes damaged(Bytes bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    return bytes;
}

// A codestream whose header libjxl refuses with a printed reason; the reason
// must come back as the error text instead of reaching standard error.
Bytes const JXL_BAD_INTENSITY = {
    0xff, 0x0a, 0x9b, 0xed, 0x4e, 0x41, 0x41, 0xc2, 0x09, 0xaa, 0x13, 0x05, 0xf8, 0x4b, 0x7f, 0x00,
    0xf5, 0x23, 0x38, 0x10, 0x1c, 0x08, 0x9e, 0x2b, 0xa5, 0x94, 0x77, 0x4a, 0x29, 0xe5, 0x9d, 0x52,
    0x4a, 0x29, 0x23, 0x47, 0xa5, 0x94, 0x77, 0x4a, 0x29, 0xe5, 0x9d, 0x52, 0x4a, 0x29, 0x23, 0x47,
    0x8e, 0x1c, 0x79, 0x1f, 0xb8, 0x0f, 0xfc, 0xfe, 0x7b, 0xf6, 0xec, 0xd9, 0x03, 0x00,
};

TEST(DecodeImageBytes, BrokenInputsEndInTheirFormatsErrorText) {
    Bytes const card = fixtures::pattern_rgba(5, 3);
    // Losing 20 bytes takes the closing 12-byte IEND chunk and the last 8 bytes of the chunk
    // before it. Damage from byte 40 on starts after the signature and the IHDR chunk, which end
    // at byte 33, so the input is still recognised as PNG.
    Bytes const png = fixtures::encode_png(5, 3, PNG_FORMAT_RGBA, card.data());
    Bytes const webp = fixtures::encode_webp_lossless(card, 5, 3);
    fixtures::GifFrame frame;
    frame.width = 1, frame.height = 1, frame.indices = { 0 };
    // Cut at two places for two texts: 8 bytes end inside the screen description and fail the
    // opening, while losing the last 4 bytes fails only when the frames are read.
    Bytes const gif = fixtures::encode_gif(1, 1, { { 1, 2, 3 } }, { frame });
    // A complete file that still must be refused, as its one channel is Y and no red, green or
    // blue is present.
    Bytes const exr = fixtures::encode_exr(1, 1, { "Y" }, { 0.5f });
    Bytes const jxl = fixtures::encode_jxl_lossless(card, 5, 3);
    Bytes const tiff = fixtures::encode_tiff(5, 3, 3, 8, PHOTOMETRIC_RGB, fixtures::rgb_of(card));
    // The box declares 0x1C, or 28, bytes but only 16 are there. The brand is enough to send the
    // input to the AVIF error.
    Bytes avif = { 0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0 };

    BrokenCase const cases[] = {
        { "png cut in its data", cut(png, png.size() - 20), {}, "failed to decode PNG: " },
        { "png with damaged data", damaged(png, 40), {}, "failed to decode PNG: " },
        { "jpeg header only", { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16 }, {}, "failed to decode JPEG: " },
        { "gif without frames", { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B }, {}, "GIF did not contain any frames" },
        { "gif cut in its screen", cut(gif, 8), {}, "failed to decode GIF: " },
        { "gif cut in a frame", cut(gif, gif.size() - 4), {}, "failed to read GIF frames: " },
        { "webp with damaged data", damaged(webp, 30), {}, "failed to decode WebP: " },
        { "webp header only", cut(webp, 12), {}, "failed to decode WebP: " },
        { "tiff cut", cut(tiff, 16), {}, "failed to decode TIFF: " },
        { "openexr with only Y", exr, {}, "failed to decode OpenEXR: " },
        { "openexr cut", cut(exr, 40), {}, "failed to decode OpenEXR: " },
        { "jpeg xl not a codestream", fixtures::text_bytes("not jxl"), "x.jxl", "failed to read JPEG XL header: " },
        { "jpeg xl cut", cut(jxl, jxl.size() / 2), "x.jxl", "failed to decode JPEG XL: " },
        { "jpeg xl with an invalid intensity target", JXL_BAD_INTENSITY, "x.jxl",
          "failed to read JPEG XL header: invalid intensity target" },
        { "qoi cut", cut(fixtures::encode_qoi(card, 5, 3), 10), {}, "failed to decode QOI: " },
        { "farbfeld by extension without its magic", fixtures::text_bytes("farbfarl\0\0\0\x01\0\0\0\x01" "abcdefgh"sv), "x.ff",
          "failed to decode farbfeld: " },
        { "farbfeld short pixels", fixtures::text_bytes("farbfeld\0\0\0\x02\0\0\0\x02xx"sv), {}, "failed to decode farbfeld: " },
        { "bmp cut", cut(fixtures::encode_bmp(fixtures::rgb_of(card), 5, 3), 30), {}, "failed to decode BMP: " },
        { "tga by extension", fixtures::text_bytes("not a targa"), "x.tga", "failed to decode TGA: " },
        { "hdr without a size line", fixtures::text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\nsideways\n"), {}, "failed to decode HDR: " },
        { "dds unknown compression", fixtures::dds_header(4, 4, 0x4, 0x31495857, 0, 0, 0, 0, 0), {}, "failed to decode DDS: " },
        { "dds short blocks", fixtures::dds_header(8, 8, 0x4, 0x31545844, 0, 0, 0, 0, 0), {}, "failed to decode DDS: " },
        { "ico entry outside the file", fixtures::encode_ico({ { 4, {} } }), {}, "failed to decode ICO: " },
        { "pnm sample above maximum", fixtures::text_bytes("P2 1 1 10 11\n"), {}, "failed to decode PNM: " },
        { "pnm cut binary raster", fixtures::text_bytes("P6 2 2 255\nabc"), {}, "failed to decode PNM: " },
        { "avif signature", avif, {}, "failed to decode AVIF: " },
    };
    for (auto const& c : cases) {
        testing::internal::CaptureStderr();
        auto decoded = decode_image_bytes(c.input, c.name_hint);
        // Taken before the assertions so that a failing one cannot leave the capture open. The
        // text must be empty: a library's complaint belongs in the returned error, not on standard
        // error.
        std::string standard_error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(standard_error, "") << c.name;
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_TRUE(decoded.error().starts_with(c.error_prefix)) << c.name << ": " << decoded.error();
        // Two prefixes do not end this way, the GIF without frames and the invalid intensity
        // target. They already contain the cause, so nothing more is required after them.
        if (c.error_prefix.ends_with(": ")) {
            EXPECT_GT(decoded.error().size(), c.error_prefix.size()) << c.name << ": the cause is missing";
        }
    }
}

}  // namespace
