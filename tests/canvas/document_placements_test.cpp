/*
 * Checks how a CanvasDocument changes in memory when previews arrive and when placements are
 * added, moved, scaled or removed. Each test builds its own document, with a FakeTextureMaker
 * wherever textures are needed, fills it mostly through apply_placement_preview, and then reads
 * the public fields directly. Two lists have to agree throughout: placements, kept in z order, and
 * stack_order, which holds one entry per placement. Further state refers to placements by id, such
 * as the selection, tier requests, drags and the queue of edits to save, so several tests check
 * that it follows the placements.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>

using namespace canvas_test;

namespace {

// Counts instead of searching, so an entry listed twice shows up as 2 and not merely as present.
int count_stack_entries(CanvasDocument const& doc, StackEntry entry) {
    return static_cast<int>(std::count(doc.stack_order.begin(), doc.stack_order.end(), entry));
}

}  // namespace

TEST(ApplyPlacementPreview, ReplacesAPlacementThatIsAlreadyPresent) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(7, 42, 1, 1), 10, 5, PreviewTier::Overview));
    // Leaves a request open before the second preview arrives; without it, the later check that
    // the request is gone would hold for a document that never had one.
    doc.request_preview_tier(7, PreviewTier::Detail);
    ASSERT_TRUE(doc.requested_tiers.contains(7));

    doc.apply_placement_preview(maker, loaded(record(7, 42, 30, 40), 20, 10, PreviewTier::Detail));

    ASSERT_EQ(doc.placements.size(), 1u);
    EXPECT_EQ(doc.placements[0].record.item.x, 30.0f);
    EXPECT_EQ(doc.placements[0].tier, PreviewTier::Detail);
    EXPECT_EQ(doc.placements[0].texture.size(), (std::pair<uint32_t, uint32_t> { 20, 10 }));
    // The replacement takes over the existing draw-order entry. Appending another for the same id
    // would give 2 here.
    EXPECT_EQ(count_stack_entries(doc, { StackItemKind::Placement, 7 }), 1);
    // The arriving Detail preview answers the open request, so the request is dropped.
    EXPECT_FALSE(doc.requested_tiers.contains(7));
    // The first texture is not reused, because the new preview has its own size, 20 × 10 instead
    // of 10 × 5. The texture name carries both the asset id and the item id.
    ASSERT_EQ(maker.made.size(), 2u);
    EXPECT_EQ(maker.made[1]->name, "asset-42-item-7");
    // A preview brings a stored row into the document. That is not an edit, so nothing is queued
    // for saving, even though x went from 1 to 30.
    EXPECT_TRUE(doc.dirty_placement_ids.empty());
}

TEST(ApplyPlacementPreview, CachesRasterPixelsButNotEncodedImages) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 42), 2, 1));
    // The pixel cache is keyed by asset id (42), not by item id (1), so placements of one asset
    // share an entry.
    EXPECT_EQ(*doc.preview_pixels.at(42), gradient(2, 1));

    // Uses the same asset as the first preview, so a wrong write to the cache would replace the 2
    // × 1 pixels. It starts out as 3 × 3, which means the 64 × 32 expected below can come only
    // from the encoded source.
    LoadedPreview svg = loaded(record(2, 42), 3, 3);
    auto bytes = std::make_shared<std::vector<uint8_t> const>(std::vector<uint8_t> { '<', 's', 'v', 'g' });
    svg.source = CanvasTexture::Owned { "bytes://asset-svg-1.svg", bytes, 64, 32 };
    doc.apply_placement_preview(maker, std::move(svg));

    EXPECT_EQ(*doc.preview_pixels.at(42), gradient(2, 1));
    auto const& owned = std::get<CanvasTexture::Owned>(doc.placements.back().texture.kind);
    EXPECT_EQ(owned.uri, "bytes://asset-svg-1.svg");
    // Both sides are shared pointers, so this compares addresses: the texture holds the very same
    // buffer, not an equal copy of it.
    EXPECT_EQ(owned.bytes, bytes);
    EXPECT_EQ(doc.placements.back().texture.size(), (std::pair<uint32_t, uint32_t> { 64, 32 }));
    EXPECT_EQ(maker.made.size(), 1u);   // no texture made for the encoded image
}

// Stored rows far out once reached the view as they were, where float steps
// stand still; the board takes them within ten million units of the origin.
TEST(StoredPositions, AreTakenWithinTheBoardsRange) {
    // Exact float comparison works in this test because the limit of 1.0e7 is below 2^24
    // (16,777,216), up to which a float holds every whole number, and 123.25 is exact as well.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Case {
        char const* name;
        float x, y;
        float expected_x, expected_y;
    } const cases[] = {
        { "in range", -9.5e6f, 123.25f, -9.5e6f, 123.25f },
        { "three billion out", 3.0e9f, -3.0e9f, 1.0e7f, -1.0e7f },
        { "infinite", -inf, inf, -1.0e7f, 1.0e7f },
        { "not a number", nan, 5, 0, 5 },
    };
    FakeTextureMaker maker;
    for (auto const& c : cases) {
        CanvasDocument doc;
        doc.apply_placement_preview(maker, loaded(record(1, 42, c.x, c.y)));
        // Takes the second way into the document, which has to apply the same limits. It depends
        // on the call before it, since it needs a placement of asset 42 to borrow the texture
        // from.
        ASSERT_TRUE(doc.add_placement_reusing_texture(record(2, 42, c.x, c.y))) << c.name;
        for (auto const& p : doc.placements) {
            EXPECT_EQ(p.record.item.x, c.expected_x) << c.name << " item " << p.id();
            EXPECT_EQ(p.record.item.y, c.expected_y) << c.name << " item " << p.id();
        }
        // The end point swaps x and y, so both ends of the line get both values of the case. For
        // "three billion out" the line must run from (1e7, -1e7) to (-1e7, 1e7).
        doc.replace_annotations({ annotation(3, AnnotationKind::Line, c.x, c.y, c.y, c.x) });
        auto const& a = doc.annotations.at(0);
        EXPECT_EQ((std::vector<float> { a.start_x, a.start_y, a.end_x, a.end_y }),
                  (std::vector<float> { c.expected_x, c.expected_y, c.expected_y, c.expected_x }))
            << c.name;
        EXPECT_TRUE(doc.dirty_placement_ids.empty()) << c.name << ": the rows stay until an edit";
    }
}

TEST(AddPlacementReusingTexture, SharesTheTextureAndAnimationOfTheAsset) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    LoadedPreview animated = loaded(record(1, 42), 2, 2, PreviewTier::Detail);
    animated.animation = LoadedPreview::Animation { { { gradient(2, 2), 0.1f }, { gradient(2, 2), 0.2f } }, 2, 2 };
    doc.apply_placement_preview(maker, std::move(animated));
    // Moves the source off its first frame: frame 0 lasts 0.1 s and frame 1 lasts until 0.3 s, so
    // 0.15 s shows frame 1. Otherwise a copy that restarted at frame 0 could not be told from one
    // that continues where the source is.
    doc.advance_animation(1, 0.15f);

    ASSERT_TRUE(doc.add_placement_reusing_texture(record(2, 42, 5, 5)));

    ImagePlacement const& copy = doc.placements.back();
    EXPECT_EQ(copy.id(), 2);
    // The tier is not taken over with the texture: the source was loaded at Detail, yet its copy
    // counts as Working.
    EXPECT_EQ(copy.tier, PreviewTier::Working);
    EXPECT_EQ(std::get<CanvasTexture::Managed>(copy.texture.kind).handle,
              std::get<CanvasTexture::Managed>(doc.placements[0].texture.kind).handle);
    ASSERT_TRUE(copy.animation);
    EXPECT_EQ(copy.animation->current_frame, 1u);
    EXPECT_EQ(copy.animation->frames.size(), 2u);
    EXPECT_EQ(count_stack_entries(doc, { StackItemKind::Placement, 2 }), 1);
}

// The error names the asset that has no source. Neither the placement list nor the draw order may
// change on failure, so the caller has nothing to undo.
TEST(AddPlacementReusingTexture, FailsWithoutAPlacementOfTheAsset) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 7)));
    auto added = doc.add_placement_reusing_texture(record(2, 42));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "missing source texture for asset 42");
    EXPECT_EQ(placement_ids(doc), (std::vector<int64_t> { 1 }));
    EXPECT_EQ(doc.stack_order.size(), 1u);
}

// Fills the fields that can name item 2, some along with a second id, so the test sees both that 2
// disappears and that its neighbours stay in their order. State left behind would refer to a
// placement that no longer exists.
TEST(RemovePlacements, LeavesNoTraceOfTheRemovedIds) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    for (int64_t id : { 1, 2, 3 }) doc.apply_placement_preview(maker, loaded(record(id, 10 + id)));
    doc.selected_placements = { 2, 3 };
    doc.dirty_placement_ids = { 2, 1 };
    doc.pending_crop_ids = { 2 };
    doc.requested_tiers[2] = PreviewTier::Detail;
    doc.crop_request.emplace().item_id = 2;
    doc.crop_drag.emplace().placement_id = 2;
    TransformDrag::RotateImage rotate;
    rotate.placement_id = 2;
    doc.transform_drag.state = rotate;

    // The result lists the ids that were really removed. The unknown id 99 is passed over and does
    // not make the call fail.
    EXPECT_EQ(doc.remove_placements(std::vector<int64_t> { 2, 99 }), (std::vector<int64_t> { 2 }));

    EXPECT_EQ(placement_ids(doc), (std::vector<int64_t> { 1, 3 }));
    EXPECT_EQ(doc.selected_placements, (std::vector<int64_t> { 3 }));
    EXPECT_EQ(doc.dirty_placement_ids, (std::vector<int64_t> { 1 }));
    EXPECT_EQ(count_stack_entries(doc, { StackItemKind::Placement, 2 }), 0);
    EXPECT_TRUE(doc.pending_crop_ids.empty());
    EXPECT_FALSE(doc.requested_tiers.contains(2));
    EXPECT_FALSE(doc.crop_request || doc.crop_drag);
    EXPECT_TRUE(doc.transform_drag.is_none());
}

// Removing placements ends only what names them: a gesture or request on
// another item goes on, so nothing it has changed so far is lost.
TEST(RemovePlacements, GesturesOnOtherItemsGoOn) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    for (int64_t id : { 1, 2 }) doc.apply_placement_preview(maker, loaded(record(id, 10 + id)));
    doc.marquee = Marquee {};
    doc.draft.tool = CanvasTool::Line;
    doc.crop_request.emplace().item_id = 1;
    doc.crop_drag.emplace().placement_id = 1;
    TransformDrag::ResizeImage resize;
    resize.placement_id = 1;
    doc.transform_drag.state = resize;
    // These ids belong to annotations, not placements, so removing a placement has no bearing on
    // this move.
    doc.annotation_move.emplace().ids = { 9 };
    // Three removals run before the checks: an empty list, an id that is not in the document, and
    // a real placement that no gesture names. None of them may end what is in progress on item 1.
    EXPECT_TRUE(doc.remove_placements({}).empty());
    EXPECT_TRUE(doc.remove_placements(std::vector<int64_t> { 5 }).empty());
    EXPECT_EQ(doc.remove_placements(std::vector<int64_t> { 2 }), (std::vector<int64_t> { 2 }));
    EXPECT_TRUE(doc.marquee && doc.crop_request && doc.crop_drag && doc.annotation_move);
    EXPECT_EQ(doc.draft.tool, CanvasTool::Line);
    EXPECT_TRUE(std::holds_alternative<TransformDrag::ResizeImage>(doc.transform_drag.state));
}

TEST(RemovePlacements, ByAssetAndBySelection) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10)));
    doc.apply_placement_preview(maker, loaded(record(2, 11)));
    doc.apply_placement_preview(maker, loaded(record(3, 10)));
    doc.apply_placement_preview(maker, loaded(record(4, 12)));
    // Items 1 and 3 both show asset 10, so one asset id removes two placements. The result holds
    // item ids, not asset ids.
    EXPECT_EQ(doc.remove_placements_of_assets(std::vector<int64_t> { 10 }), (std::vector<int64_t> { 1, 3 }));
    doc.selected_placements = { 4, 2 };
    // The selection is removed in placement order, and leaves the selection.
    EXPECT_EQ(doc.remove_selected_placements(), (std::vector<int64_t> { 2, 4 }));
    EXPECT_TRUE(doc.placements.empty());
    EXPECT_TRUE(doc.selected_placements.empty());
}

TEST(SetPlacementScale, KeepsBothSidesAtLeast24Units) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The least scale is 24 divided by the shorter side: 24 / 12 = 2 for 48 × 12, which leaves the
    // longer side at 96. For 1000 × 1000 it is 0.024, so 0.5 passes unchanged. The case with a
    // current scale of NaN matters because any ordered comparison with NaN is false, so a plain
    // test for a large enough difference would never replace it.
    struct Case { uint32_t w, h; float current, wanted, expected; } const cases[] = {
        { 48, 12, 3.0f, 1.0f, 2.0f },           // least scale of 48 × 12 is 2
        { 48, 12, 3.0f, nan, 2.0f },
        { 0, 0, 30.0f, 1.0f, 24.0f },           // sides of 0 count as 1
        { 1000, 1000, 1.0f, 0.5f, 0.5f },
        { 1000, 1000, 1.0f, std::nextafter(1.0f, 2.0f), 1.0f },   // below epsilon: not written
        { 1000, 1000, nan, 0.5f, 0.5f },        // a stored scale that is not a number is replaced
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        doc.apply_placement_preview(maker, loaded(record(1, 10, 0, 0, c.current, 0, c.w, c.h)));
        doc.set_placement_scale(1, c.wanted);
        EXPECT_EQ(doc.placements[0].record.item.scale, c.expected) << c.w << "x" << c.h << " " << c.wanted;
        // Scaling changes the record without queueing its id, unlike move_placements, so a scale
        // change alone is not yet due for saving.
        EXPECT_TRUE(doc.dirty_placement_ids.empty());
    }
}

TEST(MovePlacements, MovesFoundIdsAndQueuesOnlyPositiveOnes) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(5, 10)));
    doc.apply_placement_preview(maker, loaded(record(-3, 11)));
    // Item 5 is queued already, so the move must not list it a second time.
    doc.dirty_placement_ids = { 5 };
    // Each entry holds an id and the position the move starts from, and the offset is added to
    // that rather than to the current position: x of item 5 becomes 1 + 10 = 11, and y of item -3
    // becomes 4 + 20 = 24. Id 9 is not in the document and is left out of the count.
    std::size_t moved = doc.move_placements({ { 5, 1, 2 }, { -3, 3, 4 }, { 9, 0, 0 } }, 10, 20);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(doc.dirty_placement_ids, (std::vector<int64_t> { 5 }));
    EXPECT_EQ(doc.placement_record(5)->item.x, 11.0f);
    EXPECT_EQ(doc.placement_record(-3)->item.y, 24.0f);
    EXPECT_FALSE(doc.placement_record(9));
}

// A repeated key removes the old entry and appends the new one, so key 1 ends up behind key 2
// instead of keeping its place.
TEST(ImportPlaceholders, ReplaceTheEntryWithTheSameKey) {
    CanvasDocument doc;
    doc.upsert_import_placeholder(1, 0, 0, 10, 10, "a.png");
    doc.upsert_import_placeholder(2, 5, 5, 10, 10, "b.png");
    doc.upsert_import_placeholder(1, 7, 8, 20, 30, "a2.png");
    ASSERT_EQ(doc.import_placeholders.size(), 2u);
    EXPECT_EQ(doc.import_placeholders[0].key, 2);
    EXPECT_EQ(doc.import_placeholders[1], (ImportPlaceholder { "a2.png", 1, 7, 8, 20, 30 }));
}

TEST(AdvanceAnimation, ChoosesTheFrameForTheTime) {
    // The time wraps over the total length, also below zero: with three frames of 0.1 s, -0.05
    // becomes 0.25 and falls into frame 2, while 0.35 becomes 0.05 and falls into frame 0. An
    // empty result means that the frame on show does not change, so no new pixels are needed.
    struct Case { std::vector<float> delays; float t; std::optional<std::size_t> shown; } const cases[] = {
        { { 0.1f, 0.1f, 0.1f }, 0.25f, 2 },
        { { 0.1f, 0.1f, 0.1f }, -0.05f, 2 },
        { { 0.1f, 0.1f, 0.1f }, 0.05f, std::nullopt },   // frame 0 is already shown
        { { 0.1f, 0.1f, 0.1f }, 0.35f, std::nullopt },   // wraps to frame 0
        { { 0.0f, 0.0f, 1.0f }, 0.015f, 1 },             // zero delays last 0.01 s
        { { 0.0f, 0.0f, 1.0f }, 0.5f, 2 },
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        LoadedPreview preview = loaded(record(1, 10), 1, 1);
        std::vector<AnimationFrame> frames;
        // The first byte of each frame is its index, so the pixels returned below tell which frame
        // they came from.
        for (std::size_t i = 0; i < c.delays.size(); ++i)
            frames.push_back({ { static_cast<uint8_t>(i), 0, 0, 255 }, c.delays[i] });
        preview.animation = LoadedPreview::Animation { frames, 1, 1 };
        doc.apply_placement_preview(maker, std::move(preview));

        auto shown = doc.advance_animation(1, c.t);
        ASSERT_EQ(shown.has_value(), c.shown.has_value()) << c.t;
        if (c.shown) {
            EXPECT_EQ(shown->rgba[0], *c.shown) << c.t;
            EXPECT_EQ(shown->width, 1u);
            EXPECT_EQ(doc.placements[0].animation->current_frame, *c.shown);
            EXPECT_FALSE(doc.advance_animation(1, c.t)) << "same frame again";
        }
    }
    CanvasDocument doc;
    // An id without a placement gives an empty result, not an error.
    EXPECT_FALSE(doc.advance_animation(1, 0.0f));
}

TEST(RequestPreviewTier, RecordsOnlyBetterTiersOnce) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 10), 10, 5, PreviewTier::Working));
    doc.apply_placement_preview(maker, loaded(record(2, 11), 10, 5, PreviewTier::Overview));
    // Item 1 already shows Working, so asking for the same tier or a lower one records nothing,
    // and neither does a request for the unknown item 99.
    doc.request_preview_tier(1, PreviewTier::Working);
    doc.request_preview_tier(1, PreviewTier::Overview);
    doc.request_preview_tier(99, PreviewTier::Detail);
    EXPECT_TRUE(doc.requested_tiers.empty());

    doc.request_preview_tier(1, PreviewTier::Detail);
    doc.request_preview_tier(1, PreviewTier::Detail);
    doc.request_preview_tier(2, PreviewTier::Working);
    doc.request_preview_tier(2, PreviewTier::Detail);   // raised
    doc.request_preview_tier(2, PreviewTier::Working);  // not lowered
    EXPECT_EQ(doc.requested_tiers.size(), 2u);
    EXPECT_EQ(doc.requested_tiers.at(1), PreviewTier::Detail);
    EXPECT_EQ(doc.requested_tiers.at(2), PreviewTier::Detail);
}

// Previews arrive in any order and again for placements already shown; the
// list stays exactly as appending each and stably sorting by z would leave it,
// also when something put it out of z order in between.
TEST(ApplyPlacementPreview, KeepsTheOrderOfAStableSortByZ) {
    // The fixed seed makes a failure repeatable. With 40 ids over 120 steps many previews are
    // replacements, and with seven z values ties are common.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        std::vector<std::pair<int64_t, int32_t>> expected;  // id, z
        for (int step = 0; step < 120; ++step) {
            int64_t const id = std::uniform_int_distribution<int64_t>(1, 40)(random);
            int32_t const z = std::uniform_int_distribution<int32_t>(0, 6)(random);
            if (step == 60) {
                // An out-of-order list, as a caller editing z in place leaves it.
                std::reverse(doc.placements.begin(), doc.placements.end());
                // The model is reversed along with the document. The next preview must then bring
                // the whole list back into order, not just find a place for itself, and ties keep
                // the reversed order.
                std::reverse(expected.begin(), expected.end());
            }
            doc.apply_placement_preview(maker, loaded(record(id, id, 0, 0, 1, z)));
            // Erasing first and appending afterwards puts a replaced item behind the others of
            // equal z, even if its own z did not change.
            std::erase_if(expected, [id](auto const& e) { return e.first == id; });
            expected.emplace_back(id, z);
            std::stable_sort(expected.begin(), expected.end(),
                             [](auto const& a, auto const& b) { return a.second < b.second; });
            std::vector<std::pair<int64_t, int32_t>> actual;
            for (auto const& p : doc.placements) actual.emplace_back(p.id(), p.record.item.z_index);
            ASSERT_EQ(actual, expected) << "round " << round << " step " << step;
        }
    }
}

// A board load applies its previews in batches: whatever the batch size, the
// list ends in the order and with the draw-order entries that applying them
// one at a time gives, including replacements that move in z and ties in z.
TEST(ApplyPlacementPreview, BatchesEndAsOneAtATimeEnds) {
    struct Step {
        int64_t item;
        int32_t z;
    };
    // Ties (z 3), a replacement that stays (item 2 again at z 5) and one that
    // moves (item 4 from z 9 to z 1), in an order unrelated to z.
    std::vector<Step> const steps { { 1, 3 }, { 2, 5 }, { 3, 3 }, { 4, 9 }, { 5, 0 }, { 2, 5 },
                                    { 6, 3 }, { 4, 1 }, { 7, 7 }, { 8, 3 }, { 9, 2 }, { 10, 8 } };
    // Runs the same steps with a given batch size. A size of 1 opens no batch at all and serves as
    // the reference for the others.
    auto run = [&](std::size_t batch) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        // Placement 3 has a draw-order entry before its preview arrives, as on a board with a
        // stored order. It must keep that place and not get a second entry.
        doc.stack_order = { { StackItemKind::Annotation, 1 }, { StackItemKind::Placement, 3 } };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (batch > 1 && i % batch == 0) doc.begin_preview_batch();
            // The step index goes in as x, so the result also shows which version of a replaced
            // item survived: item 2 must end with x 5 and item 4 with x 7.
            doc.apply_placement_preview(maker, loaded(record(steps[i].item, 100 + steps[i].item, float(i), 0, 1,
                                                             steps[i].z)));
            // The last batch may be short and still has to be closed. With batches of 5, the
            // twelve steps end a batch at indexes 4, 9 and 11.
            if (batch > 1 && (i % batch == batch - 1 || i + 1 == steps.size())) doc.end_preview_batch();
        }
        std::vector<std::pair<int64_t, float>> order;
        for (auto const& p : doc.placements) order.emplace_back(p.id(), p.record.item.x);
        return std::pair { order, doc.stack_order };
    };
    auto const one_at_a_time = run(1);
    // Twelve steps less the two replacements leave ten placements.
    ASSERT_EQ(one_at_a_time.first.size(), 10u);
    // The sizes put the replacements in different spots: with 5, item 2 is replaced in a later
    // batch than the one that added it; with 12, in the same one. A size of 100 closes only
    // through the check for the last step.
    for (std::size_t batch : { 2, 3, 5, 12, 100 }) {
        auto const batched = run(batch);
        EXPECT_EQ(batched.first, one_at_a_time.first) << "batches of " << batch;
        EXPECT_EQ(batched.second, one_at_a_time.second) << "batches of " << batch;
    }
}

// Within a batch a placement already applied is found and replaced, not
// added twice, before and after the batch settles.
TEST(ApplyPlacementPreview, ABatchFindsWhatItAppliedEarlier) {
    FakeTextureMaker maker;
    CanvasDocument doc;
    doc.apply_placement_preview(maker, loaded(record(1, 11, 0, 0, 1, 4)));
    doc.begin_preview_batch();
    doc.apply_placement_preview(maker, loaded(record(2, 12, 0, 0, 1, 2)));
    doc.apply_placement_preview(maker, loaded(record(2, 12, 5, 0, 1, 2), 10, 5, PreviewTier::Detail));
    // Item 1 was there before the batch began, so the lookup has to cover older placements as well
    // as those the batch added.
    doc.apply_placement_preview(maker, loaded(record(1, 11, 7, 0, 1, 4), 10, 5, PreviewTier::Detail));
    // Looks the item up while the batch is still open: the record must be found already, and in
    // its later version with x 5.
    ASSERT_NE(doc.placement_record(2), std::nullopt);
    EXPECT_EQ(doc.placement_record(2)->item.x, 5.0f);
    doc.end_preview_batch();
    ASSERT_EQ(doc.placements.size(), 2u);
    // Item 2 comes first because its z of 2 is below the 4 of item 1, although item 1 was applied
    // both first and last.
    EXPECT_EQ(doc.placements[0].id(), 2);
    EXPECT_EQ(doc.placements[1].id(), 1);
    EXPECT_EQ(doc.placements[1].record.item.x, 7.0f);
    EXPECT_EQ(count_stack_entries(doc, { StackItemKind::Placement, 1 }), 1);
    EXPECT_EQ(count_stack_entries(doc, { StackItemKind::Placement, 2 }), 1);
}
