// Pasting board clipboard payloads against a real library.

#include "board_edit_library.h"
#include "canvas/layout.h"

#include <cmath>

using namespace canvas_test;

namespace {

// Builds clipboard payloads by hand or from the board's own images and pastes them through the
// fixture's context. Images A and B are already on the board unless a test switches to an empty
// one.
class PasteTest : public BoardEditLibrary {
protected:
    // Fills in the source centre as a real copy would have it, the middle of the box around
    // everything copied. Pasting moves this centre to the target. Without items there is no box
    // and the centre keeps its default.
    ClipboardBoardSelection payload_of(std::vector<ClipboardBoardItem> items,
                                       std::vector<ClipboardAnnotation> annotations = {},
                                       std::vector<ClipboardStackEntry> stack = {}) {
        ClipboardBoardSelection p;
        p.kind = "quorvel-board-items";
        p.items = std::move(items);
        p.annotations = std::move(annotations);
        p.stack_order = std::move(stack);
        if (auto box = p.bounds()) {
            p.source_center_x = (box->min_x + box->max_x) / 2;
            p.source_center_y = (box->min_y + box->max_y) / 2;
        }
        return p;
    }
    // Refers to an asset already in the library, with its size, at a position the test chooses.
    // The position is the image's middle.
    ClipboardBoardItem copy_of(BoardItemWithAsset const& r, float x, float y) const {
        return { r.asset.id, x, y, 1, 0, 0, r.asset.width, r.asset.height };
    }
    // Kinds, sizes and colours travel as texts in a payload; these are all known ones, so a test
    // can spoil one at a time.
    static ClipboardAnnotation arrow(float x, float y) {
        return { "arrow", x, y, x + 80, y + 40, "", "m", "l", "gold", false };
    }
    // The placements the tests added, in document order: everything but the fixture's two images.
    std::vector<int64_t> new_placement_ids() const {
        std::vector<int64_t> ids;
        for (auto const& p : doc.placements)
            if (p.id() != a.item.id && p.id() != b.item.id) ids.push_back(p.id());
        return ids;
    }
};

// An empty outer answer means that the text is no board payload, which is different from a payload
// that fails. Each text has its own reason, from plain words to a kind that differs in one capital
// letter.
TEST_F(PasteTest, TextsThatAreNoBoardPayloadChangeNothing) {
    ClipboardBoardSelection upper_kind = payload_of({ copy_of(a, 0, 0) });
    upper_kind.kind = "quorvel-board-Items";
    ClipboardBoardSelection empty = payload_of({});
    std::string huge = payload_of({ copy_of(a, 0, 0) }).serialize();
    // Makes the first item's x too large for a float, whose limit is about 3.4e38. If the searched
    // text were not there, replace() would throw, so the row cannot pass with an unchanged
    // payload.
    huge.replace(huge.find(R"("x":0.0)"), 7, R"("x":1e39)");
    std::string const texts[] = {
        "hello",
        "/home/me/picture.png",
        R"({"source_center_x":0,"source_center_y":0,"items":[],"annotations":[],"stack_order":[]})",
        upper_kind.serialize(),
        empty.serialize(),
        huge,
    };
    // A copy, to be compared after all the texts have been tried.
    auto const stack_before = doc.stack_order;
    for (auto const& text : texts) {
        auto answer = context().paste_clipboard_text(text, 0, 0);
        EXPECT_FALSE(answer.has_value()) << text;
    }
    EXPECT_EQ(doc.placements.size(), 2u);
    EXPECT_EQ(doc.stack_order, stack_before);
    EXPECT_EQ(stored_items().size(), 2u);
    EXPECT_FALSE(last_saved);
}

// The text is recognised before storage is asked for, so the outer answer is filled and the error
// sits inside it.
TEST_F(PasteTest, WithoutStorageAPayloadIsStillAPayload) {
    auto answer = context_without_storage().paste_clipboard_text(payload_of({ copy_of(a, 0, 0) }).serialize(), 0, 0);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "Storage unavailable");
    EXPECT_EQ(doc.placements.size(), 2u);
    EXPECT_EQ(stored_items().size(), 2u);
}

