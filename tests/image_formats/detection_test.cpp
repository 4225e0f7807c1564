// Format detection (hints before signatures, MIME before extension) and the
// file entry point with its fallback texts.
#include <fstream>
#include <gtest/gtest.h>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

using fixtures::Bytes;
using namespace std::string_view_literals;

// Compared as a prefix in most places, because decode_image_file appends the fallback's own
// message to it.
std::string const UNDETERMINED = "failed to determine image format: The image format could not be determined";

// Folds success and failure into one string, so a table can expect either with the same prefix
// check: "decoded PNG" for a result, the plain error text otherwise.
std::string outcome(Result<DecodedImage> const& decoded) {
    return decoded ? "decoded " + decoded->format_name : decoded.error();
}

TEST(FormatDetection, HintsSignaturesMimeAndExtensionsInOrder) {
    Bytes const card = fixtures::pattern_rgba(2, 2);
    Bytes const png = fixtures::encode_png(2, 2, PNG_FORMAT_RGBA, card.data());
    Bytes const jxl = fixtures::encode_jxl_lossless(card, 2, 2);
    Bytes const xbm = fixtures::text_bytes("#define i_width 1\n#define i_height 1\nstatic char i_bits[] = { 1 };");
    // Matches no signature, so only a hint can pick a decoder. That decoder then fails, and the
    // start of its error shows which one was picked.
    Bytes const garbage = fixtures::text_bytes("no signature here");

    // Read together, the rows fix the precedence: XBM, XPM and JPEG XL hints come first, so a PNG
    // named as XBM fails in the XBM reader; then the signature, then the MIME type, then the
    // extension. A path replaces the display name as source of the extension. MIME types are
    // matched without regard to case, surrounding spaces or parameters.
    struct Case {
        char const* name;
        // Refers to the buffers declared above, which outlive the table.
        Bytes const& bytes;
        // An empty {} in a row means that the hint is absent, which is different from a hint with
        // empty text.
        std::optional<std::string_view> display_name;
        std::optional<std::string_view> mime;
        std::optional<std::filesystem::path> path;
        std::string expected;   // "decoded <format>" or the start of the error
    } const cases[] = {
        { "png named as xbm goes to the xbm reader", png, "icon.XbM", {}, {}, "failed to read XBM: " },
        { "xbm by mime with parameters", xbm, {}, " Image/X-XBitmap ; x=1", {}, "decoded XBM" },
        { "xbm by short mime", xbm, {}, "image/xbm", {}, "decoded XBM" },
        { "xpm by mime", garbage, {}, "image/x-xpixmap", {}, "failed to read XPM header" },
        { "jpeg xl by capital extension", jxl, "card.JXL", {}, {}, "decoded JXL" },
        { "jpeg xl by mime", jxl, {}, "image/jxl", {}, "decoded JXL" },
        { "jpeg xl without hints is undetected", jxl, {}, {}, {}, UNDETERMINED },
        { "four-letter extension starting with jxl", jxl, "card.jxlx", {}, {}, UNDETERMINED },
        { "no hints and no name", garbage, {}, {}, {}, UNDETERMINED },
        { "unknown mime and extension", garbage, "a.txt", "text/plain", {}, UNDETERMINED },
        { "capital mime with parameter decides", garbage, {}, "IMAGE/PNG; charset=binary", {}, "failed to decode PNG: " },
        { "signature wins over mime", png, {}, "image/gif", {}, "decoded PNG" },
        { "signature wins over extension", png, "photo.jpg", {}, {}, "decoded PNG" },
        { "mime wins over extension", garbage, "photo.gif", "image/bmp", {}, "failed to decode BMP: " },
        { "mime never selects dds", garbage, {}, "image/vnd-ms.dds", {}, UNDETERMINED },
        { "extension in capitals", garbage, "photo.JPEG", {}, {}, "failed to decode JPEG: " },
        { "path wins over name", garbage, "photo.png", {}, std::filesystem::path("/tmp/photo.tga"), "failed to decode TGA: " },
        { "hidden file has no extension", garbage, ".png", {}, {}, UNDETERMINED },
        { "web address keeps its query in the extension", garbage, "https://example.com/a/b.webp?x=1", {}, {},
          UNDETERMINED },
        { "web address without query", garbage, "https://example.com/a/b.ff", {}, {}, "failed to decode farbfeld: " },
    };
    for (auto const& c : cases) {
        std::string result = outcome(decode_image_bytes(c.bytes, c.display_name, c.mime, c.path));
        // Compares the start only, so the detail a decoder or its library adds after the colon is
        // free to change.
        EXPECT_TRUE(result.starts_with(c.expected)) << c.name << ": " << result;
    }
}

