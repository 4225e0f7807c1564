/*
 * Packs an arrange on a detached thread that hands its layout back through a shared block. The
 * interface thread polls for the end, compares the document with the snapshot taken at
 * construction, then applies the layout.
 */
#include "app/background_arrange.h"

#include "support/guarded_work.h"

#include <thread>

namespace app {

BackgroundArrange::BackgroundArrange(CompactArrangePlan plan, int64_t board_id, CanvasDocument const& document)
    : plan_(std::move(plan)),
      board_id_(board_id),
      selected_(document.selected_placements),
      footprints_(document::selected_placement_rects(document)),
      shared_(std::make_shared<Shared>()) {
    // The thread holds its own reference to the shared block, so it can still write there after
    // this object is gone.
    std::thread([shared = shared_, items = plan_.items, gap = plan_.gap] {
        // A packing that cannot finish (memory running out) arranges nothing.
        shared->layout = support::guarded([&] { return canvas::pack_items(items, gap); },
                                          [](std::string const&) { return std::optional<canvas::PackedLayout>(); });
        // Pairs with the acquire load in finished: a reader that sees true also sees the layout.
        shared->done.store(true, std::memory_order_release);
    }).detach();
}

bool BackgroundArrange::finished() const { return shared_->done.load(std::memory_order_acquire); }

bool BackgroundArrange::still_applies(int64_t board_id, CanvasDocument const& document) const {
    return board_id == board_id_ && document.selected_placements == selected_
        && document::selected_placement_rects(document) == footprints_;
}

std::size_t BackgroundArrange::apply(CanvasDocument& document) const {
    return document.apply_compact_arrange(plan_, shared_->layout);
}

}  // namespace app
