/*
 * Imports image files and clipboard pixels into a temporary library and checks what comes back
 * against what was stored: rows, original, preview file and canvas visual. A target from the test
 * support names the board and the size limits, and a test changes only the fields it is about.
 * With no renderer the preview comes back as pixels, while an in-memory renderer shows texture
 * uploads, releases and upload failures. The failure tests break one step at a time, from opening
 * the source to uploading the texture, and then check that the library holds no leftovers, or
 * keeps its files where the undo itself cannot finish.
 */
#include "import_test_support.h"
#include "storage/original_files.h"
#include "test_support/sparse_file.h"

#include <cerrno>
#include <cmath>

using namespace import_test;

namespace {

Bytes file_bytes(std::filesystem::path const& path) { return fixtures::read_file(path); }

TEST(FileImport, RasterFileBecomesAssetPlacementOriginalAndPreview) {
    TempLibrary library;
    auto const png = png_bytes(300, 200);
    auto const source = library.write("photo.png", png);
    auto target = target_on_board();
    // Timing is asked for by the caller: the result has a trace only if the target came with one.
    target.trace = ImportTrace::starting_now();

    auto loaded = import_image_file(library.storage, target, source, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();

    // The number is the placeholder already set in the target by the helper, handed back so that
    // the result can be matched to it.
    EXPECT_EQ(loaded->placeholder_id, std::optional<uint64_t>(77));
    EXPECT_EQ(loaded->source, ImportSourceKind::File);
    EXPECT_EQ(loaded->tier, PreviewTier::Working);
    EXPECT_EQ(loaded->board_id, 1);
    EXPECT_TRUE(std::holds_alternative<PreviewVisual::NoTexture>(loaded->visual.kind));
    EXPECT_FALSE(loaded->diagnostics);
    EXPECT_FALSE(loaded->animation);
    // Both sides are under the working size, so the preview keeps the picture's own size.
    EXPECT_EQ(loaded->preview_width, 300u);
    EXPECT_EQ(loaded->preview_height, 200u);
    EXPECT_EQ(loaded->preview_rgba.size(), 300u * 200 * 4);

    auto const& asset = loaded->item.asset;
    EXPECT_EQ(asset.mime_type, "image/png");
    EXPECT_EQ(asset.width, 300u);
    EXPECT_EQ(asset.height, 200u);
    EXPECT_EQ(asset.file_size, int64_t(png.size()));
    // 300 * 200 is 60000 pixels, under the 90000 that larger pictures are scaled down to, so the
    // scale stays at 1.
    EXPECT_EQ(loaded->item.item.scale, 1.0f);

    auto const items = library.live_items();
    ASSERT_EQ(items.size(), 1u);
    // The row read back from the library must equal the returned item in full, so the caller can
    // use the answer without loading it again.
    EXPECT_EQ(items[0], loaded->item);
    auto const stack = library.storage.load_board_stack(1);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->size(), 1u);

    ASSERT_EQ(library.originals().size(), 1u);
    EXPECT_EQ(library.originals()[0], asset.original_path);
    // The original is a byte for byte copy of the source, not a new encoding of its pixels.
    EXPECT_EQ(file_bytes(asset.original_path), png);
    EXPECT_TRUE(library.storage.find_existing_preview(asset.id, 2000, PreviewTier::Working));

    ASSERT_TRUE(loaded->trace);
    EXPECT_GT(loaded->trace->decode.count(), 0);
    EXPECT_GT(loaded->trace->store.count(), 0);
    EXPECT_GT(loaded->trace->preview.count(), 0);
    // The worker time spans the whole import, so it cannot be shorter than one of its steps. The
    // time on the interface side is not measured by the import and stays at zero.
    EXPECT_GE(loaded->trace->worker, loaded->trace->preview);
    EXPECT_EQ(loaded->trace->ui.count(), 0);
}

TEST(FileImport, WithoutTimingTheResultCarriesNoTrace) {
    TempLibrary library;
    auto target = target_on_board();
    auto loaded = import_image_file(library.storage, target, library.write("a.png", png_bytes(4, 4)), nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->trace);
}

TEST(FileImport, UploadedTextureIsReleasedOnceWithItsLastHolder) {
    TempLibrary library;
    MemoryGpu gpu;
    auto target = target_on_board();
    target.max_texture_side = 64;
    auto loaded = import_image_file(library.storage, target, library.write("a.png", png_bytes(300, 200)), &gpu);
    ASSERT_TRUE(loaded) << loaded.error();
    auto const* texture = std::get_if<PreviewVisual::Texture>(&loaded->visual.kind);
    ASSERT_TRUE(texture);
    // The texture-size preview is made from the working preview and fits the GPU limit.
    EXPECT_EQ(texture->texture->width, 64u);
    EXPECT_EQ(texture->texture->height, 42u);
    EXPECT_EQ(loaded->preview_width, 64u);
    // A second holder of the same texture. Overwriting the result with a failure drops the first
    // holder, and the texture must outlive that until this copy is reset as well.
    auto copy = texture->texture;
    loaded = fail("dropped");
    EXPECT_EQ(*gpu.released, 0);
    copy.reset();
    EXPECT_EQ(*gpu.released, 1);
}

TEST(FileImport, LargeJpegKeepsItsFullSizeWhilePreviewComesFromReducedDecode) {
    TempLibrary library;
    // Smooth content: the two roads differ only by their filters.
    Bytes rgba(1600u * 1200 * 4);
    for (uint32_t y = 0; y < 1200; ++y)
        for (uint32_t x = 0; x < 1600; ++x) {
            // The product is worked out as size_t, as a byte offset into four-byte pixels. Alpha
            // is 255 throughout because JPEG cannot store transparency.
            uint8_t* p = rgba.data() + (size_t(y) * 1600 + x) * 4;
            p[0] = uint8_t(x * 255 / 1600), p[1] = uint8_t(y * 255 / 1200), p[2] = uint8_t(128 + 100 * std::sin(x / 60.0)), p[3] = 255;
        }
    auto const source = library.write("large.JPG", fixtures::encode_jpeg(rgba, 1600, 1200, TJSAMP_420, 92));
    auto target = target_on_board();
    // A small working size makes the picture more than five times too wide for its preview, which
    // is what lets the decoder work at a reduced size.
    target.canvas_image_max_side = 300;
    auto loaded = import_image_file(library.storage, target, source, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->item.asset.width, 1600u);
    EXPECT_EQ(loaded->item.asset.height, 1200u);
    EXPECT_EQ(loaded->item.asset.mime_type, "image/jpeg");
    // The scale must come from the full 1600 by 1200 size and not from the reduced decode: the
    // root of 90000 / 1920000 is about 0.2165.
    EXPECT_FLOAT_EQ(loaded->item.item.scale, std::sqrt(90000.0f / (1600.0f * 1200.0f)));
    EXPECT_EQ(loaded->preview_width, 300u);
    EXPECT_EQ(loaded->preview_height, 225u);

    // Close to a preview made from the fully decoded image.
    auto full = decode_image_file(source);
    ASSERT_TRUE(full);
    auto reference = resize_preview(full->width, full->height, full->rgba, 300);
    ASSERT_TRUE(reference);
    // The loop below uses one index for both buffers, so their sizes have to agree before it runs.
    ASSERT_EQ(reference->rgba.size(), loaded->preview_rgba.size());
    double difference = 0;
    for (size_t i = 0; i < reference->rgba.size(); ++i)
        difference += std::abs(int(reference->rgba[i]) - int(loaded->preview_rgba[i]));
    // The mean difference per byte may be up to 3 of 255. The alpha bytes are equal on both sides
    // and count in the mean, so the colours alone may differ by a little more.
    EXPECT_LT(difference / double(reference->rgba.size()), 3.0);
}

TEST(FileImport, SvgExtensionInAnyCaseKeepsTheDocument) {
    TempLibrary library;
    auto const svg = svg_bytes("40", "30");
    auto target = target_on_board();
    target.trace = ImportTrace::starting_now();
    // A renderer is passed so that the upload count can show it is left unused: an SVG goes to the
    // canvas as its document, not as a texture.
    MemoryGpu gpu;
    auto loaded = import_image_file(library.storage, target, library.write("logo.SVG", svg), &gpu);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->placeholder_id, std::optional<uint64_t>(77));
    EXPECT_TRUE(loaded->preview_rgba.empty());
    EXPECT_EQ(loaded->preview_width, 40u);
    EXPECT_EQ(loaded->preview_height, 30u);
    EXPECT_EQ(loaded->item.asset.mime_type, "image/svg+xml");
    EXPECT_EQ(loaded->item.asset.file_size, int64_t(svg.size()));
    auto const* visual = std::get_if<PreviewVisual::Svg>(&loaded->visual.kind);
    ASSERT_TRUE(visual);
    // The address is built from the stored original's path and not from the source file, so it
    // does not depend on the source staying in place.
    EXPECT_EQ(visual->uri, svg_image_uri(loaded->item.asset.original_path));
    EXPECT_EQ(*visual->bytes, svg);
    EXPECT_EQ(gpu.uploads, 0);
    EXPECT_TRUE(library.thumbs().empty());
    ASSERT_TRUE(loaded->trace);
    // No preview is made for an SVG, so that step has no time even though a trace was asked for.
    EXPECT_EQ(loaded->trace->preview.count(), 0);
}

