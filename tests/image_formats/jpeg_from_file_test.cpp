// A JPEG file is decoded while it is read; whatever the file holds, the
// result is the one its bytes give when decoded in memory: the same pixels
// for every layout libjpeg writes, and for damaged or misnamed files the same
// error text, or the same pixels where the library fills what is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <jpeglib.h>

#include "image_formats/decode_fixtures.h"
#include "image_formats/image_formats.h"
#include "test_support/temp_dir.h"

namespace {

using fixtures::Bytes;

using fixtures::JpegLayout;

// A photo-like card in the components `layout` takes.
Bytes encode_with_libjpeg(JpegLayout const& layout, uint32_t width, uint32_t height, uint32_t seed) {
    Bytes const rgba = fixtures::photo_rgba(width, height, seed);
    // The default input falls through to 3 components; grey and CMYK are the exceptions.
    int const components = layout.input == JCS_GRAYSCALE ? 1 : layout.input == JCS_CMYK ? 4 : 3;
    Bytes samples;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // Grey takes the green byte of each pixel. Otherwise the first 3 or 4 bytes are copied as
        // they are, so for CMYK the alpha byte serves as black. The colours need not look right,
        // since the test compares two decodes with each other and not with this source.
        if (components == 1) samples.push_back(rgba[i + 1]);
        else samples.insert(samples.end(), rgba.begin() + i, rgba.begin() + i + components);
    }
    return fixtures::encode_jpeg_with_libjpeg(width, height, samples, layout);
}

TEST(JpegFromFile, GivesWhatTheFileBytesGive) {
    Bytes const baseline = encode_with_libjpeg({}, 301, 203, 1);
    // The product is taken before the division, so the cut lies at two thirds of the file, rounded
    // down.
    Bytes truncated(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3);
    // The end marker is two bytes long, so the scan data itself stays whole.
    Bytes no_end(baseline.begin(), baseline.end() - 2);
    Bytes trailing = baseline;
    trailing.insert(trailing.end(), { 'j', 'u', 'n', 'k' });
    Bytes damaged = baseline;
    // XOR with a nonzero value changes each of the 40 bytes, whatever it was, and keeps the file's
    // length. The run starts at the middle of the file, well past the headers.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] ^= 0x5A;
    Bytes header_only(baseline.begin(), baseline.begin() + 300);
    struct Case {
        char const* name;
        Bytes file;
    } const cases[] = {
        { "4:2:0", baseline },
        { "4:4:4", encode_with_libjpeg({ .luma_h = 1, .luma_v = 1 }, 64, 48, 2) },
        { "4:2:2 odd size", encode_with_libjpeg({ .luma_h = 2, .luma_v = 1 }, 77, 31, 3) },
        { "4:4:0", encode_with_libjpeg({ .luma_h = 1, .luma_v = 2 }, 50, 41, 4) },
        { "4:1:1", encode_with_libjpeg({ .luma_h = 4, .luma_v = 1 }, 90, 20, 5) },
        { "grey", encode_with_libjpeg({ .input = JCS_GRAYSCALE, .luma_h = 1, .luma_v = 1 }, 33, 65, 6) },
        { "stored as rgb", encode_with_libjpeg({ .luma_h = 1, .luma_v = 1, .keep_rgb = true }, 40, 30, 7) },
        { "cmyk", encode_with_libjpeg({ .input = JCS_CMYK, .luma_h = 1, .luma_v = 1 }, 37, 29, 8) },
        { "progressive", encode_with_libjpeg({ .progressive = true }, 1200, 700, 9) },
        { "restart markers", encode_with_libjpeg({ .restart_rows = 1 }, 500, 300, 10) },
        { "larger than one read", encode_with_libjpeg({ .luma_h = 1, .luma_v = 1 }, 1500, 1100, 11) },
        { "cut short", truncated },
        { "no end marker", no_end },
        { "bytes after the end", trailing },
        { "damaged scan data", damaged },
        { "header only", header_only },
        { "png named jpg", fixtures::encode_png(4, 3, PNG_FORMAT_RGBA, fixtures::photo_rgba(4, 3, 12).data()) },
        { "empty", {} },
    };
    test_support::TempDir dir;
    for (auto const& c : cases) {
        auto const path = dir.path() / (std::string(c.name) + ".jpg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(c.file.data()), c.file.size());
        // The in-memory decode is given the same path as name and location, so that a difference
        // between the two results comes from the reading and not from the name.
        auto const from_bytes = decode_image_bytes(c.file, path.string(), std::nullopt, path);
        auto const from_file = decode_image_file(path);
        // Both must succeed or both fail. The message is built only on a mismatch, when exactly
        // one side holds an error, and the condition picks that side.
        ASSERT_EQ(bool(from_file), bool(from_bytes)) << c.name << ": " << (from_file ? from_bytes.error() : from_file.error());
        if (!from_bytes) {
            // A prefix is enough: the text from the file may go on after the in-memory one. The
            // remaining checks need pixels, so a refused case stops here.
            EXPECT_TRUE(from_file.error().starts_with(from_bytes.error())) << c.name << ": " << from_file.error();
            continue;
        }
        EXPECT_EQ(from_file->width, from_bytes->width) << c.name;
        EXPECT_EQ(from_file->height, from_bytes->height) << c.name;
        EXPECT_EQ(from_file->format_name, from_bytes->format_name) << c.name;
        // The count covers the whole file and not just the JPEG stream: the case with bytes after
        // the end must report its four extra bytes.
        EXPECT_EQ(from_file->source_bytes, c.file.size()) << c.name;
        // Equality is exact, with no tolerance, even for the damaged and shortened files, so both
        // routes have to fill missing data alike.
        EXPECT_TRUE(from_file->rgba == from_bytes->rgba) << c.name;
    }
}

}  // namespace
