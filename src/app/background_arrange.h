// A compact arrange of many images packed off the interface thread: the
// window keeps drawing while it runs, and its result lands only on the board
// and the selection it was planned for.
#pragma once

#include "canvas/document.h"
#include "canvas/layout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// From this many images on, packing can take longer than a frame.
inline constexpr std::size_t ARRANGE_OFF_THREAD_FROM = 64;

inline constexpr char const* ARRANGE_DROPPED = "Arrange dropped: the board or the selection changed while it ran";

class BackgroundArrange {
public:
    // Starts packing on a thread of its own. The thread keeps only its own
    // copy of the plan, so the arrange may be forgotten at any time.
    BackgroundArrange(CompactArrangePlan plan, int64_t board_id, CanvasDocument const& document);

    bool finished() const;
    // The board is the one planned on, with the same selection and every
    // selected footprint where it was.
    bool still_applies(int64_t board_id, CanvasDocument const& document) const;
    // Moves the placements; call once `finished` and `still_applies`.
    std::size_t apply(CanvasDocument& document) const;
    std::size_t count() const { return plan_.items.size(); }

private:
    struct Shared {
        std::atomic<bool> done { false };
        std::optional<canvas::PackedLayout> layout;
    };
    CompactArrangePlan plan_;
    int64_t board_id_ { 0 };
    std::vector<int64_t> selected_;
    std::vector<BoardLayoutItem> footprints_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace app
