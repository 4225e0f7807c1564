/*
 * Tests the document's own state apart from cropping: what a new document holds, what survives a
 * board switch, how placements are ordered and how long textures and cached pixels live. Previews
 * enter through apply_placement_preview, which fills both the placements and the pixel cache;
 * clear then empties the board and trims that cache. The last tests cover two calculations that
 * need no loaded preview, the key of a text layout and the screen bounds of an annotation.
 * Ownership is observed from outside, through weak pointers, handles and a counting release
 * callback.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace canvas_test;

TEST(CanvasDocumentModel, StartsEmptyWithDefaultCamera) {
    CanvasDocument doc;
    EXPECT_TRUE(doc.placements.empty());
    EXPECT_TRUE(doc.annotations.empty());
    EXPECT_TRUE(doc.stack_order.empty());
    EXPECT_TRUE(doc.selected_placements.empty() && doc.selected_annotations.empty());
    EXPECT_TRUE(doc.preview_pixels.empty() && doc.text_layouts.empty() && doc.requested_tiers.empty()
                && doc.crop_originals.empty());
    EXPECT_EQ(doc.pan, (Point { 0, 0 }));
    EXPECT_EQ(doc.zoom, 1.0f);
    EXPECT_EQ(doc.image_gap, 24.0f);
    EXPECT_EQ(doc.rotation_snap_degrees, 15.0f);
    EXPECT_EQ(doc.canvas_background, CanvasBackground::None);
    EXPECT_TRUE(doc.drag.is_none());
    EXPECT_TRUE(doc.transform_drag.is_none());
    EXPECT_EQ(doc.draft.tool, CanvasTool::None);
    EXPECT_FALSE(doc.group_preview || doc.crop_request || doc.new_annotation || doc.image_move);
}

// Gives each part of the board state a value other than its default first, so that a member left
// out of clear would fail an expectation. The camera and background get unusual values for the
// opposite reason: a reset would show.
TEST(CanvasDocumentModel, ClearEmptiesTheBoardButKeepsCachesAndCamera) {
    FakeTextureMaker maker;
    FakeTextLayouter layouter;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10)));
    doc.upsert_annotation(annotation(5, AnnotationKind::Textbox, 0, 0, 300, 80, "hi"));
    doc.text_layout(layouter, 5, "hi", TextSize::M, AnnotationColor::Default, 200, 1);
    doc.select_all();
    doc.dirty_placement_ids = { 1 };
    doc.dirty_annotation_ids = { 5 };
    doc.archived_annotation_ids = { 9 };
    doc.stack_dirty = true;
    doc.requested_tiers[1] = PreviewTier::Detail;
    // This entry also decides the fate of the cached pixels: clear keeps those of an asset that a
    // kept crop still refers to.
    doc.crop_originals.emplace(1, CropOriginal { doc.placements[0].clone(), { 1, 2, 3, 4 } });
    doc.pending_crop_ids = { 1 };
    doc.upsert_import_placeholder(3, 0, 0, 10, 10, "a.png");
    doc.search_focus_id = 1;
    doc.search_highlight_ids = { 1 };
    doc.marquee = Marquee {};
    doc.editing_textbox_id = 5;
    doc.focus_editor = true;
    doc.pan = { 3, 4 };
    doc.zoom = 2;
    doc.canvas_background = CanvasBackground::Grid;
    doc.background_level = 3;

    doc.clear();

    EXPECT_TRUE(doc.placements.empty() && doc.annotations.empty() && doc.stack_order.empty());
    EXPECT_TRUE(doc.selected_placements.empty() && doc.selected_annotations.empty());
    EXPECT_TRUE(doc.dirty_placement_ids.empty() && doc.dirty_annotation_ids.empty()
                && doc.archived_annotation_ids.empty());
    EXPECT_FALSE(doc.stack_dirty);
    EXPECT_TRUE(doc.text_layouts.empty() && doc.requested_tiers.empty());
    EXPECT_TRUE(doc.pending_crop_ids.empty() && doc.import_placeholders.empty() && doc.search_highlight_ids.empty());
    EXPECT_FALSE(doc.search_focus_id || doc.marquee || doc.editing_textbox_id || doc.focus_editor);
    // Kept across a board switch.
    EXPECT_EQ(doc.preview_pixels.size(), 1u);
    EXPECT_EQ(doc.crop_originals.size(), 1u);
    EXPECT_EQ(doc.pan, (Point { 3, 4 }));
    EXPECT_EQ(doc.zoom, 2.0f);
    EXPECT_EQ(doc.canvas_background, CanvasBackground::Grid);
    EXPECT_EQ(doc.background_level, 3);
}

// Leaving a board once kept the cached pixels of every preview ever applied,
// so memory grew with the library instead of with the open board.
TEST(CanvasDocumentModel, BoardSwitchKeepsCachedPixelsOnlyForTheOpenBoardAndPendingCrops) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    // Sorted before comparing, so the expectations do not depend on the iteration order of the
    // cache.
    auto cached_assets = [&] {
        std::vector<int64_t> ids;
        for (auto const& [asset_id, pixels] : doc.preview_pixels) ids.push_back(asset_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Starts a crop with no offset. The failure is wrapped as Result<void> because both returns of
    // the lambda must have the same type.
    auto crop = [&](int64_t item_id) {
        auto const record = doc.placement_record(item_id);
        if (!record) return Result<void>(fail(fmt::format("no placement {}", item_id)));
        return doc.begin_crop(maker, { record->asset, item_id, { 0, 0, 4, 2 }, 0, 0 });
    };
    // Board A: items 1 and 2 show assets 10 and 11; item 2's crop is still being cut.
    auto load_board_a = [&] {
        doc.apply_placement_preview(maker, loaded(record(1, 10)));
        doc.apply_placement_preview(maker, loaded(record(2, 11)));
    };
    load_board_a();
    ASSERT_TRUE(crop(2));
    // A weak pointer watches the cached pixels of asset 10 without keeping them alive, so it
    // expires as soon as the last real holder lets go.
    std::weak_ptr<support::PixelBytes const> const left_behind = doc.preview_pixels.at(10);

    // Board B: item 3 shows asset 12.
    doc.clear();
    // Asset 10 goes with its board, while asset 11 stays because the crop of item 2 still has its
    // original kept.
    EXPECT_EQ(cached_assets(), (std::vector<int64_t> { 11 }));
    EXPECT_TRUE(left_behind.expired()) << "nothing else may hold the released pixels";
    doc.apply_placement_preview(maker, loaded(record(3, 12)));
    EXPECT_EQ(cached_assets(), (std::vector<int64_t> { 11, 12 }));
    ASSERT_TRUE(crop(3));
    // Cancelling ends the claim on asset 12, so the next clear may release its pixels. Without
    // this, 12 would stay in the cache beside 11.
    doc.cancel_pending_crop(3);

    // Back on board A: what B showed goes, and A's previews, loaded again,
    // crop without reading the original.
    doc.clear();
    EXPECT_EQ(cached_assets(), (std::vector<int64_t> { 11 }));
    EXPECT_TRUE(doc.crop_originals.contains(2));
    load_board_a();
    EXPECT_EQ(cached_assets(), (std::vector<int64_t> { 10, 11 }));
    EXPECT_TRUE(crop(1));
    // The asset takes the width of the crop rectangle, which shows that the crop was really
    // applied from the reloaded preview.
    EXPECT_EQ(doc.placement_record(1)->asset.width, 4u);
}

// A new placement goes after those with the same z-index and before those with a higher one. Item
// 3 with -1 goes to the front, item 6 with 2 lands between it and item 1, and the items at 5 keep
// their order of arrival.
TEST(CanvasDocumentModel, EqualStackingKeepsInsertionOrderThroughLaterInsertions) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10, 0, 0, 1, 5)));
    doc.apply_placement_preview(maker, loaded(record(2, 11, 0, 0, 1, 5)));
    doc.apply_placement_preview(maker, loaded(record(3, 12, 0, 0, 1, -1)));
    doc.apply_placement_preview(maker, loaded(record(4, 13, 0, 0, 1, 5)));
    // Item 3 already shows asset 12, so item 5 can take over its texture. This second way of
    // adding must follow the same ordering rule.
    ASSERT_TRUE(doc.add_placement_reusing_texture(record(5, 12, 0, 0, 1, 5)));
    doc.apply_placement_preview(maker, loaded(record(6, 14, 0, 0, 1, 2)));
    EXPECT_EQ(placement_ids(doc), (std::vector<int64_t> { 3, 6, 1, 2, 4, 5 }));
}

// Covers a managed texture, a shared one and an animated placement. A clone must share the texture
// handle but have its own record and its own animation frames.
TEST(CanvasDocumentModel, CopiesShareTheTextureButNotThePosition) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10)));
    auto preview = std::make_shared<PreviewTexture>();
    preview->width = 8;
    LoadedPreview shared = loaded(record(2, 11));
    shared.source = CanvasTexture::Shared { preview };
    doc.apply_placement_preview(maker, std::move(shared));

    LoadedPreview animated = loaded(record(3, 12), 1, 1);
    // A single 1 × 1 frame, so four bytes are enough; changing the first byte in the copy reveals
    // any shared storage.
    animated.animation = LoadedPreview::Animation { { { { 1, 2, 3, 4 }, 0.1f } }, 1, 1 };
    doc.apply_placement_preview(maker, std::move(animated));

    for (auto const& source : doc.placements) {
        ImagePlacement copy = source.clone();
        copy.record.item.x += 50;
        copy.record.asset.filename = "other.png";
        EXPECT_EQ(source.record.item.x, 0.0f);
        EXPECT_EQ(source.record.asset.filename, "a.png");
        if (source.animation) {
            copy.animation->frames[0].rgba[0] = 99;
            EXPECT_EQ(source.animation->frames[0].rgba[0], 1) << "frames are copied, not shared";
        }
        if (auto* managed = std::get_if<CanvasTexture::Managed>(&source.texture.kind)) {
            EXPECT_EQ(std::get<CanvasTexture::Managed>(copy.texture.kind).handle, managed->handle);
        } else {
            EXPECT_EQ(std::get<CanvasTexture::Shared>(copy.texture.kind).preview.get(), preview.get());
        }
    }
}

TEST(CanvasDocumentModel, PreviewTextureIsReleasedOnceWithItsLastHolder) {
    // Declared outside the inner block because the release callback refers to them while the
    // block's objects are being destroyed.
    int releases = 0;
    uint64_t released_id = 0;
    {
        FakeTextureMaker maker;
        CanvasDocument doc;
        auto preview = std::make_shared<PreviewTexture>();
        preview->texture_id = 77;
        preview->release = [&](uint64_t id) {
            ++releases;
            released_id = id;
        };
        LoadedPreview first = loaded(record(1, 10));
        // Moved, so the test keeps no share of its own. A leftover local pointer would hold the
        // texture alive and make the check for zero releases pass for the wrong reason.
        first.source = CanvasTexture::Shared { std::move(preview) };
        doc.apply_placement_preview(maker, std::move(first));
        ASSERT_TRUE(doc.add_placement_reusing_texture(record(2, 10)));
        // Item 2 still holds the texture, so removing item 1 must not release it.
        doc.remove_placements(std::vector<int64_t> { 1 });
        EXPECT_EQ(releases, 0);
    }
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(released_id, 77u);
}

// Size, colour, width and zoom are held fixed, since just the text hash is compared. The byte 0xFF
// never occurs in UTF-8, so it marks the end of the text without being mistaken for part of it.
TEST(TextLayoutKey, HashesTheTextWithATerminatorByte) {
    // Reference values from an independent SipHash-1-3 over the UTF-8 bytes and 0xFF.
    struct Case { char const* text; uint64_t hash; } const cases[] = {
        { "", 0x30406ea523c53defULL },
        { "hello", 0xe037876b880b8ed9ULL },
        { "Grüße, world — a longer text", 0xdc9772c719746496ULL },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(render::text_layout_key(c.text, TextSize::M, AnnotationColor::Default, 100, 1).text_hash, c.hash)
            << c.text;
    }
}

TEST(TextLayoutKey, RaisesTheWrapWidthAndComparesFloatsBitForBit) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The least width is 24: both 10 and -5 are raised to it, and a NaN becomes 24 too, whereas
    // 300 passes through unchanged.
    struct Case { float wrap; float expected; } const widths[] = { { 10, 24 }, { -5, 24 }, { nan, 24 }, { 300, 300 } };
    for (auto const& c : widths) {
        EXPECT_EQ(render::text_layout_key("a", TextSize::S, AnnotationColor::Sky, c.wrap, 1).wrap_width, c.expected)
            << c.wrap;
    }

    auto key = [](float zoom) { return render::text_layout_key("a", TextSize::L, AnnotationColor::Mint, 100, zoom); };
    EXPECT_EQ(key(2), key(2));
    // A NaN is not equal to itself under ordinary float comparison, so a key compared that way
    // would not match itself and a cached layout could not be found again.
    EXPECT_EQ(key(nan), key(nan));         // same bits, same key
    EXPECT_FALSE(key(0.0f) == key(-0.0f)); // numerically equal, different bits
    // Text, width and zoom are equal in both pairs, so size and colour must each tell keys apart
    // on their own.
    EXPECT_FALSE(render::text_layout_key("a", TextSize::L, AnnotationColor::Mint, 100, 1)
                 == render::text_layout_key("a", TextSize::XL, AnnotationColor::Mint, 100, 1));
    EXPECT_FALSE(render::text_layout_key("a", TextSize::L, AnnotationColor::Mint, 100, 1)
                 == render::text_layout_key("a", TextSize::L, AnnotationColor::Gold, 100, 1));
}

// A board point maps to canvas centre plus pan plus point times zoom, so the origin lands at (110,
// 70). For the first textbox, corner (10, 10) gives (130, 90), and the raised 240 × 56 size
// doubles to 480 × 112, ending at (610, 202). The line spans 112 to 120 by 74 to 88 and grows by
// 10 on each side, which also gives the arrow of zero length a 20 × 20 box.
TEST(AnnotationScreenBounds, MapsTextboxesAtLeastMinimumSizeAndGrowsLines) {
    CanvasDocument doc;
    doc.pan = { 10, 20 };
    doc.zoom = 2;
    ScreenRect const canvas { 0, 0, 200, 100 };   // centre (100, 50)
    struct Case { Annotation a; ScreenRect expected; } const cases[] = {
        // corners given backwards; 10 × 10 box raised to 240 × 56
        { annotation(1, AnnotationKind::Textbox, 20, 20, 10, 10), { 130, 90, 610, 202 } },
        { annotation(2, AnnotationKind::Textbox, 0, 0, 300, 100), { 110, 70, 710, 270 } },
        { annotation(3, AnnotationKind::Line, 5, 9, 1, 2), { 102, 64, 130, 98 } },
        { annotation(4, AnnotationKind::Arrow, 0, 0, 0, 0), { 100, 60, 120, 80 } },
    };
    for (auto const& c : cases) EXPECT_EQ(interaction::annotation_screen_bounds(doc, canvas, c.a), c.expected) << c.a.id;
}
