// Decoding for previews: large JPEG and WebP files are decoded reduced, and
// the preview made from them stays close to the one resized from the full
// decode. The two paths filter differently (DCT scaling, libwebp's area
// filter) before the same triangle filter, so grain and hard edges land a
// little differently while shading and colour stay. Tolerance on a
// photograph-like image (smooth shading, fine grain, one hard edge), per
// channel sample: mean difference at most 1, at most 0.2% of samples more
// than 4 off (those along the hard edge), none more than 24 off.
#include "image_formats/encoders.h"
#include "jobs/jobs.h"
#include "test_support/memory_ceiling.h"
#include "test_support/sparse_file.h"
#include "test_support/temp_library.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace fixtures;

Bytes photo_like(uint32_t width, uint32_t height, bool with_alpha = false) {
    Bytes rgba(size_t(width) * height * 4);
    std::mt19937 random(5);
    std::normal_distribution<float> grain(0.0f, 6.0f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            float const shade[3] = { 128 + 90 * std::sin(x / 170.0f) * std::cos(y / 210.0f),
                                     128 + 80 * std::sin((x + y) / 260.0f), 60 + 0.05f * float(x % 2000) };
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(shade[c] + grain(random), 0.0f, 255.0f));
            p[3] = with_alpha ? uint8_t(x * 255 / width) : 255;
        }
    return rgba;
}

std::filesystem::path write(std::filesystem::path const& path, Bytes const& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct Closeness {
    double mean { 0 };
    int largest { 0 };
    double share_beyond_4 { 0 };   // of all samples
};

Closeness closeness(std::span<uint8_t const> a, std::span<uint8_t const> b) {
    Closeness c;
    double total = 0;
    size_t beyond = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int const d = std::abs(int(a[i]) - int(b[i]));
        total += d;
        beyond += d > 4;
        c.largest = std::max(c.largest, d);
    }
    c.mean = a.empty() ? 0 : total / double(a.size());
    c.share_beyond_4 = a.empty() ? 0 : double(beyond) / double(a.size());
    return c;
}

TEST(PreviewDecode, LargeJpegAndWebPDecodeReducedAndStayCloseToTheFullPreview) {
    test_support::TempDir dir;
    constexpr uint32_t WIDTH = 2400, HEIGHT = 1600, SIDE = 600;
    Bytes const pixels = photo_like(WIDTH, HEIGHT);
    struct Case {
        char const* name;
        std::filesystem::path path;
        char const* format;
    } const cases[] = {
        { "JPEG", write(dir.path() / "photo.jpg", encode_jpeg(pixels, WIDTH, HEIGHT, TJSAMP_420, 90)), "JPEG" },
        { "WebP", write(dir.path() / "photo.webp", encode_webp_lossy(pixels, WIDTH, HEIGHT)), "WebP" },
    };
    for (auto const& c : cases) {
        auto full = decode_image_file(c.path);
        auto reduced = decode_image_file_for_preview(c.path, SIDE);
        ASSERT_TRUE(full && reduced) << c.name;
        EXPECT_EQ(reduced->format_name, c.format) << c.name;
        EXPECT_EQ(reduced->mime_type, full->mime_type) << c.name;
        EXPECT_EQ(reduced->source_bytes, full->source_bytes) << c.name;
        EXPECT_EQ(reduced->source_width, WIDTH) << c.name;
        EXPECT_EQ(reduced->source_height, HEIGHT) << c.name;
        EXPECT_LT(reduced->width, WIDTH) << c.name << ": not decoded reduced";

        auto from_full = resize_preview(full->width, full->height, full->rgba, SIDE);
        auto from_reduced = resize_preview(reduced->width, reduced->height, reduced->rgba, SIDE);
        ASSERT_TRUE(from_full && from_reduced) << c.name;
        ASSERT_EQ(from_reduced->width, from_full->width) << c.name;
        ASSERT_EQ(from_reduced->height, from_full->height) << c.name;
        Closeness const near = closeness(from_reduced->rgba, from_full->rgba);
        EXPECT_LE(near.mean, 1.0) << c.name;
        EXPECT_LE(near.share_beyond_4, 0.002) << c.name;
        EXPECT_LE(near.largest, 24) << c.name << " mean " << near.mean << " beyond " << near.share_beyond_4;
    }
}

