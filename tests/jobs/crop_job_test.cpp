/*
 * Runs the crop job against a real temporary library and checks both the answer it returns and
 * what it leaves on disk. A fixture writes a patterned PNG, keeps its raw pixels for comparison,
 * and builds requests that name the picture as their asset. The answer owns the stored file under
 * a temporary name, so tests read it while the answer lives and expect it gone afterwards. Further
 * cases vary the size limits, the file name and the source, and run with no renderer, a working
 * one or one whose uploads fail.
 */
#include "import_test_support.h"

using namespace import_test;

namespace {

// The source picture lies outside the originals folder, so a file found in that folder was put
// there by the job.
struct CropFixture {
    TempLibrary library;
    Bytes rgba;
    AssetRecord asset;

    CropFixture(uint32_t width, uint32_t height, std::string filename = "photo.final.png") {
        rgba = fixtures::pattern_rgba(width, height, true);
        asset.id = 5;
        asset.original_path = library.write("source.png", fixtures::encode_png(width, height, PNG_FORMAT_RGBA, rgba.data()));
        asset.filename = std::move(filename);
        asset.mime_type = "image/png";
        asset.width = width;
        asset.height = height;
    }

    // The rectangle goes in as given, unclamped, because clamping is the job's work. Both offsets
    // are exact in binary floating point, which lets a test compare the centre offset with plain
    // equality.
    ImportRequest::Crop request(CropRect rect) const {
        ImportRequest::Crop crop;
        crop.crop.asset = asset;
        crop.crop.item_id = 9;
        crop.crop.rect = rect;
        crop.crop.offset_x = 1.5f;
        crop.crop.offset_y = -2.0f;
        crop.max_texture_side = 8192;
        crop.canvas_image_max_side = 2000;
        return crop;
    }

    // Cuts the expected pixels from the source buffer, four bytes each, with no bounds check: the
    // rectangle must lie inside the picture. In a 40 wide picture, x 30 and y 20 start at byte (20
    // * 40 + 30) * 4 = 3320.
    Bytes region(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        Bytes out;
        for (uint32_t row = y; row < y + h; ++row) {
            auto const* start = rgba.data() + (size_t(row) * asset.width + x) * 4;
            out.insert(out.end(), start, start + size_t(w) * 4);
        }
        return out;
    }
};

TEST(CropJob, StoresTheClampedRegionAsPngWithItsPreview) {
    CropFixture fixture(40, 30);
    // The rectangle reaches past the 40 by 30 picture, which leaves 40 - 30 = 10 columns and 30 -
    // 20 = 10 rows.
    auto result = run_crop_job(fixture.library.storage, fixture.request({ 30, 20, 50, 50 }), nullptr);
    auto const& cropped = expect_kind<ImportResult::Cropped>(result);
    EXPECT_EQ(cropped.width, 10u);
    EXPECT_EQ(cropped.height, 10u);
    EXPECT_EQ(cropped.preview_width, 10u);
    EXPECT_EQ(cropped.preview_height, 10u);
    EXPECT_EQ(cropped.item_id, 9);
    EXPECT_EQ(cropped.centre_offset, (Point { 1.5f, -2.0f }));
    EXPECT_EQ(cropped.tier, PreviewTier::Overview);
    EXPECT_TRUE(std::holds_alternative<PreviewVisual::NoTexture>(cropped.visual.kind));
    ASSERT_TRUE(cropped.original);
    auto const& original = *cropped.original;
    EXPECT_EQ(cropped.file_size, std::filesystem::file_size(original.temporary_path()));
    EXPECT_EQ(original.path().parent_path(), fixture.library.storage.originals_dir);
    EXPECT_TRUE(original.path().filename().string().ends_with("-photo-final-crop.png")) << original.path();
    auto stored = decode_image_file(original.temporary_path());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->rgba, fixture.region(30, 20, 10, 10));
    // A 10 by 10 crop is under the size limits, so the preview is the crop itself, unscaled.
    EXPECT_EQ(cropped.preview_rgba, stored->rgba);
    // No rows are written by the job, so the file keeps its temporary name.
    EXPECT_TRUE(fixture.library.live_items().empty());
    EXPECT_FALSE(std::filesystem::exists(original.path()));
}