// With nothing on the board to avoid, the copy lands exactly on the target. Its centre is its own
// position (40, -70), so it moves by (260, 270) and ends at (300, 200).
TEST_F(PasteTest, OneImageOnAnEmptyBoardLandsOnTheTarget) {
    switch_to_new_board();
    // The new board shows no image of this asset whose texture could be shared. Without this flag
    // the paste would stop with an error.
    continue_without_texture = true;
    auto answer = context().paste_clipboard_text(payload_of({ copy_of(a, 40, -70) }).serialize(), 300, 200);
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "not a payload");
    // The second field is true here, where the copy was stored but is not shown yet.
    EXPECT_EQ(**answer, (BoardEditStatus { "Pasted 1 item", true }));
    auto const stored = stored_items();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].item.x, 300.0f);
    EXPECT_EQ(stored[0].item.y, 200.0f);
    EXPECT_EQ(stored[0].asset.id, a.asset.id);
    // No texture to share on this board: stored, shown after a reload.
    EXPECT_TRUE(doc.placements.empty());
    EXPECT_TRUE(doc.selected_placements.empty());
    reload();
    EXPECT_EQ(doc.placements.size(), 1u);
}

// The same situation with the flag left off. The row is stored before the texture is looked up, so
// the first image stays behind when the paste stops.
TEST_F(PasteTest, WithoutATextureToShareThePasteStops) {
    switch_to_new_board();
    auto answer = context().paste_clipboard_selection(payload_of({ copy_of(a, 0, 0), copy_of(b, 200, 0) }), 0, 0);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), fmt::format("missing source texture for asset {}", a.asset.id));
    // The first row stays stored; the second was never made.
    EXPECT_EQ(stored_items().size(), 1u);
    EXPECT_FALSE(last_saved);
}

TEST_F(PasteTest, APairKeepsItsShapeAndLandsClearOfTheBoard) {
    // Copies the board's own two images, so a paste at (0, 0) would fall onto the originals unless
    // it is moved aside.
    doc.select_all();
    auto payload = doc.build_clipboard_selection();
    ASSERT_TRUE(payload);
    auto answer = context().paste_clipboard_text(payload->serialize(), 0, 0);
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "not a payload");
    EXPECT_EQ(**answer, (BoardEditStatus { "Pasted 2 items", false }));

    auto const ids = new_placement_ids();
    ASSERT_EQ(ids.size(), 2u);
    // The pasted items, and only they, are selected afterwards.
    EXPECT_EQ(doc.selected_placements, ids);
    auto const first = *doc.placement_record(ids[0]);
    auto const second = *doc.placement_record(ids[1]);
    // A and B lie 500 apart at the same height. The copies must too, which shows that the group
    // was moved as a whole and not item by item.
    EXPECT_EQ(second.item.x - first.item.x, 500.0f);
    EXPECT_EQ(second.item.y, first.item.y);
    for (auto const& pasted : { first, second }) {
        // Positions are middles, so half of 100 x 50 goes to each side.
        BoardRect p { pasted.item.x - 50, pasted.item.y - 25, pasted.item.x + 50, pasted.item.y + 25 };
        for (auto const& old : { a, b }) {
            BoardRect o { old.item.x - 50, old.item.y - 25, old.item.x + 50, old.item.y + 25 };
            // Asks for a little less than the full gap, 23.99 instead of 24, so that float
            // rounding at exactly the gap does not count as a collision.
            EXPECT_FALSE(canvas::collides(p, o, gap - 0.01f));
        }
    }
    // Stored as shown, with the session saved.
    auto const stored = stored_items();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_TRUE(last_saved);
    for (auto const& row : stored)
        EXPECT_EQ(row.item, doc.placement_record(row.item.id)->item);
}