TEST(FileImport, FailuresBeforeStoringLeaveNothingBehind) {
    TempLibrary library;
    // The extension picks the decoder: a sound SVG under a .png name fails as a PNG.
    auto const svg_named_png = library.write("drawing.png", svg_bytes("4", "4"));
    auto const broken_svg = library.write("broken.svg", fixtures::text_bytes("not a document"));
    auto const missing = library.dir.path() / "missing.png";
    // Files past the size cap, padded with holes: refused before any
    // original is copied.
    uint64_t const past_cap = MAX_IMAGE_FILE_BYTES + 1;
    auto const huge_png = test_support::write_sparse_file(library.dir.path() / "huge.png", png_bytes(4, 4), past_cap);
    auto const huge_jpg = test_support::write_sparse_file(library.dir.path() / "huge.jpg", png_bytes(4, 4), past_cap);
    auto const huge_svg =
        test_support::write_sparse_file(library.dir.path() / "huge.svg", svg_bytes("4", "4"), past_cap);
    std::string const too_large = "file is too large (1073741825 bytes > 1073741824 byte limit)";
    struct Case {
        std::filesystem::path path;
        int64_t board_id;
        std::string error_start;
    } const cases[] = {
        { broken_svg, 1, "failed to parse SVG: " },
        { svg_named_png, 1, "failed to decode PNG: " },
        { missing, 1, "failed to open image: " },
        { huge_png, 1, "failed to open image: " + too_large },
        { huge_jpg, 1, "failed to open image: " + too_large },
        { huge_svg, 1, "failed to open SVG: " + too_large },
        { library.write("fine.png", png_bytes(4, 4)), 99, "cannot load missing or archived board 99" },
    };
    // The last case has a good picture and a board that does not exist, so the import must find
    // that out without leaving a stored original.
    for (auto const& c : cases) {
        auto target = target_on_board(c.board_id);
        auto loaded = import_image_file(library.storage, target, c.path, nullptr);
        ASSERT_FALSE(loaded) << c.path;
        EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
    }
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
}

