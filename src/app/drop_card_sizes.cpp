// The cards of dropped files whose size was still being probed at the drop.
// They stand at the default size; when the probe answers, the card takes
// the file's shape. It keeps its centre, the one the import was asked to
// land on, while the new shape is clear of every other item there;
// otherwise it is placed again as the drop places cards, near that centre
// and clear of its neighbours.
#include "app/app.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace app {

namespace {

BoardRect rect_of(BoardLayoutItem const& item) {
    return { item.x - item.width / 2, item.y - item.height / 2, item.x + item.width / 2, item.y + item.height / 2 };
}

}  // namespace

bool App::resize_drop_cards(std::chrono::steady_clock::time_point until) {
    if (drop_cards_awaiting_size.empty()) return false;
    // The cards are looked at only when there is news for them: a drop of
    // thousands waits on thousands of probes.
    bool const answered = drop_card_sizes.take_results();
    if (!answered && !drop_cards_unfinished) return false;
    drop_cards_unfinished = false;
    // Gathered at the first card that needs it: the open board's items and
    // cards, each card's own rectangle left out while it is placed again.
    std::optional<std::vector<BoardLayoutItem>> occupied;
    bool resized = false;
    std::erase_if(drop_cards_awaiting_size, [&](DropCardAwaitingSize const& card) {
        auto const known = drop_card_sizes.known_size(card.path);
        if (!known) return false;
        auto const board = pending_imports.by_board.find(card.board_id);
        if (board == pending_imports.by_board.end()) return true;
        auto const pending = std::find_if(board->second.begin(), board->second.end(),
                                          [&](PendingImport const& entry) { return entry.key == card.key; });
        // The import finished or failed first: its card is gone already.
        if (pending == board->second.end()) return true;
        // An unreadable header keeps the default card; the import reports
        // the file.
        if (!*known) return true;
        // Thousands of answers are taken a frame's share at a time.
        if (resized && std::chrono::steady_clock::now() >= until) {
            drop_cards_unfinished = true;
            return false;
        }
        auto const [width, height] = auto_scaled_size(float((*known)->width), float((*known)->height),
                                                      workspace_settings.import_target_canvas_area);
        pending->width = width;
        pending->height = height;
        resized = true;
        if (card.board_id != active_board_id) return true;
        if (!occupied) occupied = drop_card_obstacles();
        int64_t const own_id = -int64_t(card.key);
        std::erase_if(*occupied, [&](BoardLayoutItem const& item) { return item.item_id == own_id; });
        BoardLayoutItem here { own_id, pending->center_x, pending->center_y, width, height };
        float const gap = workspace_settings.import_gap;
        bool const clear = std::none_of(occupied->begin(), occupied->end(), [&](BoardLayoutItem const& item) {
            return canvas::collides(rect_of(here), rect_of(item), gap);
        });
        if (clear) {
            occupied->push_back(here);
        } else {
            BoardPoint const placed = canvas::place_without_overlap(*occupied, here.x, here.y, width, height, gap,
                                                                    drop_snap_radius(canvas_document.zoom));
            occupied->back().item_id = own_id;
            pending->center_x = placed.x;
            pending->center_y = placed.y;
        }
        canvas_document.upsert_import_placeholder(int64_t(card.key), pending->center_x, pending->center_y, width,
                                                  height, pending->label);
        return true;
    });
    std::set<std::filesystem::path> awaited;
    for (auto const& card : drop_cards_awaiting_size) awaited.insert(card.path);
    if (awaited.empty()) {
        drop_card_sizes.end_hover();
        drop_card_sizes.forget_ended_hover();
    } else {
        drop_card_sizes.keep_only(awaited);
    }
    return resized;
}

}  // namespace app