// Two images and one arrow count together as three items. The arrow's texts "arrow", "l" and
// "gold" must arrive in storage as the matching enum values.
TEST_F(PasteTest, StatusCountsImagesAndAnnotations) {
    auto answer = context().paste_clipboard_selection(
        payload_of({ copy_of(a, 0, 0), copy_of(b, 200, 0) }, { arrow(0, 100) }), 0, 800);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, "Pasted 3 items");
    auto const annotations = stored_annotations();
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].kind, AnnotationKind::Arrow);
    EXPECT_EQ(annotations[0].color, AnnotationColor::Gold);
    EXPECT_EQ(annotations[0].stroke_width, StrokeWidth::L);
    EXPECT_EQ(doc.selected_annotations, (std::vector<int64_t> { annotations[0].id }));
}

// A payload's order is used only when it names every pasted item with a known kind and a valid
// index. Otherwise the images go first and the annotations above them. Either way the new entries
// follow the existing ones, as the end of the list is the top.
TEST_F(PasteTest, PastedItemsGoOnTopInTheirCopiedOrder) {
    struct Case {
        char const* name;
        std::vector<ClipboardStackEntry> stack;
        bool arrow_below_image;
    } const cases[] = {
        { "no order", {}, false },
        { "kind in capitals", { { "annotation", 0 }, { "PLACEMENT", 0 } }, false },
        { "index past the end", { { "annotation", 0 }, { "placement", 1 } }, false },
        { "one entry missing", { { "annotation", 0 } }, false },
        { "arrow first", { { "annotation", 0 }, { "placement", 0 } }, true },
    };
    for (auto const& c : cases) {
        // Taken anew for each row, because the items of earlier rows stay on the board and lie
        // below the new ones.
        auto const before = doc.stack_snapshot();
        auto answer = context().paste_clipboard_selection(payload_of({ copy_of(a, 0, 0) }, { arrow(0, 0) }, c.stack),
                                                          0, 700);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        ASSERT_EQ(doc.selected_placements.size(), 1u);
        ASSERT_EQ(doc.selected_annotations.size(), 1u);
        StackEntry const image { StackItemKind::Placement, doc.selected_placements[0] };
        StackEntry const pasted_arrow { StackItemKind::Annotation, doc.selected_annotations[0] };
        auto expected = before;
        if (c.arrow_below_image)
            expected.insert(expected.end(), { pasted_arrow, image });
        else
            expected.insert(expected.end(), { image, pasted_arrow });
        EXPECT_EQ(doc.stack_order, expected) << c.name;
        EXPECT_EQ(stored_stack(), expected) << c.name;
    }
}

// Annotation texts are read after the images have been stored, and matched exactly. The error
// repeats the text as it came, so " m" leaves two blanks after the colon.
TEST_F(PasteTest, UnknownAnnotationTextsStopThePaste) {
    struct Case {
        char const* name;
        ClipboardAnnotation annotation;
        char const* error;
    };
    // Starts from a valid arrow and applies the row's change, so whatever the row leaves alone is
    // known to be good.
    auto with = [](auto change) {
        ClipboardAnnotation a = arrow(0, 0);
        change(a);
        return a;
    };
    Case const cases[] = {
        { "colour in capitals", with([](auto& a) { a.color = "Coral"; }), "unknown copied annotation color: Coral" },
        { "kind checked first", with([](auto& a) { a.kind = "circle"; a.color = "red"; }),
          "unknown copied annotation kind: circle" },
        { "text size", with([](auto& a) { a.text_size = " m"; }), "unknown copied text size:  m" },
        { "xl is no stroke width", with([](auto& a) { a.stroke_width = "xl"; }), "unknown copied stroke width: xl" },
    };
    // Gives the failed pastes a selection that they could wrongly replace.
    doc.select_single_placement(a.item.id);
    // Grows with every row, since each failed paste leaves its image behind: from 2 at the start
    // to 3 after the first row and 6 after the fourth.
    std::size_t placements = doc.placements.size();
    for (auto const& c : cases) {
        auto answer = context().paste_clipboard_selection(payload_of({ copy_of(a, 0, 0) }, { c.annotation }), 0, 600);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        // The image before it stays stored and shown; the selection and the
        // session are untouched.
        EXPECT_EQ(doc.placements.size(), ++placements) << c.name;
        EXPECT_EQ(stored_items().size(), placements) << c.name;
        EXPECT_EQ(doc.selected_placements, (std::vector<int64_t> { a.item.id })) << c.name;
        EXPECT_TRUE(stored_annotations().empty()) << c.name;
        EXPECT_FALSE(last_saved) << c.name;
    }
}

