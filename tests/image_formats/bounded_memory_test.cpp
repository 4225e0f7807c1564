// Hostile inputs are refused, or decoded, within the decode limit plus a
// small margin of memory. Each decode runs in a child process whose address
// space may grow by no more than that, so a decoder that allocates from a
// header before checking it, or keeps a table beside the limit, fails there
// instead of taking gigabytes from the machine.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "image_formats/image_formats.h"
#include "test_support/memory_ceiling.h"
#include "test_support/sparse_file.h"

namespace {

using fixtures::Bytes;

// What a decode may take beyond its pixels: libraries' own tables and
// buffers, the reading buffer and the alignment of large mappings.
constexpr uint64_t MARGIN_BYTES = uint64_t(64) << 20;

std::string outcome(Result<DecodedImage> const& decoded) {
    if (!decoded) return decoded.error();
    return fmt::format("decoded {}x{} {}", decoded->width, decoded->height, decoded->format_name);
}

// The outcome of `decode` within the decode limit plus the margin.
std::string bounded(std::function<Result<DecodedImage>()> const& decode) {
    auto answer = test_support::run_within_memory(MAX_DECODED_PIXEL_BYTES + MARGIN_BYTES,
                                                  [&] { return outcome(decode()); });
    return answer ? *answer : "the decode did not finish";
}

std::string const TOO_LARGE_FOR_THE_LIMIT = "needs more than the 536870912 bytes a decode may use";

Bytes hdr_header(char const* size_line) {
    return fixtures::text_bytes(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + size_line + "\n");
}

// Regressions: a 69-byte PNG declaring 2147483647 x 1 pixels had libpng
// allocate and clear 8 GB of row buffers before the size was checked; one
// declaring 1 x 134217728 had a gigabyte of row pointers built beside its
// pixels. A Radiance HDR header was decoded into floats four times the size
// of its pixels, its missing scanlines read as zeros (or, for a run count
// of zero, read without end).
TEST(BoundedDecodeMemory, HeadersAreCheckedBeforeAnythingTheirSizeIsAllocated) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    Bytes zero_runs = hdr_header("-Y 1 +X 8");
    fixtures::append(zero_runs, { 2, 2, 0, 8, 0, 0, 0, 0 });
    struct Case {
        char const* name;
        Bytes bytes;
        std::string expected;
    } const cases[] = {
        { "png wider than any picture within the limit", fixtures::png_header(2147483647, 1),
          "failed to decode PNG: Invalid IHDR data (Image width exceeds user limit in IHDR)" },
        { "png taller than any picture within the limit", fixtures::png_header(1, 2147483647),
          "failed to decode PNG: Invalid IHDR data (Image height exceeds user limit in IHDR)" },
        { "16-bit png whose row buffers pass the limit", fixtures::png_header(134217728, 1, 16),
          "failed to decode PNG: image of 134217728x1 pixels (1 frames) " + TOO_LARGE_FOR_THE_LIMIT },
        { "png within the limit, read until its data runs out", fixtures::png_header(1, 134'000'000),
          "failed to decode PNG: unexpected end of PNG data" },
        { "flat hdr within the limit, read until its data runs out", hdr_header("-Y 16777216 +X 7"),
          "failed to decode HDR: unexpected end of HDR data" },
        { "run-length hdr within the limit", hdr_header("-Y 11000 +X 11000"),
          "failed to decode HDR: unexpected end of HDR data" },
        { "hdr run counts of zero to the end", zero_runs, "failed to decode HDR: unexpected end of HDR data" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bounded([&] { return decode_image_bytes(c.bytes); }), c.expected) << c.name;
}

// Regressions: a small PNG followed by 4 GiB of padding was read whole into
// memory and accepted, and its copy stored; a small TIFF, GIF, TGA, HDR,
// OpenEXR, JPEG XL or WebP followed by 900 MiB of padding was read whole before it was decoded,
// as were a farbfeld file, a JPEG whose name does not say JPEG or that
// TurboJPEG refuses (CMYK, damaged) and a camera raw file, which is refused
// anyway.
TEST(BoundedDecodeMemory, LargeFilesAreReadAsTheyDecodeOrRefused) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    test_support::TempDir dir;
    Bytes const card = fixtures::pattern_rgba(100, 100);
    Bytes const png = fixtures::encode_png(100, 100, PNG_FORMAT_RGBA, card.data());
    Bytes const bmp = fixtures::encode_bmp(fixtures::rgb_of(card), 100, 100);
    uint64_t const within_cap = uint64_t(900) << 20;
    uint64_t const four_gib = uint64_t(4) << 30;
    auto sparse = [&](char const* name, Bytes const& start, uint64_t size) {
        return test_support::write_sparse_file(dir.path() / name, start, size);
    };
    auto too_large = [](uint64_t size) {
        return fmt::format("failed to open image: file is too large ({} bytes > 1073741824 byte limit)", size);
    };

