// The X BitMap and X PixMap readers.
#include <gtest/gtest.h>

#include "image_formats/image_formats.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::string_view_literals;

// The span only borrows the text, which must outlive the call. Bytes pass through unchanged,
// including those that are not valid UTF-8. Some texts below hold no marker of their format, so
// the name's extension is needed to say which reader is meant.
Result<DecodedImage> decode_named(std::string_view text, char const* name) {
    return decode_image_bytes(std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size()), name);
}

// Written without spaces or separators around it, so that pixels can be strung together and
// compared with the literal strings in the tables.
std::string fmt_pixel(int r, int g, int b, int a) {
    return "(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a) + ")";
}

// Sides and data are text pasted in as they stand, so a case can pass forms that an integer
// parameter could not carry, such as "0x1G" or " +3uU ".
std::string xbm(std::string_view width, std::string_view height, std::string_view data) {
    return "#define img_width " + std::string(width) + "\n#define img_height " + std::string(height) +
           "\nstatic unsigned char img_bits[] = {" + std::string(data) + "};\n";
}

// Black pixels of an XBM result as "x" and white as ".", one line a row.
std::string picture(DecodedImage const& image) {
    std::string out;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t const* p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
            // An XBM has no transparency, so every pixel must be opaque. The check reports a
            // failure and lets the picture be finished.
            EXPECT_EQ(p[3], 255);
            // Only red is looked at, and any value other than 0 counts as white.
            out += p[0] == 0 ? 'x' : '.';
        }
        // Added even when a row has no pixels, so a picture of width 0 and height 3 reads as three
        // bare line ends and its height still shows.
        out += '\n';
    }
    return out;
}

// Each row starts on a new byte, so width 10 takes two bytes a row and two rows need four. In the
// first case 0x01 sets x = 0 and 0x02, the row's second byte, sets x = 8 + 1 = 9. Likewise 0x0A
// has bits 1 and 3 set, which gives ".x.x". Missing bytes are an error, while surplus ones are not
// even parsed into the picture.
TEST(XbmReader, DecodesBitsLeastSignificantFirst) {
    struct Case {
        char const* name;
        std::string text;
        std::string expected;   // the picture, or the error
    } const cases[] = {
        { "rows padded to bytes", xbm("10", "2", "0x01, 0x02, 0x03, 0x00"), "x........x\nxx........\n" },
        { "decimal, plus and unsigned suffixes", xbm("8", "1", " +3uU "), "xx......\n" },
        { "surplus bytes ignored", xbm("3", "1", "0x07, 0xFF, 0xFF"), "xxx\n" },
        { "capital hex prefix", xbm("4", "1", "0X0A"), ".x.x\n" },
        { "unicode white space separates", xbm("8", "2", "0x01\u00A00x80\u2003,"), "x.......\n.......x\n" },
        { "crlf lines", "#define a_width 2\r\n#define a_height 1\r\n{ 2 }", ".x\n" },
        { "later define after an unreadable one", "#define a_width big\n#define b_width 1\n#define a_height 1\n{1}", "x\n" },
        { "width zero", xbm("0", "3", ""), "\n\n\n" },
        { "only u", xbm("1", "1", "u"), "failed to parse XBM byte : cannot parse integer from empty string" },
        { "above a byte", xbm("1", "1", "0x100"), "failed to parse XBM byte 0x100: number too large to fit in target type" },
        { "wrong digit", xbm("1", "1", "0x1G"), "failed to parse XBM byte 0x1G: invalid digit found in string" },
        { "lone plus", xbm("1", "1", "+"), "failed to parse XBM byte +: invalid digit found in string" },
        { "too short", xbm("10", "2", "1, 2, 3"), "XBM bitmap data too short: expected at least 4 bytes, found 3" },
        { "no width", "#define a_height 1\n{1}", "failed to read XBM width" },
        { "width with a sign", "#define a_width -1\n#define a_height 1\n{1}", "failed to read XBM width" },
        { "width too large", "#define a_width 4294967296\n#define a_height 1\n{1}", "failed to read XBM width" },
        { "no height", "#define a_width 1\n{1}", "failed to read XBM height" },
        { "no closing brace", "#define a_width 1\n#define a_height 1\n{1", "failed to read XBM bitmap data" },
        { "no opening brace", "#define a_width 1\n#define a_height 1\n1}", "failed to read XBM bitmap data" },
        { "not utf-8", "#define a_width 1\n\xFF", "failed to read XBM: invalid UTF-8 sequence at byte 18" },
    };
    // Success and failure are folded into one string, so a case that decodes when it should fail
    // shows its picture in the message. Error texts must match to the letter.
    for (auto const& c : cases) {
        auto decoded = decode_named(c.text, "img.xbm");
        std::string result = decoded ? picture(*decoded) : decoded.error();
        EXPECT_EQ(result, c.expected) << c.name;
    }
    // No pixels is a valid answer here, and the sides are reported as written, without the raising
    // to 1 that a resize target gets.
    auto image = decode_named(xbm("0", "3", ""), "img.xbm");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 0u);
    EXPECT_EQ(image->height, 3u);
    EXPECT_EQ(image->format_name, "XBM");
    EXPECT_EQ(image->mime_type, "image/x-xbitmap");
    EXPECT_EQ(image->extension, "xbm");
    // The format field holds Png for an XBM source, so only the name, MIME type and extension tell
    // what the file was.
    EXPECT_EQ(image->format, ImageFormat::Png);
}

