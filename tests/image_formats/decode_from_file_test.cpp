// A file decoded without a copy of it in memory (read as the decoder goes,
// or only as far as its header declares) gives the record its whole bytes
// give: the same pixels, frames, size and byte count, or the same failure.
// Each fixture is also cut short at several lengths, so that a decoder's
// reading past the end of a file behaves as past the end of its bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "image_formats/decoders.h"
#include "image_formats/image_formats.h"
#include "support/file_descriptor.h"
#include "support/whole_file.h"
#include "test_support/poll_until.h"
#include "test_support/sparse_file.h"

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The decode of the file at `path`, opened and its size taken, then cut to
// `length` bytes before the decoder reads it; absent when the decode has not
// ended within `bound`. It runs on a thread of its own that holds all it
// reads, so that a decoder that never ends fails the test instead of
// hanging it.
std::optional<Result<DecodedImage>> decode_cut_after_its_size_is_taken(std::filesystem::path const& path,
                                                                       size_t length,
                                                                       std::chrono::milliseconds bound) {
    struct Decode {
        explicit Decode(std::filesystem::path const& path)
            : path(path), descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
        std::filesystem::path path;
        support::FileDescriptor descriptor;
        std::atomic<bool> done { false };
        std::optional<Result<DecodedImage>> result;
    };
    auto decode = std::make_shared<Decode>(path);
    struct stat status {};
    if (decode->descriptor.get() < 0 || ::fstat(decode->descriptor.get(), &status) != 0 ||
        ::truncate(path.c_str(), off_t(length)) != 0)
        return fail(std::string("the fixture could not be cut"));
    std::thread([decode, size = uint64_t(status.st_size)] {
        image_formats::ImageFile const file { decode->descriptor.get(), size, std::nullopt };
        decode->result = image_formats::decode_open_image_file(file, decode->path, image_formats::JpegStreaming::NotTried)
                             .value_or(fail(std::string("the file went the way of whole files")));
        decode->done = true;
    }).detach();
    if (!test_support::poll_until([&] { return decode->done.load(); }, bound)) return std::nullopt;
    return std::move(decode->result);
}

// Regression: a file cut after its size was taken (rewritten by another
// program, replaced as a download ends) kept decoders asking for the bytes
// up to the old size, and reads that returned nothing were not an end: the
// HDR run-length loop read runs of length zero for ever, and the JPEG XL
// decoder was given the same input again and again. A decoder meets the cut
// as the end of its data: the file decodes as its cut bytes do (most
// formats fail with their own text for data that ends early; a TGA keeps
// the rows it read, those after the cut transparent), and at once.
TEST(DecodeFromFile, AFileCutAfterItsSizeWasTakenDecodesAsItsCutBytesAtOnce) {
    Bytes const card = fixtures::photo_rgba(64, 48);
    Bytes const still_gif = fixtures::encode_gif(
        61, 47, fixtures::gif_palette(),
        { { fixtures::gif_indices(61, 47, 6), 0, 0, 61, 47, 5, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, false } });
    struct Case {
        char const* name;
        char const* extension;
        Bytes bytes;
        double keep;   // the part of the file left after the cut
        char const* error;   // absent where the cut bytes decode
    } const cases[] = {
        { "hdr run-length, cut within a scanline", "hdr", fixtures::encode_hdr(hdr_samples(256, 64), 256, 64), 0.5,
          "failed to decode HDR: unexpected end of HDR data" },
        { "hdr flat", "hdr", fixtures::encode_hdr(hdr_samples(7, 300), 7, 300), 0.5,
          "failed to decode HDR: unexpected end of HDR data" },
        { "jpeg xl", "jxl", fixtures::encode_jxl(card, 64, 48, 1.0f), 0.5,
          "failed to decode JPEG XL: the input ended early" },
        { "jpeg xl cut in its header", "jxl", fixtures::encode_jxl(card, 64, 48, 1.0f), 0.01,
          "failed to read JPEG XL header: the input ended early" },
        { "tiff", "tif", fixtures::encode_tiff(64, 48, 4, 8, PHOTOMETRIC_RGB, card, EXTRASAMPLE_UNASSALPHA), 0.5,
          "failed to decode TIFF: " },
        { "gif", "gif", still_gif, 0.9, "failed to read GIF frames: " },
        { "tga, cut past its first 64 KiB", "tga", plain_tga(200, 150, 0, false), 0.75, nullptr },
        { "openexr", "exr",
          fixtures::encode_exr_layout({ 61, 37, 0, 0, Imf::ZIP_COMPRESSION, 0, fixtures::half_channels("", true) }), 0.5,
          "failed to decode OpenEXR: " },
        { "jpeg cut in its header", "jpg", fixtures::encode_jpeg(card, 64, 48, TJSAMP_420), 0.1,
          "failed to decode JPEG: " },
        { "png", "png", fixtures::encode_png(64, 48, PNG_FORMAT_RGBA, card.data()), 0.5,
          "failed to decode PNG: unexpected end of PNG data" },
        { "webp", "webp", fixtures::encode_webp_lossless(card, 64, 48), 0.5, "failed to decode WebP: " },
        { "farbfeld", "ff", fixtures::encode_farbfeld(30, 20), 0.5,
          "failed to decode farbfeld: unexpected end of farbfeld pixel data" },
    };
    test_support::TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = test_support::write_sparse_file(dir.path() / fmt::format("cut.{}", c.extension), c.bytes,
                                                          c.bytes.size());
        size_t const length = size_t(double(c.bytes.size()) * c.keep);
        // Each takes milliseconds; the bound leaves room for a loaded
        // machine and a sanitizer build.
        auto const decoded = decode_cut_after_its_size_is_taken(path, length, std::chrono::seconds(5));
        if (!decoded) {
            ADD_FAILURE() << "the decode did not end";
            continue;
        }
        Bytes const cut(c.bytes.begin(), c.bytes.begin() + long(length));
        expect_same_record(*decoded, decode_image_bytes(cut, path.string(), std::nullopt, path), c.name);
        if (c.error) {
            EXPECT_TRUE(!*decoded && decoded->error().starts_with(c.error)) << (*decoded ? "decoded" : decoded->error());
        }
    }
}

}  // namespace
