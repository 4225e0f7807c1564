// Writes a seed corpus for the decoder fuzzer: one small image of every
// format, each preceded by the hint byte the fuzzer reads first.
#define QOI_IMPLEMENTATION
#include <fstream>

#include "image_formats/encoders.h"

namespace {

// `hint` comes first because split_input uses the first byte, modulo 16, as an index into HINTS:
// 12 selects "x.gif". 0 gives neither name nor type, leaving only the content to go by. Reordering
// HINTS means changing the numbers passed here.
void write_seed(std::filesystem::path const& folder, std::string const& name, uint8_t hint, fixtures::Bytes const& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out.put(static_cast<char>(hint));
    out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    using namespace fixtures;
    Bytes const card = pattern_rgba(5, 3);
    write_seed(folder, "png", 0, encode_png(5, 3, PNG_FORMAT_RGBA, card.data()));
    // Two RGBA entries: opaque red and half-transparent green.
    uint8_t const palette[] = { 255, 0, 0, 255, 0, 255, 0, 128 };
    uint8_t const indices[] = { 0, 1, 1, 0 };
    write_seed(folder, "png-palette", 0, encode_png(2, 2, PNG_FORMAT_RGBA_COLORMAP, indices, palette, 2));
    // 16 × 16 is exactly one 4:2:0 block unit.
    write_seed(folder, "jpeg", 0, encode_jpeg(pattern_rgba(16, 16, false), 16, 16, TJSAMP_420, 80));
    GifFrame a, b;
    // This frame fills the 3 × 2 screen and uses index 2 as transparent; the next covers only the
    // right two columns.
    a.width = 3, a.height = 2, a.indices = { 0, 1, 2, 2, 1, 0 }, a.transparent_index = 2, a.disposal = DISPOSE_BACKGROUND;
    b.left = 1, b.width = 2, b.height = 2, b.indices = { 1, 1, 0, 0 }, b.interlaced = true, b.delay_centiseconds = 3;
    write_seed(folder, "gif", 12, encode_gif(3, 2, { { 255, 0, 0 }, { 0, 0, 255 }, { 9, 9, 9 } }, { a, b }));
    write_seed(folder, "webp", 13, encode_webp_lossless(card, 5, 3));
    write_seed(folder, "webp-lossy", 13, encode_webp_lossy(card, 5, 3));
    write_seed(folder, "webp-animated", 13, encode_animated_webp({ card, pattern_rgba(5, 3, false) }, 5, 3, { 40, 60 }));
    write_seed(folder, "tiff", 14, encode_tiff(5, 3, 4, 8, PHOTOMETRIC_RGB, card, EXTRASAMPLE_UNASSALPHA));
    // The second pixel, (2, 3, 4), goes beyond the 0 to 1 range.
    write_seed(folder, "exr", 15, encode_exr(2, 1, { "R", "G", "B", "A" }, { 0, 0.5f, 1, 1, 2, 3, 4, 0.5f }));
    write_seed(folder, "jxl", 3, encode_jxl_lossless(card, 5, 3));
    write_seed(folder, "qoi", 11, encode_qoi(card, 5, 3));
    write_seed(folder, "bmp", 0, encode_bmp(rgb_of(card), 5, 3));
    // Two pixels of 1, a literal run of 1, 2, 3 padded to an even length, end of line, a skip of
    // one pixel right, two pixels of 2, end of bitmap.
    write_seed(folder, "bmp-rle8", 0, encode_rle_bmp({ .width = 5, .height = 3, .data = { 2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 2, 2, 0, 1 } }));
    // The same opcodes with two pixels to a byte: 0x12 alternates 1 and 2, and the literal run of
    // three is packed as 0x12 0x30. The negative height stores rows top down.
    write_seed(folder, "bmp-rle4", 0, encode_rle_bmp({ .width = 5, .height = -3, .bits = 4, .compression = 2,
                                                       .data = { 2, 0x12, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1 } }));
    write_seed(folder, "tga", 4, encode_tga(card, 5, 3));
    write_seed(folder, "hdr", 10, encode_hdr({ 1, 0.5f, 0.25f, 0, 0, 0 }, 2, 1));
    write_seed(folder, "dds-bc1", 7, encode_dds_blocks(card, 5, 3, squish::kDxt1, "DXT1"));
    write_seed(folder, "dds-bc3", 7, encode_dds_blocks(card, 5, 3, squish::kDxt5, "DXT5"));
    // The masks put blue in the lowest byte, so 3, 2, 1, 4 reads as red 1, green 2, blue 3, alpha
    // 4.
    Bytes dds = dds_header(2, 1, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    append(dds, { 3, 2, 1, 4, 30, 20, 10, 40 });
    write_seed(folder, "dds-argb", 7, dds);
    Bytes dib = ico_dib_header(2, 2, 8, 2);
    // Two palette entries in blue, green, red order, two colour rows, then two mask rows, each row
    // padded to 4 bytes. Rows run bottom up, so 0x40 masks the top right pixel.
    append(dib, { 0, 0, 255, 0, 255, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0 });
    write_seed(folder, "ico", 6, encode_ico({ { 2, dib }, { 5, encode_png(5, 3, PNG_FORMAT_RGBA, card.data()) } }));
    Bytes ff = text_bytes("farbfeld");
    append_be32(ff, 1);
    append_be32(ff, 1);
    append(ff, { 1, 2, 3, 4, 5, 6, 7, 8 });
    write_seed(folder, "farbfeld", 8, ff);
    write_seed(folder, "pnm-p1", 9, text_bytes("P1\n# c\n2 2\n1 0\n01\n"));
    write_seed(folder, "pnm-p3", 9, text_bytes("P3\n2 1\n255\n255 0 0  0 0 255\n"));
    // Rows of 10 bits take 2 bytes each, the last 6 bits unused.
    write_seed(folder, "pnm-p4", 9, text_bytes("P4\n10 2\n\x80\x40\xFF\xC0"));
    write_seed(folder, "pnm-p5", 9, text_bytes("P5 2 1 65535\n\xFF\xFF\x80\x80"));
    write_seed(folder, "pnm-p7", 9, text_bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n<F"));
    write_seed(folder, "xbm", 1, text_bytes("#define a_width 10\n#define a_height 2\nstatic char a_bits[] = { 0x01, 0x02, 3u, 0 };\n"));
    write_seed(folder, "xpm", 2, text_bytes("/* XPM */\nstatic char *x[] = {\n\"2 2 2 1\",\n\". c None\",\n\"# c #0A0B0C\",\n\".#\",\n\"#.\"};\n"));
    // Bare strings without the C wrapper, with 3, 9 and 12 digit colours and a name containing
    // spaces.
    write_seed(folder, "xpm-x11-forms", 2, text_bytes("\"4 1 4 1\",\"a c #F80\",\"b c #FFF800000\",\"c c #FFFF80000000\",\"d c dark slate grey\",\"abcd\""));
    return 0;
}
