// A file decoded without a copy of it in memory (read as the decoder goes,
// or only as far as its header declares) gives the record its whole bytes
// give: the same pixels, frames, size and byte count, or the same failure.
// Each fixture is also cut short at several lengths, so that a decoder's
// reading past the end of a file behaves as past the end of its bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "image_formats/image_formats.h"
#include "support/whole_file.h"
#include "test_support/sparse_file.h"

namespace {

using fixtures::Bytes;

std::string const NO_FALLBACK = "; native fallback failed: native fallback is not available on this platform";

// A true-colour TGA written by hand without run-length encoding (stb_image's
// writer always compresses), with an image id field of `id_bytes`.
Bytes plain_tga(uint32_t width, uint32_t height, size_t id_bytes, bool top_down) {
    Bytes out = { uint8_t(id_bytes), 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    fixtures::append_le16(out, width);
    fixtures::append_le16(out, height);
    fixtures::append(out, { 32, uint8_t(top_down ? 0x28 : 0x08) });
    for (size_t i = 0; i < id_bytes; ++i) out.push_back(uint8_t('a' + i % 26));
    Bytes const rgba = fixtures::photo_rgba(width, height, 3);
    for (size_t i = 0; i < rgba.size(); i += 4) fixtures::append(out, { rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3] });
    return out;
}

std::vector<float> hdr_samples(uint32_t width, uint32_t height) {
    std::vector<float> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float((i * 2654435761u) % 1000) / 250.0f;
    return rgb;
}

// Pixels no encoder can shrink much.
Bytes noise(uint32_t width, uint32_t height) {
    Bytes rgba(size_t(width) * height * 4);
    uint32_t state = 12345;
    for (auto& byte : rgba) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = uint8_t(state);
    }
    return rgba;
}

struct Fixture {
    std::string name;
    std::string extension;
    Bytes bytes;
};

std::vector<Fixture> fixtures_read_from_files() {
    Bytes const card = fixtures::photo_rgba(64, 48);
    Bytes const grey(size_t(64) * 48, 77);
    auto palette = fixtures::gif_palette();
    auto gif_frame = [](int left, int top, int width, int height, int seed, int disposal) {
        return fixtures::GifFrame { fixtures::gif_indices(width, height, seed), left, top, width, height, 5,
                                    disposal, NO_TRANSPARENT_COLOR, false };
    };
    Bytes const cmyk = [&] {
        Bytes inks(card.size());
        for (size_t i = 0; i < card.size(); ++i) inks[i] = uint8_t(card[i] ^ (i % 4 == 3 ? 0x40 : 0));
        return inks;
    }();
    Bytes jpeg_progressive = fixtures::encode_jpeg_with_libjpeg(
        64, 48, fixtures::rgb_of(card), { .input = JCS_RGB, .luma_h = 1, .luma_v = 1, .progressive = true });
    return {
        { "tiff rgba", "tif", fixtures::encode_tiff(64, 48, 4, 8, PHOTOMETRIC_RGB, card, EXTRASAMPLE_UNASSALPHA) },
        { "tiff grey named as something else", "png", fixtures::encode_tiff(64, 48, 1, 8, PHOTOMETRIC_MINISBLACK, grey) },
        { "gif still", "gif", fixtures::encode_gif(61, 47, palette, { gif_frame(0, 0, 61, 47, 6, DISPOSAL_UNSPECIFIED) }) },
        { "gif animation", "bin",
          fixtures::encode_gif(50, 40, palette,
                               { gif_frame(0, 0, 50, 40, 1, DISPOSE_BACKGROUND), gif_frame(5, 5, 20, 20, 2, DISPOSE_PREVIOUS),
                                 gif_frame(10, 8, 30, 20, 3, DISPOSE_DO_NOT) }) },
        { "tga run-length", "tga", fixtures::encode_tga(fixtures::photo_rgba(80, 60, 2), 80, 60) },
        { "tga plain bottom-up with an id", "tga", plain_tga(70, 50, 200, false) },
        { "tga plain top-down", "TGA", plain_tga(70, 50, 0, true) },
        { "hdr run-length", "hdr", fixtures::encode_hdr(hdr_samples(64, 40), 64, 40) },
        { "hdr flat, by its signature", "bin", fixtures::encode_hdr(hdr_samples(7, 300), 7, 300) },
        { "webp lossy", "webp", fixtures::encode_webp_lossy(card, 64, 48) },
        { "webp lossless", "bin", fixtures::encode_webp_lossless(card, 64, 48) },
        { "webp animation", "webp",
          fixtures::encode_animated_webp({ card, fixtures::photo_rgba(64, 48, 9) }, 64, 48, { 70, 120 }) },
        { "png", "png", fixtures::encode_png(64, 48, PNG_FORMAT_RGBA, card.data()) },
        { "farbfeld", "ff", fixtures::encode_farbfeld(30, 20) },
        { "openexr scan lines", "exr",
          fixtures::encode_exr_layout({ 61, 37, 0, 0, Imf::ZIP_COMPRESSION, 0, fixtures::half_channels("", true) }) },
        { "openexr tiles, by its signature", "bin",
          fixtures::encode_exr_layout({ 90, 70, 0, 0, Imf::PIZ_COMPRESSION, 32, fixtures::half_channels("", false) }) },
        { "progressive jpeg by its signature", "img", jpeg_progressive },
        { "jpeg", "jpg", fixtures::encode_jpeg(card, 64, 48, TJSAMP_420) },
        { "jpeg xl", "jxl", fixtures::encode_jxl(card, 64, 48, 1.0f) },
        // More than one piece of the file the decoder is given at a time.
        { "jpeg xl of several pieces", "JXL", fixtures::encode_jxl_lossless(noise(700, 450), 700, 450) },
        { "jpeg named as jpeg xl", "jxl", fixtures::encode_jpeg(card, 64, 48, TJSAMP_444) },
        { "cmyk jpeg", "jpg", fixtures::encode_jpeg_with_libjpeg(64, 48, cmyk, { .input = JCS_CMYK }) },
        { "cmyk jpeg by its signature", "bin",
          fixtures::encode_jpeg_with_libjpeg(64, 48, cmyk, { .input = JCS_CMYK, .progressive = true }) },
    };
}

