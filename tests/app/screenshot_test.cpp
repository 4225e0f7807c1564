/*
 * Checks the two steps that turn captured pixels into a file: undoing the alpha premultiplication,
 * and writing the PNG. Written files are decoded again with libpng and compared byte for byte, and
 * failed writes are checked for their message and for leaving nothing behind.
 */
#include "app/screenshot.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

namespace {

using test_support::TempDir;

// Each colour becomes colour * 255 / alpha, rounded half up and capped at 255. So 64 at alpha 128
// gives 127.5 and becomes 128, while 200 at alpha 100 gives 510 and becomes 255. Alpha 0 would
// divide by zero, so those bytes pass through.
TEST(Unpremultiply, RestoresStraightColour) {
    struct Case {
        char const* name;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    } const cases[] = {
        { "transparent keeps its bytes", { 10, 20, 30, 0 }, { 10, 20, 30, 0 } },
        { "opaque keeps its bytes", { 10, 20, 30, 255 }, { 10, 20, 30, 255 } },
        { "half alpha", { 64, 32, 0, 128 }, { 128, 64, 0, 128 } },
        { "clamped", { 200, 0, 0, 100 }, { 255, 0, 0, 100 } },
        { "rounds half up", { 1, 2, 3, 2 }, { 128, 255, 255, 2 } },
        { "several pixels", { 64, 32, 0, 128, 1, 1, 1, 255 }, { 128, 64, 0, 128, 1, 1, 1, 255 } },
        { "empty", {}, {} },
    };
    for (auto const& c : cases) EXPECT_EQ(screenshot::unpremultiply_rgba(c.in), c.out) << c.name;
}

// Reads a PNG back through libpng's simplified interface as RGBA.
struct Decoded {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgba;
};
// A failed read returns an empty result with width 0, which the size checks of the caller then
// report.
Decoded read_png(std::filesystem::path const& path) {
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    Decoded decoded;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return decoded;
    // Must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format; 3 by 2
    // pixels in RGBA need 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return {};
    decoded.width = image.width;
    decoded.height = image.height;
    return decoded;
}

TEST(SavePng, WritesRgbaIntoNewFolders) {
    TempDir dir;
    // Colours under zero and very low alpha are included because save_png must store them
    // unchanged, with no premultiplying on the way.
    std::vector<std::uint8_t> pixels { 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    auto target = dir.path() / "a" / "b" / "shot.jpg";  // the extension does not change the format
    auto saved = screenshot::save_png(target, 3, 2, pixels);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "Saved screenshot to " + target.string());
    std::ifstream file(target, std::ios::binary);
    char signature[8] {};
    file.read(signature, 8);
    // The first signature byte is not a letter, so the comparison starts at the second.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    Decoded decoded = read_png(target);
    EXPECT_EQ(decoded.width, 3u);
    EXPECT_EQ(decoded.height, 2u);
    EXPECT_EQ(decoded.rgba, pixels);
}

TEST(SavePng, ReportsFailuresAndLeavesNoFile) {
    TempDir dir;
    std::vector<std::uint8_t> pixel { 1, 2, 3, 4 };
    auto blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";

    // A regular file stands where the parent folder should be, so creating the folder fails before
    // any PNG is written.
    auto under_file = screenshot::save_png(blocker / "shot.png", 1, 1, pixel);
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().starts_with("failed to create " + blocker.string() + ": ")) << under_file.error();

    auto empty = screenshot::save_png("", 1, 1, pixel);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "failed to write screenshot to : No such file or directory");

    auto onto_folder = screenshot::save_png(dir.path(), 1, 1, pixel);
    ASSERT_FALSE(onto_folder);
    EXPECT_TRUE(onto_folder.error().starts_with("failed to write screenshot to " + dir.path().string() + ": "));

    // 2 by 2 pixels need 16 bytes and only 4 are given; this has to be refused without reading
    // past the buffer.
    auto short_pixels = screenshot::save_png(dir.path() / "short.png", 2, 2, pixel);
    ASSERT_FALSE(short_pixels);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "short.png"));
}

TEST(SavePng, FullDiskLeavesNoPartialFile) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Uniform pixels compress to very little, so a writer that buffers its output meets the error
    // only on flush or close, and must check there too.
    std::vector<std::uint8_t> pixels(64 * 64 * 4, 7);
    auto saved = screenshot::write_png("/dev/full", 64, 64, pixels);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("failed to write screenshot to /dev/full: ")) << saved.error();
    // Clearing up after the failed write must not delete the device itself.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

}  // namespace
