#include "canvas/canvas.h"
#include "document_fakes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace canvas_test;

namespace {

std::vector<int64_t> ids_of(std::vector<BoardItemWithAsset> const& items) {
    std::vector<int64_t> ids;
    for (auto const& item : items) ids.push_back(item.item.id);
    return ids;
}

}  // namespace

TEST(LoadPriority, ItemsInViewFirstThenStackingThenId) {
    BoardRect const view { 0, 0, 100, 100 };
    std::vector<BoardItemWithAsset> items {
        record(1, 1, 1000, 0, 1, -5),    // far away, lowest z
        record(2, 2, 50, 50, 1, 3),      // in view
        record(3, 3, 300, 0, 1, 0),      // nearer than 1
        record(4, 4, 60, 60, 1, 3),      // in view, same z as 2, larger id
        record(5, 5, 150, 50, 1, 1),     // overlaps the edge: distance 0
        record(0, 6, 50, 50, 1, 3),      // in view, same z, smaller id
    };
    canvas::sort_items_by_load_priority(items, view);
    EXPECT_EQ(ids_of(items), (std::vector<int64_t> { 5, 0, 2, 4, 3, 1 }));
}

TEST(LoadPriority, NotANumberCentresGoLastAndTheSortIsStable) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<BoardItemWithAsset> items { record(1, 1, nan, 0), record(2, 2, 5000, 0), record(3, 3, 5000, 0) };
    items[2].item.id = 2;   // a repeated id keeps its place
    items[2].asset.id = 99;
    canvas::sort_items_by_load_priority(items, { 0, 0, 100, 100 });
    ASSERT_EQ(ids_of(items), (std::vector<int64_t> { 2, 2, 1 }));
    EXPECT_EQ(items[0].asset.id, 2);
}