// How many times `part` occurs in `text`.
size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    // The search goes on behind the match just found, so overlapping matches are not counted. The
    // part must not be empty: it would be found at the same place again and again, and the loop
    // would not end.
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The status of a failed file import ("{label}: {error}") used to name the
// file two or three times: the decoder, the import and the label each put
// the path in front.
TEST(FileImport, AFailureStatusNamesTheFileOnce) {
    TempLibrary library;
    // No extension and no image content, so neither the name nor the bytes give a format, and the
    // fallback is tried as well.
    auto const notes = library.write("maps", fixtures::text_bytes("00400000-00452000 r-xp 00000000 08:02 173521"));
    auto const missing = library.dir.path() / "missing.png";
    auto const broken_svg = library.write("broken.svg", fixtures::text_bytes("not a document"));
    std::string const no_fallback = "; native fallback failed: native fallback is not available on this platform";
    struct Case {
        std::filesystem::path path;
        std::string status_start;
    } const cases[] = {
        { notes, notes.string() + ": failed to determine image format: The image format could not be determined" + no_fallback },
        { missing, missing.string() + ": failed to open image: No such file or directory" },
        { broken_svg, broken_svg.string() + ": failed to parse SVG: " },
    };
    for (auto const& [path, status_start] : cases) {
        auto result = run_import_request(library.storage, { ImportRequest::File { target_on_board(), path } }, nullptr);
        auto const& failed = expect_kind<ImportResult::Failed>(result);
        // Put together as the status line is, since a repeat only shows once the label and the
        // error stand side by side.
        std::string const status = fmt::format("{}: {}", failed.label, failed.error);
        EXPECT_TRUE(status.starts_with(status_start)) << status;
        EXPECT_EQ(occurrences(status, path.string()), 1u) << status;
    }
}

