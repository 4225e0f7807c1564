// Sizes read from file headers: every format a decode reads gives the size
// that decode gives, wherever in the file its header lies, and what is not
// a readable image of a known format, or not a regular file, is refused at
// once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "decode_fixtures.h"
#include "encoders.h"
#include "image_formats/image_formats.h"
#include "test_support/poll_until.h"
#include "test_support/temp_dir.h"

namespace {

using fixtures::Bytes;

std::filesystem::path write(std::filesystem::path const& dir, std::string const& name, Bytes const& bytes) {
    auto const path = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller probes it. Opening truncates, so a name written twice keeps nothing of
    // its earlier contents, and empty `bytes` leave an empty file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto const& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A JPEG whose frame header comes after `segments` full-length APP2
// segments (ICC profiles and XMP packets are often this large).
Bytes jpeg_after_metadata(Bytes const& jpeg, int segments) {
    // The two-byte start marker has to stay first, so the segments go between it and the rest of
    // the file. With `segments` at 4 the original bytes resume at 2 + 4 × 65537 = 262150, just
    // past 256 KiB.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < segments; ++i) {
        fixtures::append(out, { 0xFF, 0xE2, 0xFF, 0xFF });
        // The length field 0xFFFF counts its own two bytes, which leaves 65533 for the payload.
        // With any other count, a reader that skips by length would miss the next marker.
        out.insert(out.end(), 0xFFFF - 2, uint8_t('m'));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes farbfeld(uint32_t width, uint32_t height) {
    Bytes out = fixtures::text_bytes("farbfeld");
    fixtures::append_be32(out, width);
    fixtures::append_be32(out, height);
    // Four channels of 16 bits make 8 bytes a pixel, so 6 × 3 gives a 16-byte header and 144 bytes
    // of samples. The cast comes first so that the product is not taken in 32 bits.
    out.resize(out.size() + size_t(width) * height * 8, 0x80);
    return out;
}

Bytes ico_dib_entry(uint32_t side) {
    Bytes entry = fixtures::ico_dib_header(side, side, 32, 0);
    // A mask row holds one bit a pixel, padded to 4 bytes, so `side * 4` mask bytes are right for
    // sides up to 32. The sides used here are 8, 16 and 24.
    entry.resize(entry.size() + size_t(side) * side * 4 + size_t(side) * 4, 0xFF);   // colour rows, then mask rows
    return entry;
}

TEST(ImageFileSize, EveryDecodedFormatGivesTheSizeItsDecodeGives) {
    test_support::TempDir dir;
    Bytes const rgba = fixtures::photo_rgba(7, 5);
    Bytes const png = fixtures::encode_png(7, 5, PNG_FORMAT_RGBA, rgba.data());
    Bytes const jpeg = fixtures::encode_jpeg(rgba, 7, 5, TJSAMP_420);
    Bytes const big_rgba = fixtures::photo_rgba(200, 160);
    // The raw pixels come to 200 × 160 × 4 = 128000 bytes, enough to push a directory written
    // after them out of the first 64 KiB. The last expectation of this test checks that it really
    // lies there.
    Bytes const big_tiff = fixtures::encode_tiff(200, 160, 4, 8, PHOTOMETRIC_RGB, big_rgba, EXTRASAMPLE_ASSOCALPHA);
    // DXT1 stores blocks of 4 × 4 pixels, and both 12 and 8 are whole numbers of blocks.
    Bytes const dds = fixtures::encode_dds_blocks(fixtures::photo_rgba(12, 8), 12, 8, squish::kDxt1, "DXT1");
    std::vector<float> const samples(7 * 5 * 3, 0.5f);

    // Pixel data is sized by hand to match each header, because the files are also decoded: 45
    // bytes for a 5 × 3 PNM of three channels, 32 for a 4 × 2 PAM of four. In the ICO case the
    // largest entry stands in the middle, so taking the first or the last one would fail.
    struct Case {
        char const* name;
        std::string file;
        Bytes bytes;
        PixelSize size;
    } const cases[] = {
        { "png", "a.png", png, { 7, 5 } },
        { "jpeg", "a.jpg", jpeg, { 7, 5 } },
        { "jpeg whose frame header follows 256 KiB of metadata", "meta.jpg", jpeg_after_metadata(jpeg, 4), { 7, 5 } },
        { "gif", "a.gif",
          fixtures::encode_gif(9, 4, { { 0, 0, 0 }, { 255, 255, 255 } }, { { Bytes(36, 1), 0, 0, 9, 4 } }), { 9, 4 } },
        { "webp", "a.webp", fixtures::encode_webp_lossless(rgba, 7, 5), { 7, 5 } },
        { "tiff whose directory lies past the first 64 KiB", "a.tif", big_tiff, { 200, 160 } },
        { "bmp", "a.bmp", fixtures::encode_bmp(fixtures::rgb_of(rgba), 7, 5), { 7, 5 } },
        { "ico: the largest entry", "a.ico",
          fixtures::encode_ico({ { 16, ico_dib_entry(16) }, { 24, ico_dib_entry(24) }, { 8, ico_dib_entry(8) } }),
          { 24, 24 } },
        { "ico with a png entry", "b.ico", fixtures::encode_ico({ { 7, png } }), { 7, 5 } },
        { "dds", "a.dds", dds, { 12, 8 } },
        { "openexr", "a.exr", fixtures::encode_exr(7, 5, { "B", "G", "R" }, samples), { 7, 5 } },
        { "farbfeld", "a.ff", farbfeld(6, 3), { 6, 3 } },
        { "qoi", "a.qoi", fixtures::encode_qoi(rgba, 7, 5), { 7, 5 } },
        { "pnm with a comment", "a.ppm", concat({ fixtures::text_bytes("P6\n# made here\n5 3\n255\n"), Bytes(45, 9) }),
          { 5, 3 } },
        { "pam", "a.pam",
          concat({ fixtures::text_bytes("P7\nWIDTH 4\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
                   Bytes(32, 9) }),
          { 4, 2 } },
        { "tga, known by its name", "a.tga", fixtures::encode_tga(rgba, 7, 5), { 7, 5 } },
        { "hdr", "a.hdr", fixtures::encode_hdr(samples, 7, 5), { 7, 5 } },
        { "jpeg xl", "a.jxl", fixtures::encode_jxl_lossless(rgba, 7, 5), { 7, 5 } },
        { "xbm", "a.xbm", fixtures::text_bytes("#define i_width 9\n#define i_height 2\nstatic char i_bits[] = "
                                               "{ 1, 2, 3, 4 };"),
          { 9, 2 } },
        { "xpm", "a.xpm", fixtures::text_bytes("/* XPM */\nstatic char *i[] = {\n\"3 2 1 1\",\n\"a c #FF0000\",\n"
                                               "\"aaa\",\n\"aaa\"};\n"),
          { 3, 2 } },
    };
    for (auto const& [name, file, bytes, size] : cases) {
        // The name counts as well as the bytes: TGA has no signature at its start, so that case
        // depends on the `.tga` ending.
        auto const path = write(dir.path(), file, bytes);
        auto const probed = read_image_file_size(path);
        // An assertion, not an expectation, because the next line dereferences the result, which
        // holds no size after a failure.
        ASSERT_TRUE(probed) << name << ": " << probed.error();
        EXPECT_EQ(*probed, size) << name;
        auto const decoded = decode_image_file(path);
        ASSERT_TRUE(decoded) << name << ": " << decoded.error();
        // The probe is compared with the decode as well as with the table, so a size wrong in both
        // the probe and the table would still show. The extra parentheses keep the macro from
        // splitting its arguments at the comma inside the braces.
        EXPECT_EQ(*probed, (PixelSize { decoded->width, decoded->height })) << name << ": the decode disagrees";
    }
    // The fixture shows what it is meant to: the directory is out of the head.
    EXPECT_GT(big_tiff[4] | big_tiff[5] << 8 | big_tiff[6] << 16 | big_tiff[7] << 24, 65536);
}

TEST(ImageFileSize, RefusesWhatHasNoReadableSize) {
    test_support::TempDir dir;
    Bytes const rgba = fixtures::photo_rgba(7, 5);
    Bytes const jpeg = fixtures::encode_jpeg(rgba, 7, 5, TJSAMP_420);
    Bytes const qoi = fixtures::encode_qoi(rgba, 7, 5);
    Bytes zero_wide = qoi;
    // QOI keeps its width as four big-endian bytes after the four-byte magic, so this makes the
    // width 0 and leaves the height at 5.
    std::fill(zero_wide.begin() + 4, zero_wide.begin() + 8, 0);
    Bytes jpeg_cut_in_metadata = jpeg_after_metadata(jpeg, 2);
    // The first metadata segment ends at byte 2 + 65537 = 65539 and the second at 131076, so a cut
    // at 70000 falls inside the second. The frame header that would follow is gone.
    jpeg_cut_in_metadata.resize(70000);
    // A directory with an image's name: its ending must not get it past the check for a regular
    // file.
    std::filesystem::create_directory(dir.path() / "folder.png");

    // `error` is the whole text, not a prefix, so a change of wording in the probe has to be made
    // here too. An absent `bytes` differs from an empty one: the first writes nothing, the second
    // creates a file of zero length.
    struct Case {
        char const* name;
        std::string file;
        std::optional<Bytes> bytes;   // none: the path is left as it is
        std::string error;
    } const cases[] = {
        { "missing", "missing.png", std::nullopt, "failed to open image: No such file or directory" },
        { "folder", "folder.png", std::nullopt, "failed to open image: not a regular file" },
        { "empty, named as a png", "empty.png", Bytes {}, "truncated PNG header" },
        { "text", "notes.txt", fixtures::text_bytes("hello"), "failed to determine image format" },
        { "png signature without a header", "cut.png", Bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' },
          "truncated PNG header" },
        { "jpeg cut inside its metadata", "cut.jpg", jpeg_cut_in_metadata, "truncated JPEG header" },
        { "jpeg whose scan comes before any frame header", "scan.jpg",
          Bytes { 0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02 }, "JPEG has no frame header before its scan" },
        { "side of zero", "zero.qoi", zero_wide, "image has a side of zero pixels" },
        { "avif is not decoded", "a.avif", concat({ Bytes { 0, 0, 0, 0x1C }, fixtures::text_bytes("ftypavif") }),
          "the AVIF format is not supported by this build" },
    };
    for (auto const& [name, file, bytes, error] : cases) {
        auto const path = bytes ? write(dir.path(), file, *bytes) : dir.path() / file;
        auto const probed = read_image_file_size(path);
        // A probe that succeeds turns into "read", which equals none of the expected errors, so an
        // unexpected success fails the case without touching `error()` on a result that has none.
        EXPECT_EQ(probed ? "read" : probed.error(), error) << name;
    }
}

// A BigTIFF (version 43) header pointing at `directory`, padded with zeros
// to `size` bytes, little- or big-endian.
Bytes big_tiff_header(uint64_t directory, bool big_endian, size_t size) {
    // Both forms fill eight bytes: the byte order mark, version 43, the offset width 8 and a
    // reserved zero, with the two-byte numbers swapped between them. The directory offset follows
    // at byte 8.
    Bytes out = big_endian ? Bytes { 'M', 'M', 0, 43, 0, 8, 0, 0 } : Bytes { 'I', 'I', 43, 0, 8, 0, 0, 0 };
    // Big-endian starts with the top byte (shift 56), little-endian with the lowest (shift 0). For
    // example, 65536 in little-endian becomes 0, 0, 1 and five zeros.
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(directory >> (big_endian ? 56 - 8 * i : 8 * i)));
    // `size` must be at least 16, or this would cut into the offset; the callers pass 216 and
    // 65540.
    out.resize(size, 0);
    return out;
}

// Regression: a directory offset within 8 bytes of 2^64 wrapped past zero
// when its length was added, and the probe copied from before its buffer
// of the file's head. Offsets anywhere else past the file are refused too.
TEST(ImageFileSize, DirectoryOffsetsPastTheFileAreRefusedWithoutReadingOutsideIt) {
    test_support::TempDir dir;
    // BigTIFF opens a directory with an 8-byte count. 2^64 - 4 plus 8 wraps to 4, which a check of
    // the end alone would take as inside the file; 2^63 does not wrap. Offset 65536 lies within
    // its file of 65540 bytes, but just 4 bytes remain there. The classic case does the same near
    // the top of 32 bits.
    struct Case {
        char const* name;
        Bytes bytes;
    } const cases[] = {
        { "216 bytes, offset 2^64 - 4", big_tiff_header(0xFFFF'FFFF'FFFF'FFFCull, false, 216) },
        { "offset 2^64 - 8, whose end wraps to zero", big_tiff_header(0xFFFF'FFFF'FFFF'FFF8ull, false, 216) },
        { "offset 2^64 - 1", big_tiff_header(0xFFFF'FFFF'FFFF'FFFFull, false, 216) },
        { "big-endian, offset 2^64 - 4", big_tiff_header(0xFFFF'FFFF'FFFF'FFFCull, true, 216) },
        { "offset 2^63", big_tiff_header(uint64_t(1) << 63, false, 216) },
        { "offset just past the head, in a longer file", big_tiff_header(65536, false, 65540) },
        { "classic, offset 2^32 - 4", concat({ Bytes { 'I', 'I', 42, 0, 0xFC, 0xFF, 0xFF, 0xFF }, Bytes(208, 0) }) },
    };
    for (auto const& [name, bytes] : cases) {
        // The cases share one file name, so each write replaces the last file, including the
        // longer one of 65540 bytes.
        auto const probed = read_image_file_size(write(dir.path(), "big.tif", bytes));
        EXPECT_EQ(probed ? "read" : probed.error(), "truncated TIFF header") << name;
    }
}

// Opening a FIFO for reading waits for a writer unless it is opened without
// waiting: the probe must answer at once.
TEST(ImageFileSize, AFifoIsRefusedWithoutWaitingForAWriter) {
    test_support::TempDir dir;
    auto const fifo = dir.path() / "pipe.png";
    // Without the FIFO the probe would report a missing file, so a failure to create it ends the
    // test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Shared ownership, with copies captured by the thread: if the probe never returns, the
    // detached thread outlives this function, and references to locals would dangle.
    auto answer = std::make_shared<std::optional<std::string>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached because joining a thread stuck in `open` would hang the whole test run instead of
    // failing one test.
    std::thread([fifo, answer, done] {
        auto const probed = read_image_file_size(fifo);
        *answer = probed ? "read" : probed.error();
        *done = true;
    }).detach();
    // `done` is set after `answer` is stored, so seeing it true also makes the answer visible to
    // this thread. Ten seconds is the bound for a probe that should return at once.
    bool const returned = test_support::poll_until([&] { return done->load(); }, std::chrono::seconds(10));
    if (!returned) {
        // Lets the stuck open go, so the thread ends with the test.
        int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, for instance if
        // the probe finished just after the wait ran out. Then there is no descriptor to close.
        if (writer >= 0) ::close(writer);
        test_support::poll_until([&] { return done->load(); });
    }
    // This comes after the release above, since a failed assertion leaves the function at once. It
    // also keeps `answer` from being read while the thread may still be writing it.
    ASSERT_TRUE(returned) << "the probe waited for a writer";
    EXPECT_EQ(*answer, "failed to open image: not a regular file");
}

}  // namespace