// Each input is a bare signature with no picture behind it. The chosen decoder must therefore
// fail, and its name in the error proves the choice. The last two rows are near misses: a
// signature one byte short and an unlisted digit after P.
TEST(FormatDetection, EverySignatureSelectsItsDecoder) {
    struct Case {
        // The sv literals keep embedded zero bytes: as a C string, the big-endian TIFF mark would
        // end after "MM". The AVIF literal is split in two because the f of ftyp is a hex digit
        // and would be read as part of \x18.
        std::string_view leading;
        char const* expected;
    } const cases[] = {
        { "\x89PNG\r\n\x1a\n"sv, "failed to decode PNG: " },
        { "\xFF\xD8\xFF"sv, "failed to decode JPEG: " },
        { "GIF89a"sv, "failed to decode GIF: " },
        { "GIF87a"sv, "failed to decode GIF: " },
        { "RIFF\x10\0\0\0WEBP"sv, "failed to decode WebP: " },
        { "MM\0\x2A"sv, "failed to decode TIFF: " },
        { "II\x2A\0"sv, "failed to decode TIFF: " },
        { "DDS "sv, "failed to decode DDS: " },
        { "BM"sv, "failed to decode BMP: " },
        { "\0\0\1\0"sv, "failed to decode ICO: " },
        { "#?RADIANCE"sv, "failed to decode HDR: " },
        { "\0\0\0\x18" "ftypavif"sv, "failed to decode AVIF: " },
        { "\x76\x2F\x31\x01"sv, "failed to decode OpenEXR: " },
        { "qoif"sv, "failed to decode QOI: " },
        { "P1"sv, "failed to decode PNM: " },
        { "P4"sv, "failed to decode PNM: " },
        { "P7"sv, "failed to decode PNM: " },
        { "farbfeld"sv, "failed to decode farbfeld: " },
        { "GIF89"sv, "failed to determine image format" },   // shorter than the entry
        { "P8"sv, "failed to determine image format" },
    };
    for (auto const& c : cases) {
        Bytes bytes(c.leading.begin(), c.leading.end());
        // Image libraries may print their own warnings about such stubs; the decoder has to keep
        // them off standard error.
        testing::internal::CaptureStderr();
        std::string result = outcome(decode_image_bytes(bytes));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Reports the length, since many of these signatures are not printable.
        EXPECT_TRUE(result.starts_with(c.expected)) << fixtures::Bytes(bytes).size() << " bytes: " << result;
    }
}

// The extension is what follows the last dot of the final path component, so "a.tar.xbm" matches
// and "dir.xbm/a" does not. A leading dot marks a hidden file and not an extension, while a
// trailing slash is ignored.
TEST(FormatDetection, ExtensionIsComparesThreeLettersIgnoringCase) {
    struct Case {
        // Two rows have three bytes after the dot that are not plain letters, one of them invalid
        // UTF-8. They must simply compare unequal.
        std::string_view path;
        bool expected;
    } const cases[] = {
        { "a.xbm", true },         { "dir/A.XBM", true },          { "a.xbmx", false },  { "a.xb", false },
        { "xbm", false },          { ".xbm", false },              { "a.tar.xbm", true }, { "dir.xbm/a", false },
        { "a.x\xC3\xA9"sv, false }, { "a.\xFF\xFE\xFD"sv, false }, { "a.xbm/", true },
    };
    for (auto const& c : cases) EXPECT_EQ(extension_is(c.path, "xbm"), c.expected) << c.path;
}