TEST(CropJob, AnAnswerDroppedUnappliedLeavesNoFile) {
    CropFixture fixture(40, 30);
    {
        // The result must die with this inner block: the folder check after it depends on the
        // file's owner being gone.
        auto result = run_crop_job(fixture.library.storage, fixture.request({ 0, 0, 10, 10 }), nullptr);
        auto const& cropped = expect_kind<ImportResult::Cropped>(result);
        ASSERT_TRUE(cropped.original);
        EXPECT_TRUE(std::filesystem::exists(cropped.original->temporary_path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(fixture.library.storage.originals_dir));
}

TEST(CropJob, PreviewSideIsCappedAt1024AndTheTextureLimit) {
    // The longer side is held to the smallest of 1024, the canvas limit and the texture limit, and
    // a smaller crop is not enlarged. The other side follows in proportion, rounded down: 2000 *
    // 1024 / 3000 = 682.67 gives 682.
    struct Case {
        uint32_t crop_w, crop_h;
        uint32_t max_side;
        uint64_t texture_side;
        uint32_t preview_w, preview_h;
    } const cases[] = {
        { 3000, 2000, 2000, 8192, 1024, 682 },
        { 800, 600, 2000, 8192, 800, 600 },
        { 800, 600, 300, 8192, 300, 225 },
        { 800, 600, 2000, 100, 100, 75 },
    };
    CropFixture fixture(3000, 2000);
    for (auto const& c : cases) {
        auto request = fixture.request({ 0, 0, c.crop_w, c.crop_h });
        request.canvas_image_max_side = c.max_side;
        request.max_texture_side = c.texture_side;
        auto result = run_crop_job(fixture.library.storage, request, nullptr);
        auto const& cropped = expect_kind<ImportResult::Cropped>(result);
        EXPECT_EQ(std::pair(cropped.preview_width, cropped.preview_height), std::pair(c.preview_w, c.preview_h))
            << c.crop_w << " " << c.max_side << " " << c.texture_side;
        EXPECT_EQ(cropped.preview_rgba.size(), size_t(c.preview_w) * c.preview_h * 4);
    }
}

TEST(CropJob, StemFallsBackToImage) {
    struct Case {
        char const* filename;
        char const* ending;
    // The storage cleans the dot out of the stem it is given.
    } const cases[] = { { "photo.final.jpg", "-photo-final-crop.png" }, { "", "-image-crop.png" },
                        { "plain", "-plain-crop.png" } };
    for (auto const& c : cases) {
        // Only the last extension is taken off, so "photo.final" is still the stem. The file name
        // is set in the constructor, hence a new fixture for each case.
        CropFixture fixture(8, 8, c.filename);
        auto result = run_crop_job(fixture.library.storage, fixture.request({ 0, 0, 4, 4 }), nullptr);
        auto const& cropped = expect_kind<ImportResult::Cropped>(result);
        ASSERT_TRUE(cropped.original);
        EXPECT_TRUE(cropped.original->path().filename().string().ends_with(c.ending)) << c.ending;
    }
}

TEST(CropJob, FailuresNameTheSourceAndLeaveNoFile) {
    CropFixture fixture(8, 8);
    auto svg = fixture.request({ 0, 0, 4, 4 });
    svg.crop.asset.mime_type = "image/svg+xml; charset=utf-8";
    // The file does not exist, yet the error expected is the one about SVG: the type is refused
    // before the path is opened, even with a charset after it.
    svg.crop.asset.original_path = fixture.library.dir.path() / "does-not-exist.svg";
    auto missing = fixture.request({ 0, 0, 4, 4 });
    missing.crop.asset.original_path = fixture.library.dir.path() / "gone.png";
    // Once waited for a writer in its open, for ever.
    auto pipe = fixture.request({ 0, 0, 4, 4 });
    pipe.crop.asset.original_path = fixture.library.dir.path() / "pipe.png";
    ASSERT_NO_FATAL_FAILURE(make_writerless_pipe(pipe.crop.asset.original_path));

    struct Case {
        ImportRequest::Crop request;
        MemoryGpu gpu;
        std::string error_start;
    };
    std::vector<Case> cases;
    cases.push_back({ svg, {}, "SVG cropping is not supported yet" });
    cases.push_back({ missing, {}, "failed to open image: " });
    cases.push_back({ pipe, {}, std::string(ORIGINAL_NOT_REGULAR_ERROR) });
    cases.push_back({ fixture.request({ 0, 0, 4, 4 }), {}, "failed to upload preview texture: device lost" });
    // The flag is set on the stored case, as that is the renderer the loop passes to the job. This
    // request is sound up to the upload, so the folder check at the end covers a late failure too.
    cases.back().gpu.fail_uploads = true;
    for (auto& c : cases) {
        auto result = answer_without_waiting_on(c.request.crop.asset.original_path,
                                                [&] { return run_crop_job(fixture.library.storage, c.request, &c.gpu); });
        ASSERT_TRUE(result) << c.error_start << ": the crop waited for a writer";
        auto const& failed = expect_kind<ImportResult::Failed>(*result);
        // A crop starts from an item already on a board, so its failure is tied to item 9 and
        // carries no board or placeholder.
        EXPECT_FALSE(failed.board_id);
        EXPECT_FALSE(failed.placeholder_id);
        EXPECT_EQ(failed.item_id, std::optional<int64_t>(9));
        EXPECT_EQ(failed.label, c.request.crop.asset.original_path);
        EXPECT_TRUE(failed.error.starts_with(c.error_start)) << failed.error;
    }
    EXPECT_TRUE(fixture.library.originals().empty());
}

TEST(CropJob, UploadsThePreviewWhenARendererIsThere) {
    CropFixture fixture(16, 16);
    MemoryGpu gpu;
    auto result = run_crop_job(fixture.library.storage, fixture.request({ 2, 2, 8, 4 }), &gpu);
    auto const& cropped = expect_kind<ImportResult::Cropped>(result);
    auto const* texture = std::get_if<PreviewVisual::Texture>(&cropped.visual.kind);
    ASSERT_TRUE(texture);
    EXPECT_EQ(std::pair(texture->texture->width, texture->texture->height), std::pair(8u, 4u));
}

}  // namespace
