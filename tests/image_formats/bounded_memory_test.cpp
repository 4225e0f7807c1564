// Hostile inputs are refused, or decoded, within the decode limit plus a
// small margin of memory. Each decode runs in a child process whose address
// space may grow by no more than that, so a decoder that allocates from a
// header before checking it, or keeps a table beside the limit, fails there
// instead of taking gigabytes from the machine.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "encoders.h"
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

// Regression: a small PNG followed by 4 GiB of padding was read whole into
// memory and accepted, and its copy stored.
TEST(BoundedDecodeMemory, LargeFilesAreReadAsTheyDecodeOrRefused) {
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

    struct Case {
        char const* name;
        std::filesystem::path path;
        std::string expected;
    } const cases[] = {
        { "png padded to 900 MiB decodes as it is read", sparse("padded.png", png, within_cap),
          "decoded 100x100 PNG" },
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

}  // namespace