// A texture that cannot be made used to leave the asset, the placement and
// the stored copy behind while the import was reported as failed.
TEST(FileImport, FailureAfterTheRowsWereWrittenUndoesTheImport) {
    TempLibrary library;
    MemoryGpu gpu;
    // The upload comes after the rows, the original and the working preview are written, so
    // failing it leaves all of them to be undone.
    gpu.fail_uploads = true;
    auto target = target_on_board();
    auto loaded = import_image_file(library.storage, target, library.write("a.png", png_bytes(30, 20)), &gpu);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "failed to upload preview texture: device lost");
    EXPECT_TRUE(library.live_items().empty());
    // The first asset of a new library has id 1, so this asks for the very row the failed import
    // wrote.
    EXPECT_FALSE(library.storage.load_asset(1));
    EXPECT_TRUE(library.storage.load_board_stack(1)->empty());
    EXPECT_TRUE(library.originals().empty());
    EXPECT_TRUE(library.thumbs().empty());
}

// An original whose bytes could not be put on the disk used to be recorded
// all the same: after a power cut its row named an empty file.
TEST(FileImport, AnOriginalThatCannotReachTheDiskFailsTheImportWithItsReason) {
    TempLibrary library;
    // Both roads into the library are covered: copying a file, and encoding pixels from the
    // clipboard. The source file is written here, while the disk calls still work.
    struct Case {
        std::string_view name;
        ImportRequest request;
    } const cases[] = {
        { "file", ImportRequest::File { target_on_board(), library.write("a.png", png_bytes(30, 20)) } },
        { "clipboard image",
          ImportRequest::ClipboardImage { target_on_board(), fixtures::pixel_bytes(fixtures::pattern_rgba(4, 4)), 4, 4 } },
    };
    // Replaces the flush call for the whole process. The destructor puts the system's calls back
    // however the scope is left, so later tests do not run on a broken disk.
    struct BrokenDisk {
        BrokenDisk() {
            db::disk_calls.flush_data = [](int) {
                // The reason in the message comes from errno, so it is set as a real failed call
                // would set it: EIO reads "Input/output error".
                errno = EIO;
                return -1;
            };
        }
        ~BrokenDisk() { db::disk_calls = db::SYSTEM_DISK_CALLS; }
    };
    for (auto const& [name, request] : cases) {
        BrokenDisk broken;
        auto result = run_import_request(library.storage, request, nullptr);
        auto const& failed = expect_kind<ImportResult::Failed>(result);
        EXPECT_EQ(failed.error, "failed to flush original to disk: Input/output error") << name;
    }
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
    EXPECT_TRUE(library.thumbs().empty());
}

