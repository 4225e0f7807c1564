/*
 * Checks how the stored draw order, listed from back to front, is turned into the one in use, and
 * how the selection moves within it. stack_snapshot combines stack_order with the placements and
 * annotations and returns a cleaned list without writing it back, whereas reorder_selection stores
 * its result and sets stack_dirty. The last test edits all three inputs at random and compares the
 * kept snapshot with a new one from build_stack_snapshot.
 */
#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace canvas_test;

namespace {

// The kind is part of an entry's identity: P(3) and A(3) are different items, and a stored entry
// must match an item of its own kind.
StackEntry P(int64_t id) { return { StackItemKind::Placement, id }; }
StackEntry A(int64_t id) { return { StackItemKind::Annotation, id }; }

}  // namespace

TEST(StackSnapshot, DropsMissingAndRepeatedEntriesAndAddsMissingItemsOnTop) {
    // Valid entries stay at their first position; items absent from the stored order follow,
    // placements before annotations. So { A(4), P(8) } gets P(7) and then A(3) appended.
    struct Case {
        char const* name;
        std::vector<StackEntry> stored;
        std::vector<StackEntry> expected;
    } const cases[] = {
        { "cleaned", { A(3), P(7), P(7), P(99) }, { A(3), P(7), P(8), A(4) } },
        { "empty", {}, { P(7), P(8), A(3), A(4) } },
        { "annotation under a placement", { A(4), P(8) }, { A(4), P(8), P(7), A(3) } },
        { "same id, other kind", { A(7), P(3) }, { P(7), P(8), A(3), A(4) } },
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        doc.apply_placement_preview(maker, loaded(record(7, 1)));
        doc.apply_placement_preview(maker, loaded(record(8, 2)));
        doc.upsert_annotation(annotation(3, AnnotationKind::Line));
        doc.upsert_annotation(annotation(4, AnnotationKind::Arrow));
        // Assigned after the items are added, so that each case starts from exactly this order.
        doc.stack_order = c.stored;
        EXPECT_EQ(doc.stack_snapshot(), c.expected) << c.name;
        EXPECT_EQ(doc.stack_order, c.stored) << c.name << ": the stored order is not changed";
    }
}

TEST(ReorderSelection, MovesTheSelectionKeepingItsDrawOrder) {
    // Moved entries keep their order in the stack, not that of the selection: sending 4 and 3 to
    // the back puts A(3) before P(4). The result is compared with the stored order before
    // cleaning, so dropping P(50) counts as a change although P(4) is already in front.
    struct Case {
        char const* name;
        std::vector<StackEntry> stored;
        std::vector<int64_t> placements;
        std::vector<int64_t> annotations;
        bool to_back;
        bool changed;
        std::vector<StackEntry> expected;
    } const cases[] = {
        { "to back", { P(1), P(2), A(3), P(4) }, { 4 }, { 3 }, true, true, { A(3), P(4), P(1), P(2) } },
        { "to front", { P(1), P(2), A(3), P(4) }, { 4 }, { 3 }, false, false, { P(1), P(2), A(3), P(4) } },
        { "front of the bottom", { P(1), P(2), A(3), P(4) }, { 1 }, {}, false, true, { P(2), A(3), P(4), P(1) } },
        { "cleans a stale entry", { P(1), P(2), P(50), A(3), P(4) }, { 4 }, {}, false, true, { P(1), P(2), A(3), P(4) } },
        { "removed items only", { P(1), P(2), A(3), P(4) }, { 50 }, { 60 }, true, false, { P(1), P(2), A(3), P(4) } },
    };
    for (auto const& c : cases) {
        FakeTextureMaker maker;
        CanvasDocument doc;
        for (int64_t id : { 1, 2, 4 }) doc.apply_placement_preview(maker, loaded(record(id, id)));
        doc.upsert_annotation(annotation(3, AnnotationKind::Line));
        doc.stack_order = c.stored;
        doc.selected_placements = c.placements;
        doc.selected_annotations = c.annotations;
        EXPECT_EQ(doc.reorder_selection(c.to_back), c.changed) << c.name;
        EXPECT_EQ(doc.stack_dirty, c.changed) << c.name;
        if (c.changed) EXPECT_EQ(doc.stack_order, c.expected) << c.name;
        else EXPECT_EQ(doc.stack_order, c.stored) << c.name;
    }
}

// The draw order is kept from call to call; whatever changes the stored
// order, the placements or the annotations, it equals a fresh rebuild.
TEST(StackSnapshot, KeptOrderEqualsARebuildAfterRandomEdits) {
    std::mt19937 random(11);
    auto pick = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
    FakeTextureMaker maker;
    CanvasDocument doc;
    for (int step = 0; step < 2000; ++step) {
        // With thirty ids over 2000 steps, edits often meet the same item again, remove one that
        // is gone, or push an entry that repeats or names no item.
        int64_t const id = pick(1, 30);
        switch (pick(0, 7)) {
        case 0: doc.apply_placement_preview(maker, loaded(record(id, id, 0, 0, 1, int32_t(pick(0, 3))))); break;
        case 1: doc.remove_placements(std::vector<int64_t> { id }); break;
        case 2: doc.upsert_annotation(annotation(id, AnnotationKind::Line)); break;
        case 3: doc.remove_annotation(id); break;
        case 4: doc.stack_order.push_back(pick(0, 1) ? P(id) : A(id)); break;
        case 5:
            // An empty order must be skipped, because the distribution would get the invalid range
            // 0 to -1.
            if (!doc.stack_order.empty()) doc.stack_order.erase(doc.stack_order.begin() + pick(0, int64_t(doc.stack_order.size()) - 1));
            break;
        case 6: std::shuffle(doc.stack_order.begin(), doc.stack_order.end(), random); break;
        case 7:
            // Same sizes, other ids: only the contents tell the change.
            if (!doc.stack_order.empty()) doc.stack_order.front().item_id = id;
            std::shuffle(doc.placements.begin(), doc.placements.end(), random);
            break;
        }
        // Asking after each edit leaves a kept order for the next edit to outdate; asking once at
        // the end would test a single rebuild.
        ASSERT_EQ(doc.stack_snapshot(), document::build_stack_snapshot(doc.stack_order, doc.placements, doc.annotations))
            << "step " << step;
    }
}
