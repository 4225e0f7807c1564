// Copying the selection of the open board as a clipboard payload.

#include "canvas/canvas.h"
#include "canvas/clipboard_payload.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

using namespace canvas_test;

namespace {

class CopyTest : public ::testing::Test {
protected:
    // Adds a placement whose asset id is its own id plus 100, so a payload that carried the
    // board's id in place of the asset id would not match. Scale is 1 and the size 100 x 50.
    void place(int64_t id, float x, float y, int32_t z = 0) {
        doc.apply_placement_preview(maker, loaded(record(id, id + 100, x, y, 1, z, 100, 50)));
    }
    FakeTextureMaker maker;
    CanvasDocument doc;
};

TEST_F(CopyTest, NothingSelectedOrAVanishedIdCopiesNothing) {
    place(1, 0, 0);
    EXPECT_FALSE(doc.build_clipboard_selection());
    EXPECT_FALSE(doc.serialize_clipboard_selection());
    // Placement 1 exists, yet the unknown id 77 stops the whole copy; nothing is copied in part.
    // The same holds for the missing annotation 5 below.
    doc.selected_placements = { 1, 77 };
    EXPECT_FALSE(doc.build_clipboard_selection());
    doc.selected_placements = { 1 };
    doc.selected_annotations = { 5 };
    EXPECT_FALSE(doc.build_clipboard_selection());
}

TEST_F(CopyTest, ATextboxCopiesWithTheCentreOfItsShownBox) {
    doc.upsert_annotation(annotation(9, AnnotationKind::Textbox, 0, 0, 100, 20, "a\nb"));
    std::vector<int64_t> const ids { 9 };
    doc.set_selection({}, ids);
    auto payload = doc.build_clipboard_selection();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind, "quorvel-board-items");
    EXPECT_TRUE(payload->items.empty());
    ASSERT_EQ(payload->annotations.size(), 1u);
    // The copied annotation keeps its stored corners, 100 x 20, although the centre below comes
    // from the enlarged box: 240 / 2 = 120 and 56 / 2 = 28.
    EXPECT_EQ(payload->annotations[0],
              (ClipboardAnnotation { "textbox", 0, 0, 100, 20, "a\nb", "m", "m", "default", false }));
    EXPECT_EQ(payload->stack_order, (std::vector<ClipboardStackEntry> { { "annotation", 0 } }));
    // The selection counts a textbox at its smallest size, 240 x 56.
    EXPECT_EQ(payload->source_center_x, 120.0f);
    EXPECT_EQ(payload->source_center_y, 28.0f);
}

TEST_F(CopyTest, ItemsFollowTheSelectionAndTheStackTheDrawOrder) {
    place(1, 100, -50.5f, -3);
    place(2, 300, 0);
    place(3, 500, 0);
    // A stack entry's index is a position in the payload's items, not an id. The items come in
    // selection order 1, 2, 3, so the draw order 2, 3, 1 becomes the indices 1, 2, 0.
    doc.stack_order = { { StackItemKind::Placement, 2 }, { StackItemKind::Placement, 3 },
                        { StackItemKind::Placement, 1 } };
    std::vector<int64_t> const ids { 1, 2, 3 };
    doc.select_placements(ids);
    auto payload = doc.build_clipboard_selection();
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->items.size(), 3u);
    EXPECT_EQ(payload->items[0], (ClipboardBoardItem { 101, 100, -50.5f, 1, 0, -3, 100, 50 }));
    EXPECT_EQ(payload->items[2].asset_id, 103);
    EXPECT_EQ(payload->stack_order,
              (std::vector<ClipboardStackEntry> { { "placement", 1 }, { "placement", 2 }, { "placement", 0 } }));

    auto copied = doc.serialize_clipboard_selection();
    // Two layers have to be checked before the text is read: the outer one is empty when there is
    // nothing to copy, the inner one holds the count and the text.
    ASSERT_TRUE(copied && *copied);
    EXPECT_EQ((*copied)->count, 3u);
    EXPECT_NE((*copied)->text.find(R"({"asset_id":101,"x":100.0,"y":-50.5,"scale":1.0,"rotation":0.0,"z_index":-3,)"),
              std::string::npos)
        << (*copied)->text;
    auto back = ClipboardBoardSelection::deserialize((*copied)->text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *payload);
}

}  // namespace