TEST_F(PasteTest, PositionsBeyondTheFloatRangeAreRefusedBeforeAnythingIsStored) {
    // Each number reads as a finite float, but moving the copy from its
    // source centre to the target would overflow.
    auto payload = payload_of({ copy_of(a, 3e38f, 0) });
    // Replaces the centre that payload_of worked out. Moving the centre from -3e38 to 0 adds 3e38
    // to an x of 3e38, and 6e38 is more than a float can hold.
    payload.source_center_x = -3e38f;
    auto answer = context().paste_clipboard_text(payload.serialize(), 0, 0);
    ASSERT_TRUE(answer.has_value());
    // The text is a proper payload, so the refusal is an error inside the answer and not an empty
    // one.
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "copied items lie beyond the board's range");
    EXPECT_EQ(stored_items().size(), 2u);
    EXPECT_EQ(doc.placements.size(), 2u);
}

// Items far out on the board hang nothing and stay where a float still holds
// whole units: what would land beyond ten million units is refused whole.
TEST_F(PasteTest, PositionsBeyondTheBoardRangeAreRefusedWhole) {
    switch_to_new_board();
    // The board is empty and has no texture to share, so the last row could not succeed without
    // this.
    continue_without_texture = true;
    // The limit applies to where items land, not to where they were copied from. The line is 2.5e7
    // long with its middle on the target, so its ends would lie 1.25e7 out, beyond the ten million
    // allowed. The last row stays just inside with 9e6.
    struct Case {
        char const* name;
        std::vector<ClipboardBoardItem> items;
        std::vector<ClipboardAnnotation> annotations;
        Point target;
        bool pasted;
    } const cases[] = {
        { "a target as far out as a far camera points", { copy_of(a, 0, 0) }, {}, { 3.0e9f, 0 }, false },
        // The group's middle lands on the target: its ends lie 1.5e7 out.
        { "two items further apart than the board is wide", { copy_of(a, 0, 0), copy_of(a, 3.0e7f, 0) }, {},
          { 0, 0 }, false },
        { "a line longer than the board is high", {}, { { "line", 0, -2.5e7f, 0, 0, "", "m", "l", "gold", false } },
          { 0, 0 }, false },
        { "nine million units out still lands", { copy_of(a, 0, 0) }, {}, { 9.0e6f, -9.0e6f }, true },
    };
    for (auto const& c : cases) {
        std::size_t const stored_before = stored_items().size();
        auto answer = context().paste_clipboard_selection(payload_of(c.items, c.annotations), c.target.x, c.target.y);
        // Turns success into a text as well, so that one comparison catches both a wrong outcome
        // and a wrong error.
        EXPECT_EQ(answer ? "pasted" : answer.error(), c.pasted ? "pasted" : "copied items lie beyond the board's range")
            << c.name;
        // Only a refusal has to leave storage as it was; a paste that succeeds adds its row.
        if (c.pasted) continue;
        EXPECT_EQ(stored_items().size(), stored_before) << c.name;
        EXPECT_TRUE(stored_annotations().empty()) << c.name;
    }
}

}  // namespace