// The lengths a fixture is also cut to: within and just past its header,
// within its data, and one byte short.
std::vector<size_t> cut_lengths(size_t size) {
    std::vector<size_t> lengths = { 0, 6, 11, 17, 19, 40, 200, size / 3, size / 2, size - 100, size - 1 };
    std::erase_if(lengths, [&](size_t length) { return length >= size; });
    return lengths;
}

void expect_same_record(Result<DecodedImage> const& from_file, Result<DecodedImage> const& from_bytes,
                        std::string const& name) {
    ASSERT_EQ(bool(from_file), bool(from_bytes)) << name << ": " << (from_file ? from_bytes.error() : from_file.error());
    if (!from_bytes) {
        EXPECT_EQ(from_file.error(), from_bytes.error() + NO_FALLBACK) << name;
        return;
    }
    EXPECT_EQ(from_file->format_name, from_bytes->format_name) << name;
    EXPECT_EQ(from_file->width, from_bytes->width) << name;
    EXPECT_EQ(from_file->height, from_bytes->height) << name;
    EXPECT_EQ(from_file->source_bytes, from_bytes->source_bytes) << name;
    EXPECT_TRUE(from_file->rgba == from_bytes->rgba) << name;
    ASSERT_EQ(bool(from_file->frames), bool(from_bytes->frames)) << name;
    if (!from_bytes->frames) return;
    ASSERT_EQ(from_file->frames->size(), from_bytes->frames->size()) << name;
    for (size_t i = 0; i < from_bytes->frames->size(); ++i) {
        EXPECT_TRUE(std::ranges::equal(from_file->frame_pixels(i), from_bytes->frame_pixels(i))) << name << " frame " << i;
        EXPECT_EQ((*from_file->frames)[i].delay_seconds, (*from_bytes->frames)[i].delay_seconds) << name;
    }
}

TEST(DecodeFromFile, GivesTheRecordOfTheWholeBytesWholeCutShortOrPadded) {
    test_support::TempDir dir;
    int index = 0;
    for (auto const& fixture : fixtures_read_from_files()) {
        std::vector<std::pair<std::string, Bytes>> variants = { { "whole", fixture.bytes } };
        for (size_t length : cut_lengths(fixture.bytes.size()))
            variants.push_back({ fmt::format("cut to {} bytes", length),
                                 Bytes(fixture.bytes.begin(), fixture.bytes.begin() + long(length)) });
        Bytes padded = fixture.bytes;
        padded.resize(padded.size() + 5000, 0);
        variants.push_back({ "with zeros after it", padded });
        for (auto const& [variant, bytes] : variants) {
            auto const path = dir.path() / fmt::format("{}.{}", index++, fixture.extension);
            test_support::write_sparse_file(path, bytes, bytes.size());
            // The file read whole, as every file was before.
            auto const whole = support::read_whole_file_unfilled(path);
            ASSERT_TRUE(whole) << whole.error();
            expect_same_record(decode_image_file(path), decode_image_bytes(*whole, path.string(), std::nullopt, path),
                               fixture.name + ", " + variant);
        }
    }
}

// A WebP file is read only as far as its RIFF header declares: what follows
// its container is never looked at, and a header declaring more than the
// file holds reads what there is.
TEST(DecodeFromFile, WebPIsReadAsFarAsItsHeaderDeclares) {
    test_support::TempDir dir;
    Bytes const card = fixtures::photo_rgba(40, 30);
    Bytes const webp = fixtures::encode_webp_lossless(card, 40, 30);
    Bytes followed = webp;
    for (size_t i = 0; i < 3000; ++i) followed.push_back(uint8_t(i * 7 + 1));
    auto const path = test_support::write_sparse_file(dir.path() / "followed.webp", followed, followed.size());
    auto const from_file = read_image_file_bytes(path);
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_TRUE(std::ranges::equal(from_file->bytes, webp));
    EXPECT_EQ(from_file->file_bytes, followed.size());
    auto const decoded = decode_image_file(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->source_bytes, followed.size());
    EXPECT_TRUE(std::ranges::equal(decoded->rgba, card));

    Bytes const cut(webp.begin(), webp.begin() + long(webp.size() / 2));
    auto const short_path = test_support::write_sparse_file(dir.path() / "short.webp", cut, cut.size());
    auto const short_bytes = read_image_file_bytes(short_path);
    ASSERT_TRUE(short_bytes) << short_bytes.error();
    EXPECT_TRUE(std::ranges::equal(short_bytes->bytes, cut));
    EXPECT_EQ(read_image_file_bytes(dir.path() / "missing.webp").error(), "No such file or directory");
}

}  // namespace
