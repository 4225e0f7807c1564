/*
 * Exercises the writing, lookup and removal of canvas preview files through a Storage, judging
 * results by the bytes and names left in its thumbs folder. A preview's name carries the asset id,
 * the tier and a caller-given number, while its extension follows from the pixels: jpg when all
 * are opaque, lossless webp otherwise. The helpers build pixel buffers, plant stand-alone files
 * and read back bytes or sorted folder listings. Whole listings are compared so that a leftover
 * temporary file fails a test as surely as a missing preview.
 */
#include "asset_library_fixture.h"

#include <turbojpeg.h>
#include <webp/decode.h>

#include <fstream>
#include <iterator>

namespace {

using storage_test::AssetLibrary;

// Binary mode gives the encoded bytes exactly as stored. A file that cannot be opened reads as an
// empty string, so callers notice it only through their own comparison.
std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

void touch(std::filesystem::path const& path) { std::ofstream(path) << "x"; }

// Directory iteration has no defined order, so the names are sorted before they are compared.
// Subfolders are listed by name but not entered, and a missing folder throws.
std::vector<std::string> folder_names(std::filesystem::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The colour bytes wrap modulo 256 while alpha stays 255, which is what selects JPEG. The shade
// shifts red alone: pixel 0 is (0, 0, 0) by default and (100, 0, 0) with shade 100.
std::vector<uint8_t> opaque_pixels(uint32_t width, uint32_t height, uint8_t shade = 0) {
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), { uint8_t(i * 3 + shade), uint8_t(i * 5), uint8_t(i * 11), 255 });
    return rgba;
}

// The first value of the first quantisation table: the encoder's quality
// scaling of the standard luminance table (16 at quality 50).
int first_quantiser(std::string const& jpeg) {
    // Starts after the two-byte start-of-image marker and hops from segment to segment. A
    // segment's big-endian length counts its own two bytes but not the marker's, hence the step of
    // 2 + length. In a DB segment, offset 4 holds the table's precision and id, so the first value
    // sits at offset 5.
    for (size_t at = 2; at + 5 < jpeg.size();) {
        if (uint8_t(jpeg[at]) != 0xFF) return -1;
        uint8_t marker = uint8_t(jpeg[at + 1]);
        size_t length = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (marker == 0xDB) return uint8_t(jpeg[at + 5]);
        at += 2 + length;
    }
    return -1;
}

// The quantiser pins quality to a narrow band rather than one number. For q = 72 the formula gives
// (16 × 56 + 50) / 100 = 9 in integer division; 71 to 73 also give 9, 80 to 82 give 6 and 86 to 89
// give 4.
TEST(WriteAssetPreview, OpaquePixelsBecomeJpegAtTheTiersQuality) {
    AssetLibrary library;
    struct Case { PreviewTier tier; std::string_view name; int quantiser; } const cases[] = {
        // (16 × (200 − 2q) + 50) / 100 for quality q
        { PreviewTier::Overview, "asset-7-canvas-v3-downscale-overview-2000.jpg", 9 },
        { PreviewTier::Working, "asset-7-canvas-v3-downscale-working-2000.jpg", 6 },
        { PreviewTier::Detail, "asset-7-canvas-v3-downscale-detail-2000.jpg", 4 },
    };
    auto const pixels = opaque_pixels(24, 16);
    for (auto const& [tier, name, quantiser] : cases) {
        auto written = library.storage.write_asset_preview(7, 2000, tier, pixels, 24, 16);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, library.storage.thumbs_dir / name);
        auto jpeg = read_file(*written);
        EXPECT_EQ(first_quantiser(jpeg), quantiser) << name;
        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<unsigned char const*>(jpeg.data()), jpeg.size(),
                                      &width, &height, &subsampling, &colorspace),
                  0);
        tjDestroy(decoder);
        EXPECT_EQ(width, 24);
        EXPECT_EQ(height, 16);
        EXPECT_EQ(colorspace, TJCS_YCbCr);
    }
}

TEST(WriteAssetPreview, AnyTransparencyBecomesLosslessWebp) {
    AssetLibrary library;
    auto pixels = opaque_pixels(5, 3);
    // Byte 31 is the alpha of pixel 7, the third pixel of the second row. One pixel a single step
    // below opaque must be enough to leave JPEG.
    pixels[4 * 7 + 3] = 254;
    auto written = library.storage.write_asset_preview(7, 2000, PreviewTier::Working, pixels, 5, 3);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->filename(), "asset-7-canvas-v3-downscale-working-2000.webp");
    auto webp = read_file(*written);
    ASSERT_GE(webp.size(), 16u);
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    // Bytes 4 to 7 hold the RIFF size and are skipped. The chunk tag VP8L marks the lossless
    // format, where a lossy file would carry another tag.
    EXPECT_EQ(webp.substr(8, 8), "WEBPVP8L");
    int width = 0, height = 0;
    uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<uint8_t const*>(webp.data()), webp.size(), &width, &height);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + width * height * 4), pixels);
    WebPFree(decoded);
}

TEST(WriteAssetPreview, ReplacesAnEarlierFileWithoutTouchingItsContents) {
    AssetLibrary library;
    auto first = library.storage.write_asset_preview(3, 512, PreviewTier::Overview, opaque_pixels(8, 8), 8, 8);
    ASSERT_TRUE(first) << first.error();
    std::string const first_bytes = read_file(*first);
    // A reader that opened the first version keeps reading it whole.
    auto reader = library.dir.path() / "reader-view.jpg";
    // The hard link names the same file data as the first preview. Overwriting in place would
    // change what the link shows; putting a new file under the old name leaves the link on the old
    // data.
    std::filesystem::create_hard_link(*first, reader);
    auto second = library.storage.write_asset_preview(3, 512, PreviewTier::Overview, opaque_pixels(8, 8, 100), 8, 8);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_NE(read_file(*second), first_bytes);
    EXPECT_EQ(read_file(reader), first_bytes);
    EXPECT_EQ(folder_names(library.storage.thumbs_dir),
              std::vector<std::string> { "asset-3-canvas-v3-downscale-overview-512.jpg" });
}

