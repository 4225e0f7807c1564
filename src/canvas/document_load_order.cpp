// The order in which the previews of a newly opened board are loaded:
// whatever is in view first, lower in the stacking first.
#include "canvas/document.h"

#include "canvas/float_order.h"
#include "canvas/layout.h"

#include <algorithm>
#include <tuple>

namespace canvas {

void sort_items_by_load_priority(std::vector<BoardItemWithAsset>& items, BoardRect visible_rect) {
    struct Keyed {
        int32_t distance;
        int32_t z_index;
        int64_t id;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.push_back({ total_order_key(viewport_distance_sq(items[i], visible_rect)), items[i].item.z_index,
                         items[i].item.id, i });
    }
    std::stable_sort(keys.begin(), keys.end(), [](Keyed const& a, Keyed const& b) {
        return std::tie(a.distance, a.z_index, a.id) < std::tie(b.distance, b.z_index, b.id);
    });
    std::vector<BoardItemWithAsset> sorted;
    sorted.reserve(items.size());
    for (auto const& key : keys) sorted.push_back(std::move(items[key.index]));
    items = std::move(sorted);
}

}  // namespace canvas