// A line counts when it has "#define" as one word, a name with the given ending and a decimal
// value that fits 32 bits. A plus sign and further words are accepted. A line that fails is passed
// over and the search goes on: 0x7 is not decimal, so the next line's 9 is returned.
TEST(XbmReader, ReadDefineTakesTheFirstLineThatFullyMatches) {
    struct Case {
        std::string_view text;
        std::optional<uint32_t> expected;
    } const cases[] = {
        { "#define x_width 7", 7 },
        { "  #define\tx_width   +7  ", 7 },
        { "#define x_width 7 extra words", 7 },
        { "#define x_height 7", std::nullopt },
        { "#define x_width", std::nullopt },
        { "#defin x_width 7", std::nullopt },
        { "# define x_width 7", std::nullopt },
        { "#define x_width 0x7\n#define y_width 9", 9 },
        { "#define x_width 4294967295", 4294967295u },
    };
    for (auto const& c : cases) EXPECT_EQ(read_xbm_define(c.text, "_width"), c.expected) << c.text;
}

// The strings follow the order the reader expects: a header of width, height, colour count and
// characters per pixel, then one string per colour, then one per row. Nothing is escaped, so cases
// with a quote inside a key or an unclosed string write out their whole text instead.
std::string xpm(std::initializer_list<std::string_view> strings) {
    std::string out = "/* XPM */\nstatic char * img[] = {\n";
    for (auto s : strings) out += "\"" + std::string(s) + "\",\n";
    return out + "};\n";
}

// Rows are not separated, so the string shows the order and number of pixels but not the shape: 2
// × 2 and 4 × 1 could read the same. An image without pixels gives an empty string.
std::string pixels_of(DecodedImage const& image) {
    std::string out;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        out += fmt_pixel(image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]);
    return out;
}