TEST(PreviewDecode, WebPWithAlphaSmallOrBrokenDecodesAsTheFullDecoderDoes) {
    test_support::TempDir dir;
    struct Case {
        char const* name;
        std::filesystem::path path;
    } const cases[] = {
        { "transparency", write(dir.path() / "alpha.webp", encode_webp_lossless(photo_like(800, 600, true), 800, 600)) },
        { "less than twice the preview", write(dir.path() / "small.webp", encode_webp_lossy(photo_like(500, 300), 500, 300)) },
        { "broken", write(dir.path() / "broken.webp", [] {
              Bytes bytes = encode_webp_lossy(photo_like(800, 600), 800, 600);
              bytes.resize(bytes.size() / 3);
              return bytes;
          }()) },
    };
    for (auto const& c : cases) {
        auto full = decode_image_file(c.path);
        auto preview = decode_image_file_for_preview(c.path, 256);
        ASSERT_EQ(bool(full), bool(preview)) << c.name;
        if (!full) {
            EXPECT_EQ(preview.error(), full.error()) << c.name;
            continue;
        }
        EXPECT_EQ(preview->width, full->width) << c.name;
        EXPECT_EQ(preview->rgba, full->rgba) << c.name;
    }
}

// Regression: the preview of a JPEG or WebP file was decoded from the whole
// file read into memory, so a small picture followed by 900 MiB of padding
// took 900 MiB; a progressive JPEG's coefficients were not counted at all.
// Each preview here is made in a child process whose address space may grow
// by no more than the decode limit and a small margin.
TEST(PreviewDecode, LargeFilesArePreviewedWithinTheDecodeLimit) {
    QUORVEL_NEEDS_ADDRESS_SPACE_CEILING();
    test_support::TempDir dir;
    constexpr uint64_t MARGIN_BYTES = uint64_t(64) << 20;
    auto sparse = [&](char const* name, Bytes const& start) {
        return test_support::write_sparse_file(dir.path() / name, start, uint64_t(900) << 20);
    };
    Bytes const pixels = photo_like(1200, 800);
    Bytes const progressive = with_jpeg_frame_size(
        encode_jpeg_with_libjpeg(16, 16, rgb_of(photo_like(16, 16)),
                                 { .input = JCS_RGB, .luma_h = 1, .luma_v = 1, .progressive = true }),
        8000, 8000);
    struct Case {
        char const* name;
        std::filesystem::path path;
        std::string expected;
    } const cases[] = {
        { "padded jpeg", sparse("padded.jpg", encode_jpeg(pixels, 1200, 800, TJSAMP_420)), "300x200 of 1200x800 JPEG" },
        { "padded webp", sparse("padded.webp", encode_webp_lossy(pixels, 1200, 800)), "300x200 of 1200x800 WebP" },
        { "progressive jpeg whose coefficients pass the limit", write(dir.path() / "coefficients.jpg", progressive),
          "failed to decode JPEG: image of 8000x8000 pixels (1 frames) needs more than the 536870912 bytes a decode "
          "may use; native fallback failed: native fallback is not available on this platform" },
    };
    for (auto const& c : cases) {
        auto const answer = test_support::run_within_memory(MAX_DECODED_PIXEL_BYTES + MARGIN_BYTES, [&] {
            auto const preview = decode_image_file_for_preview(c.path, 300);
            if (!preview) return preview.error();
            return fmt::format("{}x{} of {}x{} {}", preview->width, preview->height, preview->source_width,
                               preview->source_height, preview->format_name);
        });
        EXPECT_EQ(answer.value_or("the preview did not finish"), c.expected) << c.name;
    }
}

}  // namespace