    Bytes const grey(100 * 100, 90);
    std::vector<float> radiance(100 * 100 * 3, 0.5f);
    auto palette = fixtures::gif_palette();
    fixtures::GifFrame const still { fixtures::gif_indices(100, 100, 4), 0, 0, 100, 100, 0, DISPOSAL_UNSPECIFIED,
                                     NO_TRANSPARENT_COLOR, false };
    Bytes const gif = fixtures::encode_gif(100, 100, palette, { still });
    Bytes const exr =
        fixtures::encode_exr_layout({ 100, 100, 0, 0, Imf::ZIP_COMPRESSION, 0, fixtures::half_channels("", true) });

    struct Case {
        char const* name;
        std::filesystem::path path;
        std::string expected;
    } const cases[] = {
        { "png padded to 900 MiB decodes as it is read", sparse("padded.png", png, within_cap),
          "decoded 100x100 PNG" },
        { "tiff padded to 900 MiB decodes as it is read",
          sparse("padded.tif", fixtures::encode_tiff(100, 100, 1, 8, PHOTOMETRIC_MINISBLACK, grey), within_cap),
          "decoded 100x100 TIFF" },
        { "gif padded to 900 MiB decodes as it is read", sparse("padded.gif", gif, within_cap), "decoded 100x100 GIF" },
        { "tga padded to 900 MiB decodes as it is read",
          sparse("padded.tga", fixtures::encode_tga(card, 100, 100), within_cap), "decoded 100x100 TGA" },
        { "hdr padded to 900 MiB decodes as it is read",
          sparse("padded.hdr", fixtures::encode_hdr(radiance, 100, 100), within_cap), "decoded 100x100 HDR" },
        { "webp padded to 900 MiB is read as far as its header declares",
          sparse("padded.webp", fixtures::encode_webp_lossy(card, 100, 100), within_cap), "decoded 100x100 WebP" },
        { "animated webp padded to 900 MiB is read as far as its header declares",
          sparse("animated.webp", fixtures::encode_animated_webp({ card, card }, 100, 100, { 50, 50 }), within_cap),
          "decoded 100x100 WebP" },
        { "openexr padded to 900 MiB decodes as it is read", sparse("padded.exr", exr, within_cap),
          "decoded 100x100 OpenEXR" },
        { "jpeg xl padded to 900 MiB decodes as it is read",
          sparse("padded.jxl", fixtures::encode_jxl(card, 100, 100, 1.0f), within_cap), "decoded 100x100 JXL" },
        { "farbfeld padded to 900 MiB is read as far as its header declares",
          sparse("padded.ff", fixtures::encode_farbfeld(100, 100), within_cap), "decoded 100x100 farbfeld" },
        { "camera raw file padded to 900 MiB is refused unread", sparse("padded.dng", png, within_cap),
          "native fallback is not available on this platform" },
        { "cmyk jpeg, which TurboJPEG refuses, padded to 900 MiB decodes as it is read",
          sparse("cmyk.jpg",
                 fixtures::encode_jpeg_with_libjpeg(100, 100, card, { .input = JCS_CMYK, .luma_h = 1, .luma_v = 1 }),
                 within_cap),
          "decoded 100x100 JPEG" },
        { "jpeg without its name padded to 900 MiB decodes as it is read",
          sparse("padded.image", fixtures::encode_jpeg(card, 100, 100, TJSAMP_420), within_cap),
          "decoded 100x100 JPEG" },
        { "png padded to 4 GiB is refused unread", sparse("huge.png", png, four_gib), too_large(four_gib) },
        { "bmp just past the cap is refused unread", sparse("huge.bmp", bmp, MAX_IMAGE_FILE_BYTES + 1),
          too_large(MAX_IMAGE_FILE_BYTES + 1) },
        { "jpeg past the cap is refused unread",
          sparse("huge.jpg", fixtures::encode_jpeg(card, 100, 100, TJSAMP_444), four_gib), too_large(four_gib) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bounded([&] { return decode_image_file(c.path); }), c.expected) << c.name;
}

// A PNG decoded as its file is read gives the record the same bytes give
// from memory, whatever its layout.
TEST(BoundedDecodeMemory, PngFromItsFileMatchesThePngFromMemory) {
    test_support::TempDir dir;
    Bytes const card = fixtures::pattern_rgba(37, 23);
    std::vector<uint16_t> wide(37 * 23 * 4);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(i * 2654435761u >> 7);
    Bytes const grey = fixtures::rgb_of(card);
    struct Case {
        char const* name;
        Bytes png;
    } const cases[] = {
        { "rgba", fixtures::encode_png(37, 23, PNG_FORMAT_RGBA, card.data()) },
        { "16-bit rgba", fixtures::encode_png(37, 23, PNG_FORMAT_LINEAR_RGB_ALPHA, wide.data()) },
        { "grey", fixtures::encode_png(37, 23, PNG_FORMAT_GRAY, grey.data()) },
        { "interlaced", fixtures::encode_png_interlaced(37, 23, card) },
    };
    for (auto const& c : cases) {
        auto const path = dir.path() / (std::string(c.name) + ".png");
        test_support::write_sparse_file(path, c.png, c.png.size());
        auto const from_file = decode_image_file(path);
        auto const from_memory = decode_image_bytes(c.png);
        ASSERT_TRUE(from_file && from_memory) << c.name;
        EXPECT_EQ(from_file->width, from_memory->width) << c.name;
        EXPECT_EQ(from_file->height, from_memory->height) << c.name;
        EXPECT_TRUE(from_file->rgba == from_memory->rgba) << c.name;
        EXPECT_EQ(from_file->source_bytes, c.png.size()) << c.name;
        EXPECT_EQ(from_file->mime_type, "image/png") << c.name;
    }
}

// A JPEG of 16 x 16 pixels whose frame header is changed to declare `side`
// x `side`: libjpeg keeps every coefficient of a picture of several scans
// (two bytes a sample) while it decodes, beside its pixels.
Bytes jpeg_declaring(uint16_t side, bool progressive) {
    Bytes const card = fixtures::pattern_rgba(16, 16);
    return fixtures::with_jpeg_frame_size(
        fixtures::encode_jpeg_with_libjpeg(16, 16, fixtures::rgb_of(card),
                                           { .input = JCS_RGB, .luma_h = 1, .luma_v = 1, .progressive = progressive }),
        side, side);
}

// Regression: a progressive JPEG of 8000 x 8000 pixels (256 MB of pixels,
// 384 MB of coefficients) or 10000 x 10000 (600 MB of coefficients alone)
// was decoded by TurboJPEG, which cannot be held to a limit, until memory
// ran out; libjpeg then reported "Insufficient memory" or "Backing store not
// supported". A picture of one scan keeps no coefficients and still decodes.
TEST(BoundedDecodeMemory, ProgressiveJpegCoefficientsCountWithThePixels) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    test_support::TempDir dir;
    auto refused = [](uint32_t side) {
        return fmt::format("failed to decode JPEG: image of {0}x{0} pixels (1 frames) {1}", side,
                           TOO_LARGE_FOR_THE_LIMIT);
    };
    std::string const no_fallback = "; native fallback failed: native fallback is not available on this platform";
    struct Case {
        char const* name;
        Bytes jpeg;
        std::string expected;
    } const cases[] = {
        { "coefficients and pixels together past the limit", jpeg_declaring(8000, true), refused(8000) },
        { "coefficients alone past the limit", jpeg_declaring(10000, true), refused(10000) },
        { "one scan of the same size", jpeg_declaring(8000, false), "decoded 8000x8000 JPEG" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(bounded([&] { return decode_image_bytes(c.jpeg); }), c.expected) << c.name << " from memory";
        for (char const* name : { "named.jpg", "unnamed.bin" }) {
            auto const path = test_support::write_sparse_file(dir.path() / name, c.jpeg, c.jpeg.size());
            std::string const expected = c.expected.starts_with("decoded") ? c.expected : c.expected + no_fallback;
            EXPECT_EQ(bounded([&] { return decode_image_file(path); }), expected) << c.name << ", " << name;
        }
    }
}

// Regression: a GIF frame to be restored to the canvas before it (disposal
// "previous") had a copy of the whole canvas saved beside the frames and
// the canvas without it being counted: 32 such frames of 16 MiB took the
// decode limit and one canvas more.
TEST(BoundedDecodeMemory, GifCanvasSavedForRestoringCountsWithTheFrames) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    constexpr int SIDE = 2048;   // 16 MiB a canvas: 32 of them fill the limit
    fixtures::GifFrame const restored { std::vector<uint8_t>(size_t(SIDE) * SIDE, 1), 0, 0, SIDE, SIDE, 4,
                                        DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, false };
    Bytes const gif = fixtures::encode_gif(SIDE, SIDE, fixtures::gif_palette(), std::vector(32, restored));
    EXPECT_EQ(bounded([&] { return decode_image_bytes(gif); }),
              "failed to read GIF frames: image of 2048x2048 pixels (33 frames) " + TOO_LARGE_FOR_THE_LIMIT);
}

}  // namespace
