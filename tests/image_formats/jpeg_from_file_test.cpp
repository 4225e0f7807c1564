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

struct JpegLayout {
    J_COLOR_SPACE input { JCS_RGB };    // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    int h_sampling { 2 }, v_sampling { 2 };
    bool progressive { false };
    int restart_rows { 0 };
    bool keep_rgb { false };   // stored as RGB rather than YCbCr
};

Bytes encode_with_libjpeg(JpegLayout const& layout, uint32_t width, uint32_t height, uint32_t seed) {
    Bytes const rgba = fixtures::photo_rgba(width, height, seed);
    int const components = layout.input == JCS_GRAYSCALE ? 1 : layout.input == JCS_CMYK ? 4 : 3;
    Bytes samples;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (components == 1) samples.push_back(rgba[i + 1]);
        else samples.insert(samples.end(), rgba.begin() + i, rgba.begin() + i + components);
    }
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = layout.input;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (layout.keep_rgb) jpeg_set_colorspace(&info, JCS_RGB);
    info.comp_info[0].h_samp_factor = layout.h_sampling;
    info.comp_info[0].v_samp_factor = layout.v_sampling;
    if (layout.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = layout.restart_rows;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < height) {
        JSAMPROW row = samples.data() + size_t(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

TEST(JpegFromFile, GivesWhatTheFileBytesGive) {
    Bytes const baseline = encode_with_libjpeg({}, 301, 203, 1);
    Bytes truncated(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3);
    Bytes no_end(baseline.begin(), baseline.end() - 2);
    Bytes trailing = baseline;
    trailing.insert(trailing.end(), { 'j', 'u', 'n', 'k' });
    Bytes damaged = baseline;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] ^= 0x5A;
    Bytes header_only(baseline.begin(), baseline.begin() + 300);
    struct Case {
        char const* name;
        Bytes file;
    } const cases[] = {
        { "4:2:0", baseline },
        { "4:4:4", encode_with_libjpeg({ .h_sampling = 1, .v_sampling = 1 }, 64, 48, 2) },
        { "4:2:2 odd size", encode_with_libjpeg({ .h_sampling = 2, .v_sampling = 1 }, 77, 31, 3) },
        { "4:4:0", encode_with_libjpeg({ .h_sampling = 1, .v_sampling = 2 }, 50, 41, 4) },
        { "4:1:1", encode_with_libjpeg({ .h_sampling = 4, .v_sampling = 1 }, 90, 20, 5) },
        { "grey", encode_with_libjpeg({ .input = JCS_GRAYSCALE, .h_sampling = 1, .v_sampling = 1 }, 33, 65, 6) },
        { "stored as rgb", encode_with_libjpeg({ .h_sampling = 1, .v_sampling = 1, .keep_rgb = true }, 40, 30, 7) },
        { "cmyk", encode_with_libjpeg({ .input = JCS_CMYK, .h_sampling = 1, .v_sampling = 1 }, 37, 29, 8) },
        { "progressive", encode_with_libjpeg({ .progressive = true }, 1200, 700, 9) },
        { "restart markers", encode_with_libjpeg({ .restart_rows = 1 }, 500, 300, 10) },
        { "larger than one read", encode_with_libjpeg({ .h_sampling = 1, .v_sampling = 1 }, 1500, 1100, 11) },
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
        auto const from_bytes = decode_image_bytes(c.file, path.string(), std::nullopt, path);
        auto const from_file = decode_image_file(path);
        ASSERT_EQ(bool(from_file), bool(from_bytes)) << c.name << ": " << (from_file ? from_bytes.error() : from_file.error());
        if (!from_bytes) {
            EXPECT_TRUE(from_file.error().starts_with(from_bytes.error())) << c.name << ": " << from_file.error();
            continue;
        }
        EXPECT_EQ(from_file->width, from_bytes->width) << c.name;
        EXPECT_EQ(from_file->height, from_bytes->height) << c.name;
        EXPECT_EQ(from_file->format_name, from_bytes->format_name) << c.name;
        EXPECT_EQ(from_file->source_bytes, c.file.size()) << c.name;
        EXPECT_TRUE(from_file->rgba == from_bytes->rgba) << c.name;
    }
}

}  // namespace