// Characters per pixel counts bytes, and spaces belong to the key. With two a pixel, "aab " splits
// into "aa" and "b ", which is red and then transparent. A row of three such pixels needs 6 bytes,
// so "ababa" with 5 is too short. A two-byte letter under a count of 1 would be cut in half and is
// refused.
TEST(XpmReader, DecodesColourTableAndRows) {
    struct Case {
        char const* name;
        std::string text;
        // For the huge headers the expected error is about the strings: 100000 × 100000 pixels
        // would take 40 GB, yet the answer has to be that rows are missing. Sizes must therefore
        // be held against the rows present before memory is set aside for them.
        std::string expected;   // pixels as "(r,g,b,a)" each, or the error
    } const cases[] = {
        { "two characters a pixel", xpm({ "2 2 2 2", "aa c #FF0000", "b  c None", "aab ", "b aa" }),
          "(255,0,0,255)(0,0,0,0)(0,0,0,0)(255,0,0,255)" },
        { "other contexts skipped", xpm({ "1 1 1 1", "x m black c #FF0000", "x" }), "(255,0,0,255)" },
        { "symbolic then none", xpm({ "1 1 1 1", "x s None c None", "x" }), "(0,0,0,0)" },
        { "repeated key takes the later colour", xpm({ "1 1 2 1", "x c #010203", "x c #040506", "x" }), "(4,5,6,255)" },
        { "longer row and extra strings", xpm({ "1 1 1 1 0 0 XPMEXT", "x c #0A0B0C", "xyz", "ignored" }), "(10,11,12,255)" },
        { "escaped quote in a key", "\"1 1 1 1\" \"\\\" c #000001\" \"\\\"\"", "(0,0,1,255)" },
        { "unterminated last string", "\"1 1 1 1\" \"x c #000002\" \"x", "(0,0,2,255)" },
        { "width zero", xpm({ "0 2 0 1", "", "" }), "" },
        { "no strings", "static char *x[] = {};", "failed to read XPM header" },
        { "missing height", xpm({ "1" }), "missing XPM height" },
        { "missing chars per pixel", xpm({ "1 1 1" }), "missing XPM chars-per-pixel" },
        { "invalid width", xpm({ "-1 1 1 1" }), "invalid XPM width: invalid digit found in string" },
        { "invalid colour count", xpm({ "1 1 99999999999 1" }), "invalid XPM color count: number too large to fit in target type" },
        { "zero chars per pixel", xpm({ "2 1 1 0" }), "XPM chars-per-pixel must be positive" },
        { "not enough rows", xpm({ "1 2 1 1", "x c None", "x" }), "XPM did not contain enough color or pixel rows" },
        { "short key", xpm({ "1 1 1 2", "x", "xx" }), "XPM color key shorter than chars-per-pixel" },
        { "colour name", xpm({ "1 1 1 1", "x c white", "x" }), "(255,255,255,255)" },
        { "colour name with spaces", xpm({ "1 1 1 1", "x c dark slate grey", "x" }), "(47,79,79,255)" },
        { "short hex colour", xpm({ "1 1 1 1", "x c #FFF", "x" }), "(255,255,255,255)" },
        { "unknown colour name", xpm({ "1 1 1 1", "x c whitish", "x" }), "unsupported XPM color value whitish" },
        { "no c context", xpm({ "1 1 1 1", "x m black", "x" }), "unsupported XPM color definition m black" },
        { "bad green", xpm({ "1 1 1 1", "x c #00GG00", "x" }), "invalid XPM green channel: invalid digit found in string" },
        { "row one byte short", xpm({ "3 1 1 2", "ab c None", "ababa" }), "XPM pixel row shorter than expected" },
        { "unknown key", xpm({ "2 1 1 1", "a c None", "ab" }), "XPM pixel references unknown color key b" },
        { "first failing row decides", xpm({ "1 2 1 1", "a c None", "b", "" }), "XPM pixel references unknown color key b" },
        { "huge header with short rows", xpm({ "100000 100000 1 1", "a c None", "a" }), "XPM did not contain enough color or pixel rows" },
        { "huge width with one row", xpm({ "4000000000 1 1 1", "a c None", "a" }), "XPM pixel row shorter than expected" },
        { "key cut inside a character", xpm({ "1 1 1 1", "\xC3\xA9 c None", "\xC3\xA9" }), "XPM color key splits a character" },
        { "not utf-8", "\"1 1 1 1\" \xC3", "failed to read XPM: invalid UTF-8 sequence at byte 10" },
    };
    // Where a text has several faults, the expected message also fixes which is reported: an
    // unknown key in the first row comes before the short second row.
    for (auto const& c : cases) {
        auto decoded = decode_named(c.text, "img.xpm");
        std::string result = decoded ? pixels_of(*decoded) : decoded.error();
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

// The definition is what follows the key: pairs of a context and its value, of which only "c" is
// used. If no "c" with a value is found, the error quotes the whole definition; if the value
// cannot be understood, it quotes the value alone.
TEST(XpmReader, ParseColourCases) {
    struct Case {
        // Hexadecimal digits are split evenly over three channels, so 3, 6, 9 or 12 are accepted
        // and 0, 4 or 15 refused. Each channel is scaled by its own maximum and rounded: "8" gives
        // 8 × 255 / 15 = 136, and "800" gives 2048 × 255 / 4095 = 127.5, just above the half, so
        // 128. A plus sign passes as part of a number, which makes "+F" 15.
        std::string_view definition;
        // The literal with the two-byte letter is split before "0000" because a hexadecimal escape
        // takes in every hex digit after it. The letter and four zeros make six bytes, so the form
        // is accepted and it is the red channel, holding the letter, that fails.
        std::string expected;
    } const cases[] = {
        { "c #FF0000", "(255,0,0,255)" },
        { "m black c #ff8000", "(255,128,0,255)" },
        { "c NONE", "(0,0,0,0)" },
        { "c", "unsupported XPM color definition c" },
        { "g4 white", "unsupported XPM color definition g4 white" },
        { "c #GG0000", "invalid XPM red channel: invalid digit found in string" },
        { "c #0000+F", "(0,0,15,255)" },
        { "c #00000G", "invalid XPM blue channel: invalid digit found in string" },
        { "c #\xC3\xA9" "0000", "invalid XPM red channel: invalid digit found in string" },
        // Every X11 hexadecimal form, each channel scaled from its own range.
        { "c #F80", "(255,136,0,255)" },
        { "c #1a2B3c", "(26,43,60,255)" },
        { "c #FFF800000", "(255,128,0,255)" },
        { "c #FFFF80000000", "(255,128,0,255)" },
        { "c #121234345656", "(18,52,86,255)" },
        { "c #", "unsupported XPM color value #" },
        { "c #FFFF", "unsupported XPM color value #FFFF" },
        { "c #FFFFFFFFFFFFFFF", "unsupported XPM color value #FFFFFFFFFFFFFFF" },
        { "c #FGF", "invalid XPM green channel: invalid digit found in string" },
        { "c #FFF00000000G", "invalid XPM blue channel: invalid digit found in string" },
        // X11 names: any case, spaces, either spelling of grey, up to the next context.
        { "c Blue", "(0,0,255,255)" },
        { "c DarkSlateGray", "(47,79,79,255)" },
        { "c dark slate gray m black", "(47,79,79,255)" },
        { "s background c light goldenrod yellow", "(250,250,210,255)" },
        { "c LightGrey", "(211,211,211,255)" },
        { "c gray50", "(127,127,127,255)" },
        { "c grey100", "(255,255,255,255)" },
        { "c none m white", "(0,0,0,0)" },
        { "c no such colour", "unsupported XPM color value no such colour" },
        { "m white c", "unsupported XPM color definition m white c" },
    };
    for (auto const& c : cases) {
        // Called directly, without a file around it, so a failure here lies in the colour parsing
        // and not in the splitting of strings or keys.
        auto colour = parse_xpm_color(c.definition);
        std::string result = colour ? fmt_pixel((*colour)[0], (*colour)[1], (*colour)[2], (*colour)[3]) : colour.error();
        EXPECT_EQ(result, c.expected) << c.definition;
    }
}

}  // namespace
