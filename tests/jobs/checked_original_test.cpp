// Stored originals and previews are read only as regular files: a named pipe
// put in a file's place, with no program writing to it, must never hold the
// worker that reads it (and the close that waits for that worker).
#include "import_test_support.h"
#include "semantic_search/semantic_search.h"

using namespace import_test;

namespace {

// What one kind of read of a stored file makes of it: the picture's size.
using SizeRead = std::function<Result<PixelSize>(support::FileToRead const&)>;

template <class Image>
Result<PixelSize> size_of(Result<Image> const& image) {
    if (!image) return fail(image.error());
    return PixelSize { image->width, image->height };
}

SizeRead const DECODE = [](support::FileToRead const& file) { return size_of(decode_image_file(file)); };
SizeRead const PREVIEW = [](support::FileToRead const& file) {
    auto decoded = decode_image_file_for_preview(file, 16);
    if (!decoded) return Result<PixelSize>(fail(decoded.error()));
    return Result<PixelSize>(PixelSize { decoded->source_width, decoded->source_height });
};

Bytes jpeg_bytes(uint32_t width, uint32_t height) {
    return fixtures::encode_jpeg(fixtures::pattern_rgba(width, height, false), width, height, TJSAMP_420);
}

Bytes webp_bytes(uint32_t width, uint32_t height) {
    return fixtures::encode_webp_lossless(fixtures::pattern_rgba(width, height, false), width, height);
}

// A pipe put in an original's place after it was checked, before it is
// read: each kind of read used to open the path again, and waited in that
// open for a writer. The read now goes through the descriptor that was
// checked, and gets the checked file's picture.
TEST(CheckedOriginal, IsReadThroughTheCheckedDescriptorWhenAPipeTakesItsPlace) {
    struct Case {
        char const* kind;
        char const* name;
        Bytes bytes;
        SizeRead read;
        PixelSize size;
    } const cases[] = {
        { "still preview, reduced JPEG", "photo.jpg", jpeg_bytes(64, 48), PREVIEW, { 64, 48 } },
        { "still preview, reduced WebP", "photo.webp", webp_bytes(40, 30), PREVIEW, { 40, 30 } },
        { "preview rebuild", "a.png", png_bytes(30, 20), PREVIEW, { 30, 20 } },
        { "animation", "spin.gif", animated_gif(3), DECODE, { 8, 6 } },
        { "crop, PNG", "a.png", png_bytes(30, 20), DECODE, { 30, 20 } },
        { "crop, JPEG", "photo.jpg", jpeg_bytes(64, 48), DECODE, { 64, 48 } },
        { "SVG document", "shape.svg", svg_bytes("7", "9"),
          [](support::FileToRead const& file) { return size_of(read_svg_file(file)); }, { 7, 9 } },
        { "search index", "a.png", png_bytes(30, 20),
          [](support::FileToRead const& file) { return size_of(model::read_image_rgb(file)); }, { 30, 20 } },
    };
    for (auto const& c : cases) {
        TempLibrary library;
        auto const stored = library.write("library/originals/" + std::string(c.name), c.bytes);
        auto const checked = library.storage.readable_original(stored);
        ASSERT_TRUE(checked) << c.kind << ": " << checked.error();
        ASSERT_NO_FATAL_FAILURE(make_writerless_pipe(stored)) << c.kind;
        auto const read = answer_without_waiting_on(stored, [&] { return c.read(*checked); });
        ASSERT_TRUE(read) << c.kind << ": the read waited for a writer";
        EXPECT_EQ(*read, Result<PixelSize>(c.size)) << c.kind;
    }
}

// A preview file is read by its path (the cache, a rebuild's starting file,
// search thumbnails): a pipe in its place is refused at the read's own open.
TEST(CheckedOriginal, APipeInAPreviewsPlaceIsRefusedAtTheReadsOwnOpen) {
    struct Case {
        char const* name;
        SizeRead read;
    } const cases[] = {
        { "asset-1-canvas-v3-downscale-working-300.jpg", DECODE },
        { "asset-1-canvas-v3-downscale-working-300.webp", DECODE },
        { "asset-1-canvas-v3-downscale-overview-256.jpg", PREVIEW },
        { "asset-1-canvas-v3-downscale-overview-256.webp", PREVIEW },
        { "legacy-preview.png", DECODE },
    };
    for (auto const& c : cases) {
        TempLibrary library;
        auto const preview = library.storage.thumbs_dir / c.name;
        ASSERT_NO_FATAL_FAILURE(make_writerless_pipe(preview)) << c.name;
        auto const read = answer_without_waiting_on(preview, [&] { return c.read(preview); });
        ASSERT_TRUE(read) << c.name << ": the read waited for a writer";
        EXPECT_EQ(*read, Result<PixelSize>(fail("failed to open image: not a regular file"))) << c.name;
    }
}

}  // namespace
