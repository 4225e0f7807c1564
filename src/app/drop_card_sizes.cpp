// The cards of dropped files whose size was still being probed at the drop.
// They stand at the default size; when the probe answers, the card takes
// the file's shape around the same centre, which is also the centre the
// import was asked to land on.
#include "app/app.h"

#include <algorithm>
#include <set>

namespace app {

bool App::resize_drop_cards() {
    if (drop_cards_awaiting_size.empty()) return false;
    drop_card_sizes.take_results();
    bool resized = false;
    std::erase_if(drop_cards_awaiting_size, [&](DropCardAwaitingSize const& card) {
        auto const board = pending_imports.by_board.find(card.board_id);
        if (board == pending_imports.by_board.end()) return true;
        auto const pending = std::find_if(board->second.begin(), board->second.end(),
                                          [&](PendingImport const& entry) { return entry.key == card.key; });
        // The import finished or failed first: its card is gone already.
        if (pending == board->second.end()) return true;
        auto const known = drop_card_sizes.known_size(card.path);
        if (!known) return false;
        // An unreadable header keeps the default card; the import reports
        // the file.
        if (!*known) return true;
        auto const [width, height] = auto_scaled_size(float((*known)->width), float((*known)->height),
                                                      workspace_settings.import_target_canvas_area);
        pending->width = width;
        pending->height = height;
        if (card.board_id == active_board_id)
            canvas_document.upsert_import_placeholder(int64_t(card.key), pending->center_x, pending->center_y, width,
                                                      height, pending->label);
        resized = true;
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
