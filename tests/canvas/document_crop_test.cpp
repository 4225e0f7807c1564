/*
 * Checks cropping at two levels: the pure pixel cut of document::crop_preview, and the document's
 * life cycle around it. A request goes to begin_crop, which shows the crop from cached pixels and
 * keeps the former placement in crop_originals. After that either finish_crop points the placement
 * at a new asset or cancel_pending_crop puts the old one back. The pixels come from a gradient
 * whose bytes name their own column and row, so a wrong offset shows up as a wrong coordinate.
 * Each test builds its own board, so no state passes between them.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

using namespace canvas_test;

namespace {

// The (column, row) of each pixel of a crop of the gradient preview.
std::vector<std::pair<int, int>> pixels_of(RgbaImage const& image) {
    // Red holds the column and green the row, so the pair is read straight from the first two
    // bytes of each pixel. The bound i + 3 skips an incomplete pixel at the end, and an empty
    // image gives an empty list.
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) out.emplace_back(image.rgba[i], image.rgba[i + 1]);
    return out;
}

// A 1000 × 500 asset shown from a 100 × 50 preview, placement 5 at (100, 100), scale 2.
struct CropBoard {
    // Source and preview differ by a factor of 10 on both axes, which the expected sizes below
    // rely on. The scale is a parameter so that a test can pass 0. The preview is applied in the
    // body, when maker and doc are both constructed.
    CropBoard(float scale = 2) {
        doc.apply_placement_preview(maker, loaded(record(5, 42, 100, 100, scale, 0, 1000, 500), 100, 50));
    }
    // Takes the asset from the placement as it stands at the time of the call, so after a
    // begin_crop it carries the cropped size. The document must still hold a placement, since
    // index 0 is read unchecked.
    CropRequest request(CropRect rect, float dx = 10, float dy = -5) const {
        return { doc.placements[0].record.asset, 5, rect, dx, dy };
    }
    FakeTextureMaker maker;
    CanvasDocument doc;
};

// Builds the result of a finished crop job with a pixel buffer that matches its size. Leaving the
// texture out makes finish_crop create one through the texture maker.
CroppedPreview cropped_preview(int64_t item_id, float dx, float dy, uint32_t width = 1, uint32_t height = 1,
                               std::optional<CanvasTexture::Shared> texture = std::nullopt) {
    CroppedPreview cropped;
    cropped.item_id = item_id;
    cropped.offset_x = dx;
    cropped.offset_y = dy;
    cropped.rgba = gradient(width, height);
    cropped.width = width;
    cropped.height = height;
    cropped.texture = std::move(texture);
    cropped.tier = PreviewTier::Overview;
    return cropped;
}

}  // namespace

// Each case gives a rectangle in source pixels and the preview block it should yield, 10 source
// pixels to one preview pixel. Rounded outwards: columns 15 to 35 become 1.5 to 3.5, hence 1 to 4
// and a width of 3; rows 25 to 55 become 2 to 6, a height of 4. Empty and outside rectangles still
// give one pixel, clamped into the preview. In the last case 500 + 4294967295 would wrap to 499 in
// 32 bits, before the start, so the end has to stop at the maximum instead.
TEST(CropPreview, MapsTheSourceRectangleOntoPreviewPixels) {
    auto const preview = gradient(100, 50);
    struct Case {
        char const* name;
        CropRect rect;
        uint32_t width, height;
        std::pair<int, int> first;
    } const cases[] = {
        { "whole", { 0, 0, 1000, 500 }, 100, 50, { 0, 0 } },
        { "one source pixel at the right edge", { 995, 0, 1, 1 }, 1, 1, { 99, 0 } },
        { "empty rectangle", { 10, 10, 0, 0 }, 1, 1, { 1, 1 } },
        { "outside the source", { 2000, 0, 10, 10 }, 1, 1, { 99, 0 } },
        { "rounded outwards", { 15, 25, 20, 30 }, 3, 4, { 1, 2 } },
        { "saturating end", { 500, 250, 4294967295u, 4294967295u }, 50, 25, { 50, 25 } },
    };
    for (auto const& c : cases) {
        auto cropped = document::crop_preview(preview, 100, 50, 1000, 500, c.rect);
        ASSERT_TRUE(cropped) << c.name << ": " << cropped.error();
        EXPECT_EQ(cropped->width, c.width) << c.name;
        EXPECT_EQ(cropped->height, c.height) << c.name;
        // Fatal on a mismatch, because front() below needs at least one pixel. The width is
        // widened first so that the product is computed as std::size_t.
        ASSERT_EQ(cropped->rgba.size(), std::size_t { c.width } * c.height * 4) << c.name;
        EXPECT_EQ(pixels_of(*cropped).front(), c.first) << c.name;
    }
    // Rows are taken in order, each with its columns.
    auto block = document::crop_preview(preview, 100, 50, 1000, 500, { 20, 10, 20, 20 });
    ASSERT_TRUE(block);
    EXPECT_EQ(pixels_of(*block), (std::vector<std::pair<int, int>> { { 2, 1 }, { 3, 1 }, { 2, 2 }, { 3, 2 } }));
}

TEST(CropPreview, RefusesZeroSizesAndMismatchedBuffers) {
    auto const preview = gradient(100, 50);
    // One byte less than the 100 × 50 × 4 = 20000 that the stated dimensions call for.
    support::PixelBytes const short_buffer(preview.begin(), preview.end() - 1);
    // The cases point at the two buffers rather than copying them. A zero in the source size and a
    // zero in the preview size must give the same message.
    struct Case { support::PixelBytes const* pixels; uint32_t pw, ph, sw, sh; char const* error; } const cases[] = {
        { &preview, 100, 50, 0, 500, "cannot crop zero-sized preview" },
        { &preview, 100, 0, 1000, 500, "cannot crop zero-sized preview" },
        { &short_buffer, 100, 50, 1000, 500, "cached preview pixels did not match preview dimensions" },
    };
    for (auto const& c : cases) {
        auto cropped = document::crop_preview(*c.pixels, c.pw, c.ph, c.sw, c.sh, { 0, 0, 10, 10 });
        ASSERT_FALSE(cropped);
        EXPECT_EQ(cropped.error(), c.error);
    }
}

// The placement moves by the offset times its scale: 100 + 10 × 2 = 120 and 100 - 5 × 2 = 90. Its
// asset takes the size of the rectangle while the scale stays, so the remaining pixels are drawn
// as large as before.
TEST(BeginCrop, ShowsTheCropAtOnceAndKeepsThePlacementBefore) {
    CropBoard board;
    ASSERT_TRUE(board.doc.begin_crop(board.maker, board.request({ 100, 50, 300, 200 })));

    ImagePlacement const& shown = board.doc.placements[0];
    EXPECT_EQ(shown.record.item.x, 120.0f);
    EXPECT_EQ(shown.record.item.y, 90.0f);
    EXPECT_EQ(shown.record.item.scale, 2.0f);
    EXPECT_EQ(shown.record.asset.width, 300u);   // drawn at the crop's size times the scale
    EXPECT_EQ(shown.record.asset.height, 200u);
    EXPECT_EQ(shown.tier, PreviewTier::Working);
    // The 300 × 200 source rectangle covers 30 × 20 pixels of the preview.
    EXPECT_EQ(shown.texture.size(), (std::pair<uint32_t, uint32_t> { 30, 20 }));
    EXPECT_EQ(board.maker.made.back()->name, "asset-42-item-5-pending-crop");
    ASSERT_TRUE(board.doc.crop_originals.contains(5));
    // The kept copy has the position from before the move; cancelling and later geometry depend on
    // it.
    EXPECT_EQ(board.doc.crop_originals.at(5).placement.record.item.x, 100.0f);
    // A crop that is merely shown must not mark the placement as changed.
    EXPECT_TRUE(board.doc.dirty_placement_ids.empty());
}

// With a scale of 0 the offset would vanish, so a least scale of 0.01 is used: 100 + 10 × 0.01 =
// 100.1 and 100 - 5 × 0.01 = 99.95.
TEST(BeginCrop, ATinyScaleMovesByTheLeastScale) {
    CropBoard board(0);
    ASSERT_TRUE(board.doc.begin_crop(board.maker, board.request({ 0, 0, 10, 10 })));
    EXPECT_FLOAT_EQ(board.doc.placements[0].record.item.x, 100.1f);
    EXPECT_FLOAT_EQ(board.doc.placements[0].record.item.y, 99.95f);
}

TEST(BeginCrop, FailsWithoutThePlacementOrItsPixels) {
    CropBoard board;
    CropRequest missing = board.request({ 0, 0, 10, 10 });
    missing.item_id = 6;
    auto r = board.doc.begin_crop(board.maker, missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "missing canvas item 6");

    board.doc.preview_pixels.clear();   // as for an SVG, whose pixels are never cached
    r = board.doc.begin_crop(board.maker, board.request({ 0, 0, 10, 10 }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "missing cached pixels for asset 42");
    // Neither refusal leaves a kept original behind, so there is nothing to cancel after them.
    EXPECT_TRUE(board.doc.crop_originals.empty());
    EXPECT_EQ(board.doc.placements[0].record.item.x, 100.0f);
}

TEST(BeginCrop, AFailedPixelCropLeavesThePlacementAndCancelRestoresIt) {
    CropBoard board;
    // The cache holds pointers to constant bytes, so the test shortens a copy and puts that in
    // place of the cached entry.
    auto short_pixels = *board.doc.preview_pixels[42];
    short_pixels.pop_back();
    board.doc.preview_pixels[42] = std::make_shared<support::PixelBytes const>(std::move(short_pixels));
    board.doc.pending_crop_ids = { 5 };
    auto r = board.doc.begin_crop(board.maker, board.request({ 0, 0, 10, 10 }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cached preview pixels did not match preview dimensions");
    // Unlike a missing placement or missing pixels, this failure comes after the original has been
    // kept. The caller therefore still has to cancel in order to drop it.
    EXPECT_TRUE(board.doc.crop_originals.contains(5));
    EXPECT_EQ(board.doc.placements[0].record.item.x, 100.0f);

    // Comparing handles proves that cancelling brings back the very same texture, not a new one
    // with equal pixels.
    auto texture_before = std::get<CanvasTexture::Managed>(board.doc.placements[0].texture.kind).handle;
    board.doc.cancel_pending_crop(5);
    EXPECT_EQ(board.doc.placements[0].record, record(5, 42, 100, 100, 2, 0, 1000, 500));
    EXPECT_EQ(std::get<CanvasTexture::Managed>(board.doc.placements[0].texture.kind).handle, texture_before);
    EXPECT_TRUE(board.doc.pending_crop_ids.empty());
    EXPECT_TRUE(board.doc.crop_originals.empty());
}

// Whatever happens after the first begin_crop, the kept state must stay the uncropped one.
// Otherwise a cancel would return to an intermediate crop.
TEST(CropState, TwoPendingCropsKeepTheStateBeforeTheFirst) {
    CropBoard board;
    board.doc.pending_crop_ids = { 5 };
    ASSERT_TRUE(board.doc.begin_crop(board.maker, board.request({ 100, 50, 300, 200 })));
    // The second request is in the shown crop's pixels, which are not cached:
    // it is refused and the state before the first crop stays kept.
    CropRequest second = board.request({ 0, 0, 100, 100 }, 1, 1);
    second.asset = board.doc.placements[0].record.asset;
    // The shown crop is 30 × 20 and would need 2400 bytes, while the asset's preview was loaded
    // with 20000.
    auto refused = board.doc.begin_crop(board.maker, second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cached preview pixels did not match preview dimensions");

    // The source is the uncropped record with its full preview, although the placement on the
    // board already shows the crop.
    auto source = board.doc.crop_source(5);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->record, record(5, 42, 100, 100, 2, 0, 1000, 500));
    EXPECT_EQ(source->pixels, gradient(100, 50));
    EXPECT_EQ(source->preview_width, 100u);
    EXPECT_EQ(source->preview_height, 50u);

    CroppedPreview const cropped = cropped_preview(5, 10, -5);
    // The offset is applied to the kept position, 100 + 10 × 2 = 120. Starting from the shown
    // placement, already at 120, would move it twice and give 140.
    auto row = board.doc.cropped_placement_geometry(cropped);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->x, 120.0f);
    EXPECT_EQ(row->y, 90.0f);

    board.doc.cancel_pending_crop(5);
    EXPECT_EQ(board.doc.placements[0].record, record(5, 42, 100, 100, 2, 0, 1000, 500));
    EXPECT_EQ(board.doc.placements[0].texture.size(), (std::pair<uint32_t, uint32_t> { 100, 50 }));
}

// Finishing replaces row, asset, texture and tier together, caches the pixels under the new asset
// id and drops both the requested tier and the kept original.
TEST(CropState, FinishPointsThePlacementAtTheNewAsset) {
    CropBoard board;
    board.doc.pending_crop_ids = { 5 };
    ASSERT_TRUE(board.doc.begin_crop(board.maker, board.request({ 100, 50, 300, 200 })));
    board.doc.requested_tiers[5] = PreviewTier::Detail;

    auto uploaded = std::make_shared<PreviewTexture>();
    uploaded->width = 30;
    uploaded->height = 20;
    CroppedPreview const cropped = cropped_preview(5, 10, -5, 30, 20, CanvasTexture::Shared { uploaded });
    auto row = board.doc.cropped_placement_geometry(cropped);
    ASSERT_TRUE(row);
    AssetRecord asset = record(0, 77, 0, 0, 1, 0, 300, 200).asset;
    BoardItemRecord new_row = *row;
    // The row from cropped_placement_geometry supplies the position; the test sets the id of the
    // new asset itself, as the caller of finish_crop.
    new_row.asset_id = 77;
    ASSERT_TRUE(board.doc.finish_crop(board.maker, cropped, asset, new_row));

    ImagePlacement const& p = board.doc.placements[0];
    EXPECT_EQ(p.record.item, new_row);
    EXPECT_EQ(p.record.asset, asset);
    EXPECT_EQ(p.tier, PreviewTier::Overview);
    // The uploaded texture is adopted as it is; the same pointer means that nothing was uploaded
    // again.
    EXPECT_EQ(std::get<CanvasTexture::Shared>(p.texture.kind).preview, uploaded);
    EXPECT_EQ(*board.doc.preview_pixels.at(77), gradient(30, 20));
    EXPECT_FALSE(board.doc.requested_tiers.contains(5));
    EXPECT_FALSE(board.doc.crop_originals.contains(5));
    EXPECT_EQ(board.doc.pending_crop_ids, (std::vector<int64_t> { 5 }));

    // The application then retires the pending id; the finished crop stays.
    board.doc.cancel_pending_crop(5);
    // With the original gone, cancelling has nothing to restore and just removes the id.
    EXPECT_EQ(board.doc.placements[0].record.asset.id, 77);
    EXPECT_TRUE(board.doc.pending_crop_ids.empty());
}

// No begin_crop comes first, so finishing does not depend on a kept original. The texture has the
// 3 × 2 size of the pixels, not the 100 × 50 of the asset record.
TEST(CropState, FinishWithoutTheTextureMakesOneFromThePixels) {
    CropBoard board;
    CroppedPreview const cropped = cropped_preview(5, 0, 0, 3, 2);
    AssetRecord asset = record(0, 78).asset;
    ASSERT_TRUE(board.doc.finish_crop(board.maker, cropped, asset, board.doc.placements[0].record.item));
    EXPECT_EQ(board.maker.made.back()->name, "asset-78-item-5");
    EXPECT_EQ(board.doc.placements[0].texture.size(), (std::pair<uint32_t, uint32_t> { 3, 2 }));
}

TEST(CropState, FinishingForARemovedPlacementFailsButKeepsThePixels) {
    CropBoard board;
    ASSERT_TRUE(board.doc.begin_crop(board.maker, board.request({ 0, 0, 10, 10 })));
    // Removing the placement leaves its entry in crop_originals, which the later geometry call
    // uses.
    board.doc.remove_placements(std::vector<int64_t> { 5 });
    CroppedPreview const cropped = cropped_preview(5, 0, 0);
    auto r = board.doc.finish_crop(board.maker, cropped, record(0, 79).asset, BoardItemRecord {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "missing canvas item 5");
    EXPECT_TRUE(board.doc.preview_pixels.contains(79));

    // Geometry and source still come from the kept state until it is cancelled.
    EXPECT_TRUE(board.doc.cropped_placement_geometry(cropped));
    board.doc.cancel_pending_crop(5);
    EXPECT_TRUE(board.doc.crop_originals.empty());
    // Cancelling drops the kept state but does not bring a removed placement back to the board.
    EXPECT_TRUE(board.doc.placements.empty());
    auto source = board.doc.crop_source(5);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), "missing canvas item 5");
    EXPECT_EQ(board.doc.cropped_placement_geometry(cropped).error(), "missing canvas item 5");
}

// Both occurrences of 5 go and 9 stays, so a repeated id cannot linger as pending. The placement
// is untouched because no original was kept for it.
TEST(CropState, CancellingANeverCroppedIdOnlyRetiresIt) {
    CropBoard board;
    board.doc.pending_crop_ids = { 5, 9, 5 };
    board.doc.cancel_pending_crop(5);
    EXPECT_EQ(board.doc.pending_crop_ids, (std::vector<int64_t> { 9 }));
    EXPECT_EQ(board.doc.placements[0].record, record(5, 42, 100, 100, 2, 0, 1000, 500));
}