TEST(WriteAssetPreview, FailuresLeaveNoFileBehind) {
    AssetLibrary library;
    auto const& thumbs = library.storage.thumbs_dir;
    // Opaque pixels lead to the jpg name, so the directory has to occupy exactly that name to
    // block the write for asset 4. The other cases use asset 1 and do not meet it.
    std::filesystem::create_directory(thumbs / "asset-4-canvas-v3-downscale-detail-64.jpg");
    auto pixels = opaque_pixels(4, 4);
    // The writes run while this array is being built, so all three have finished before the loop
    // looks at the first result. Errors are matched by their start because the last case leaves
    // the encoder's reason open.
    struct Case {
        std::string_view name;
        Result<std::filesystem::path> written;
        std::string_view error_start;
    } const cases[] = {
        { "short buffer", library.storage.write_asset_preview(1, 64, PreviewTier::Detail, std::span(pixels).first(4), 4, 4),
          "failed to write asset preview: pixel buffer holds 4 bytes, 4x4 RGBA needs 64" },
        { "directory at the name", library.storage.write_asset_preview(4, 64, PreviewTier::Detail, pixels, 4, 4),
          "failed to write asset preview: Is a directory" },
        { "empty transparent image", library.storage.write_asset_preview(1, 64, PreviewTier::Detail, {}, 0, 0),
          "failed to write asset preview: " },
    };
    for (auto const& [name, written, error_start] : cases) {
        ASSERT_FALSE(written) << name;
        EXPECT_TRUE(written.error().starts_with(error_start)) << name << ": " << written.error();
    }
    EXPECT_EQ(folder_names(thumbs), std::vector<std::string> { "asset-4-canvas-v3-downscale-detail-64.jpg" });

    // This remove deletes a directory only when it is empty, so the inner one goes first.
    std::filesystem::remove(thumbs / "asset-4-canvas-v3-downscale-detail-64.jpg");
    std::filesystem::remove(thumbs);
    // With the folder gone the failure comes at creating the file, which has its own error text,
    // distinct from a failed write.
    auto missing = library.storage.write_asset_preview(1, 64, PreviewTier::Detail, pixels, 4, 4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to create asset preview: No such file or directory");
}

TEST(FindExistingPreview, PrefersJpegAndCountsRegularFilesOnly) {
    AssetLibrary library;
    auto const& thumbs = library.storage.thumbs_dir;
    auto jpg = thumbs / "asset-9-canvas-v3-downscale-working-1024.jpg";
    auto webp = thumbs / "asset-9-canvas-v3-downscale-working-1024.webp";
    auto& storage = library.storage;
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Working), std::nullopt);
    touch(webp);
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Working), webp);
    touch(jpg);
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Working), jpg);
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Detail), std::nullopt);
    EXPECT_EQ(storage.find_existing_preview(9, 2048, PreviewTier::Working), std::nullopt);
    std::filesystem::remove(jpg);
    // A directory under the preferred jpg name must be passed over, not returned and not allowed
    // to end the search before webp.
    std::filesystem::create_directory(jpg);
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Working), webp);
    // The earlier form is only named, never looked for.
    touch(storage.legacy_preview_path(9, 1024, PreviewTier::Working));
    std::filesystem::remove(webp);
    EXPECT_EQ(storage.find_existing_preview(9, 1024, PreviewTier::Working), std::nullopt);
    EXPECT_EQ(storage.legacy_preview_path(9, 1024, PreviewTier::Working),
              thumbs / "asset-9-canvas-v2-downscale-working-1024.png");
}

TEST(RemoveAssetPreviews, RemovesEveryFormOfOneAssetOnly) {
    AssetLibrary library;
    auto const& thumbs = library.storage.thumbs_dir;
    // Only names starting with "asset-1-" may go, whatever their version, extension or temporary
    // suffix. The hyphen after the id is what keeps asset 12 out of reach, and "asset-1.jpg" stays
    // because it lacks it.
    for (std::string_view name : { "asset-1-canvas-v3-downscale-overview-512.jpg",
                                   "asset-1-canvas-v3-downscale-detail-4096.webp",
                                   "asset-1-canvas-v2-downscale-detail-4096.png",
                                   "asset-1-canvas-v3-downscale-detail-4096.webp.tmp-12-0",
                                   "asset-12-canvas-v3-downscale-overview-512.jpg", "asset-1.jpg", "notes.txt" })
        touch(thumbs / name);
    ASSERT_TRUE(library.storage.remove_asset_previews(1));
    EXPECT_EQ(folder_names(thumbs),
              (std::vector<std::string> { "asset-1.jpg", "asset-12-canvas-v3-downscale-overview-512.jpg",
                                          "notes.txt" }));
    // Having nothing left to remove counts as success.
    EXPECT_TRUE(library.storage.remove_asset_previews(1));
}

TEST(RemoveAssetPreviews, AMissingThumbsFolderIsReported) {
    AssetLibrary library;
    std::filesystem::remove(library.storage.thumbs_dir);
    // An absent folder is an error, unlike a folder without matching files.
    auto removed = library.storage.remove_asset_previews(1);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "failed to read thumbs dir: No such file or directory");
}

}  // namespace
