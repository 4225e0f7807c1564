// Images written by common tools (the fixtures folder's README says how each
// was made) decode to the same pixels as the same image in a plain form.
#include <gtest/gtest.h>

#include "encoders.h"
#include "image_formats/image_formats.h"

namespace {

std::filesystem::path const FIXTURES = QUORVEL_IMAGE_FIXTURES_DIR;

DecodedImage decode_fixture(std::string_view name) {
    auto const bytes = fixtures::read_file(FIXTURES / name);
    auto decoded = decode_image_bytes(bytes, std::string(name));
    EXPECT_TRUE(decoded) << name << ": " << decoded.error();
    return decoded ? std::move(*decoded) : DecodedImage {};
}

TEST(ToolWrittenImages, DecodeLikeTheirPlainForm) {
    struct Case {
        std::string_view file;
        std::string_view plain;   // the same picture uncompressed, or in the pixmap it was written from
        std::string_view format;
    } const cases[] = {
        { "rle8.bmp", "rle8-uncompressed.bmp", "BMP" },
        { "xpm-4bit.xpm", "xpm-4bit.ppm", "XPM" },       // "#RGB" and X11 names
        { "xpm-12bit.xpm", "xpm-12bit.ppm", "XPM" },     // "#RRRGGGBBB" and X11 names
    };
    for (auto const& c : cases) {
        DecodedImage const image = decode_fixture(c.file);
        DecodedImage const plain = decode_fixture(c.plain);
        EXPECT_EQ(image.format_name, c.format) << c.file;
        EXPECT_EQ(image.width, plain.width) << c.file;
        EXPECT_EQ(image.height, plain.height) << c.file;
        EXPECT_EQ(image.rgba, plain.rgba) << c.file;
        EXPECT_FALSE(image.rgba.empty()) << c.file;
    }
}

TEST(ToolWrittenImages, XpmWithSixteenBitColoursAndNames) {
    DecodedImage const image = decode_fixture("xpm-names.xpm");
    ASSERT_EQ(image.width, 10u);
    ASSERT_EQ(image.height, 2u);
    // One pixel of each column pair: red, white, #121234345656, DarkSlateGray, None.
    std::vector<std::array<uint8_t, 4>> const expected = {
        { 255, 0, 0, 255 }, { 255, 255, 255, 255 }, { 0x12, 0x34, 0x56, 255 }, { 47, 79, 79, 255 }, { 0, 0, 0, 0 },
    };
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            uint8_t const* p = image.rgba.data() + (size_t(y) * 10 + x) * 4;
            EXPECT_EQ((std::array<uint8_t, 4> { p[0], p[1], p[2], p[3] }), expected[x / 2]) << x << "," << y;
        }
}

}  // namespace