// The undo used to delete the original and its previews even when the row
// could not be archived, leaving a live placement whose picture was gone.
TEST(FileImport, AnUndoThatCannotArchiveTheRowKeepsItsFiles) {
    TempLibrary library;
    // The trigger aborts an update of the archived column on assets, which is the step the undo
    // needs. The import's own inserts do not fire it, so the import gets as far as the upload.
    library.exec("CREATE TRIGGER refuse_archive BEFORE UPDATE OF archived ON assets "
                 "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    MemoryGpu gpu;
    gpu.fail_uploads = true;
    auto target = target_on_board();
    auto loaded = import_image_file(library.storage, target, library.write("a.png", png_bytes(30, 20)), &gpu);
    ASSERT_FALSE(loaded);
    auto const items = library.live_items();
    ASSERT_EQ(items.size(), 1u);
    // Exactly one original is left and it is the one the live row names, so the placement still
    // has its picture.
    EXPECT_EQ(library.originals(), std::vector { std::filesystem::path(items[0].asset.original_path) });
    EXPECT_TRUE(library.storage.find_existing_preview(items[0].asset.id, 2000, PreviewTier::Working));
}

TEST(FileImport, UnwritablePreviewFolderStillImportsWithTexture) {
    TempLibrary library;
    std::filesystem::remove_all(library.storage.thumbs_dir);
    // A plain file under the folder's name makes writing inside it fail for a privileged user too,
    // whom permission bits would not stop.
    library.write("library/thumbs", fixtures::text_bytes("a file where the folder was"));
    MemoryGpu gpu;
    auto target = target_on_board();
    auto loaded = import_image_file(library.storage, target, library.write("a.png", png_bytes(30, 20)), &gpu);
    ASSERT_TRUE(loaded) << loaded.error();
    // The texture is made from pixels in memory, so it does not need the preview file that could
    // not be written.
    EXPECT_TRUE(std::holds_alternative<PreviewVisual::Texture>(loaded->visual.kind));
    EXPECT_EQ(library.live_items().size(), 1u);
}

TEST(FileImport, AnimatedGifCarriesFramesWithItsFirstAsTheStill) {
    // An 8×6 animation of three frames. The frames go to the canvas at the
    // smaller of the working and texture sizes; the working preview file is
    // the first frame at the working size.
    struct Case {
        char const* name;
        uint32_t working_side, texture_side;
        uint32_t frame_width, frame_height;
        uint32_t file_width, file_height;
    } const cases[] = {
        { "larger than the working size", 4, 8192, 4, 3, 4, 3 },
        { "within the working size", 2000, 8192, 8, 6, 8, 6 },
        { "a GPU smaller than the working size", 4, 2, 2, 1, 4, 3 },
        { "a GPU smaller than a picture that fits", 2000, 4, 4, 3, 8, 6 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempLibrary library;
        MemoryGpu gpu;
        auto target = target_on_board();
        target.canvas_image_max_side = c.working_side;
        target.max_texture_side = c.texture_side;
        auto loaded = import_image_file(library.storage, target, library.write("spin.gif", animated_gif(3)), &gpu);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded->animation);
        EXPECT_EQ(loaded->animation->frames.size(), 3u);
        EXPECT_EQ(loaded->animation->width, c.frame_width);
        EXPECT_EQ(loaded->animation->height, c.frame_height);
        EXPECT_EQ(loaded->preview_width, c.frame_width);
        EXPECT_EQ(loaded->preview_height, c.frame_height);
        // The still is the first frame at the canvas size, pixel for pixel, so the picture does
        // not change when the animation starts.
        EXPECT_EQ(loaded->preview_rgba, loaded->animation->frames.front().rgba);
        EXPECT_TRUE(std::holds_alternative<PreviewVisual::NoTexture>(loaded->visual.kind));
        // The job uploads nothing for an animation, even with a renderer at hand: the frames
        // travel as pixels in the result.
        EXPECT_EQ(gpu.uploads, 0);
        EXPECT_EQ(loaded->item.asset.mime_type, "image/gif");

        // The lookup uses the working size and not the texture size, because the file on disk does
        // not depend on the GPU.
        auto file = library.storage.find_existing_preview(loaded->item.asset.id, c.working_side, PreviewTier::Working);
        ASSERT_TRUE(file);
        auto working = decode_image_file(*file);
        ASSERT_TRUE(working) << working.error();
        EXPECT_EQ(std::pair(working->width, working->height), std::pair(c.file_width, c.file_height));
    }
}

TEST(FileImport, PreferredCentreIsKeptWhileClear) {
    TempLibrary library;
    auto target = target_on_board();
    target.preferred_centre = BoardPoint { 500, 400 };
    auto first = import_image_file(library.storage, target, library.write("a.png", png_bytes(100, 100)), nullptr);
    ASSERT_TRUE(first) << first.error();
    // The placement's position is its centre, so it equals the preferred point with no half width
    // taken off.
    EXPECT_EQ(first->item.item.x, 500.0f);
    EXPECT_EQ(first->item.item.y, 400.0f);
    // The same spot is now taken: the second image goes beside the first.
    auto second = import_image_file(library.storage, target, library.write("b.png", png_bytes(100, 100)), nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(std::pair(second->item.item.x, second->item.item.y), std::pair(500.0f, 400.0f));
}

TEST(ClipboardImport, PixelsAreStoredAsPngAndScaledTowardsTheTargetArea) {
    TempLibrary library;
    auto target = target_on_board();
    target.trace = ImportTrace::starting_now();
    auto rgba = fixtures::pattern_rgba(1200, 900, false);
    auto loaded = import_clipboard_image(library.storage, target, fixtures::pixel_bytes(rgba), 1200, 900, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->source, ImportSourceKind::Clipboard);
    // 1200 * 900 is 1080000 pixels, and the root of 90000 / 1080000 is about 0.2887.
    EXPECT_NEAR(loaded->item.item.scale, 0.2887f, 0.0001f);
    EXPECT_EQ(loaded->item.asset.mime_type, "image/png");
    std::filesystem::path const path = loaded->item.asset.original_path;
    EXPECT_TRUE(path.filename().string().ends_with("-clipboard.png")) << path;
    // The recorded size is that of the encoded PNG on disk, not of the raw pixels that came in.
    EXPECT_EQ(loaded->item.asset.file_size, int64_t(std::filesystem::file_size(path)));
    auto stored = decode_image_file(path);
    ASSERT_TRUE(stored);
    // PNG is lossless, so the pixels must come back exactly.
    EXPECT_EQ(stored->rgba, rgba);
    ASSERT_TRUE(loaded->trace);
    // The clipboard hands over pixels that are already decoded, so that step takes no time.
    EXPECT_EQ(loaded->trace->decode.count(), 0);
    EXPECT_TRUE(library.storage.find_existing_preview(loaded->item.asset.id, 2000, PreviewTier::Working));

    // With automatic scaling off, the same picture is placed at its full size.
    target.auto_scale = false;
    auto unscaled = import_clipboard_image(library.storage, target, fixtures::pixel_bytes(rgba), 1200, 900, nullptr);
    ASSERT_TRUE(unscaled) << unscaled.error();
    EXPECT_EQ(unscaled->item.item.scale, 1.0f);
}

TEST(ClipboardImport, FailureAfterTheRowsWereWrittenUndoesTheImport) {
    TempLibrary library;
    MemoryGpu gpu;
    gpu.fail_uploads = true;
    auto target = target_on_board();
    // The clipboard road stores its own original and rows, so it needs the same undo as a file
    // import when the upload fails.
    auto loaded = import_clipboard_image(library.storage, target, fixtures::pixel_bytes(fixtures::pattern_rgba(8, 8)), 8, 8, &gpu);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(library.live_items().empty());
    EXPECT_TRUE(library.originals().empty());
    EXPECT_TRUE(library.thumbs().empty());
}

}  // namespace