// Several spellings lead to one format, such as jfif and jpeg. XBM is absent from this table
// although it can be decoded: its hints are looked at separately, before the signatures.
TEST(FormatDetection, FormatFromExtensionReadsTheOneTable) {
    struct Case {
        std::string_view path;
        // Holds nullopt both for a path without an extension and for an extension the table does
        // not list.
        std::optional<ImageFormat> expected;
    } const cases[] = {
        { "photo.JPG", ImageFormat::Jpeg },     { "scan.jfif", ImageFormat::Jpeg },   { "a.Jpeg", ImageFormat::Jpeg },
        { "dir/a.apng", ImageFormat::Png },     { "a.tar.tiff", ImageFormat::Tiff },  { "a.ff", ImageFormat::Farbfeld },
        { "a.pam", ImageFormat::Pnm },          { "a.xbm", std::nullopt },            { "a.svg", std::nullopt },
        { ".png", std::nullopt },               { "png", std::nullopt },              { "dir.png/a", std::nullopt },
        { "a.p\xC3\xA9ng"sv, std::nullopt },  { "", std::nullopt },
    };
    for (auto const& c : cases) EXPECT_EQ(format_from_extension(c.path), c.expected) << c.path;
}

// GoogleTest builds a new fixture object for every test, so each test gets its own TempDir member.
class DecodeImageFile : public testing::Test {
protected:
    // Returns the full path, so a file can be created right where its path is needed, even inside
    // a table row.
    std::filesystem::path write(std::string const& name, Bytes const& bytes) {
        auto path = dir_.path() / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the path is handed to a reader. Binary mode keeps newline bytes in image data from being
        // translated.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    test_support::TempDir dir_;
};

TEST_F(DecodeImageFile, ReadsDecodesAndAddsTheFallbackText) {
    Bytes const card = fixtures::pattern_rgba(3, 2);
    Bytes const png = fixtures::encode_png(3, 2, PNG_FORMAT_RGBA, card.data());
    Bytes broken = png;
    // The last 12 bytes of a PNG are its end chunk, so cutting 30 also damages the chunk before
    // it. The signature at the front survives, and the PNG decoder is still the one chosen.
    broken.resize(png.size() - 30);

    auto decoded = decode_image_file(write("card.png", png));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rgba, card);
    EXPECT_EQ(decoded->mime_type, "image/png");
    // Counts the bytes of the encoded file, not the 24 bytes of the 3 x 2 RGBA pixels.
    EXPECT_EQ(decoded->source_bytes, png.size());

    // Building the table also writes its files. A missing camera file reports the open error, so
    // opening comes before the extension check. The existing shot.CR2 holds a valid PNG and still
    // fails, so a camera extension goes straight to the fallback without trying the signature.
    struct Case {
        char const* name;
        std::filesystem::path path;
        std::string expected;   // the start of the error
        // Checked apart from the start, because the text of the decoder between the two may vary.
        std::string ending;
    } const cases[] = {
        { "missing file", dir_.path() / "absent.png", "failed to open image: No such file or directory", "directory" },
        { "missing camera file is read first", dir_.path() / "absent.CR2", "failed to open image: ", "directory" },
        { "camera raw extension", write("shot.CR2", png), "native fallback is not available on this platform",
          "platform" },
        { "damaged png", write("broken.png", broken), "failed to decode PNG: ",
          "; native fallback failed: native fallback is not available on this platform" },
        { "undetected", write("notes.txt", fixtures::text_bytes("hello")), UNDETERMINED,
          "; native fallback failed: native fallback is not available on this platform" },
    };
    for (auto const& c : cases) {
        auto result = decode_image_file(c.path);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.expected)) << c.name << ": " << result.error();
        EXPECT_TRUE(result.error().ends_with(c.ending)) << c.name << ": " << result.error();
    }
    // Relies on the files written while the table was built. Full equality shows that the camera
    // error stands alone, without the "native fallback failed" link that follows a decoder's own
    // error.
    EXPECT_EQ(decode_image_file(dir_.path() / "shot.CR2").error(), "native fallback is not available on this platform");
    // The path is its reporter's to name: the decoder does not put it in front.
    EXPECT_EQ(decode_image_file(dir_.path() / "notes.txt").error(),
              UNDETERMINED + "; native fallback failed: native fallback is not available on this platform");
}

}  // namespace
