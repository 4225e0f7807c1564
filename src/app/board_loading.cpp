// Loading the open board: its camera, its draw order, its annotations, and
// the preview loads through which its placements enter the document.
#include "app/app.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace app {

namespace {

// The canvas size the start view assumes before the first frame has shown one.
constexpr float START_VIEW_HALF_WIDTH = 480.0f;
constexpr float START_VIEW_HALF_HEIGHT = 320.0f;

}  // namespace

// Inverts the canvas mapping, where the offset from the canvas centre is pan + zoom * board
// position, for an assumed canvas of 960 by 640. With pan x 100 and zoom 2 the view runs from
// (-480 - 100) / 2 = -290 to (480 - 100) / 2 = 190.
BoardRect App::start_view() const {
    Point const pan = canvas_document.pan;
    float const zoom = canvas_document.zoom;
    return { (-START_VIEW_HALF_WIDTH - pan.x) / zoom, (-START_VIEW_HALF_HEIGHT - pan.y) / zoom,
             (START_VIEW_HALF_WIDTH - pan.x) / zoom, (START_VIEW_HALF_HEIGHT - pan.y) / zoom };
}

// Turns a board's items into one batch of preview loads, sorted for the viewport first. Returns
// the workers' refusal as text, or nothing when the batch was taken.
std::optional<std::string> App::queue_board_preview_loads(ImportWorkers& workers,
                                                          std::vector<BoardItemWithAsset> items, BoardRect viewport,
                                                          int64_t board_id, WorkspaceSettings const& settings,
                                                          std::size_t max_texture_side, bool perf_log) {
    canvas::sort_items_by_load_priority(items, viewport);
    std::vector<ImportRequest> loads;
    loads.reserve(items.size());
    for (auto& item : items) {
        ImportRequest::LoadPreview load;
        load.item = std::move(item);
        if (perf_log) load.trace = ImportTrace::starting_now();
        load.board_id = board_id;
        load.max_texture_side = max_texture_side;
        load.max_side = settings.canvas_image_max_side;
        load.background = false;
        load.tier = PreviewTier::Overview;
        loads.push_back({ std::move(load) });
    }
    if (auto submitted = workers.submit_all(std::move(loads)); !submitted) return submitted.error();
    return std::nullopt;
}

std::optional<std::string> App::queue_visible_preview_loads() {
    if (!import_workers) return std::nullopt;
    // Takes the requests and leaves the list empty, so one that is skipped or refused below is not
    // retried unless it is requested again.
    auto wanted = std::exchange(canvas_document.requested_tiers, {});
    std::optional<std::string> refused;
    for (auto const& [id, tier] : wanted) {
        // A load in flight at the same or a higher tier already covers the request; a lower one
        // does not, and a second load is submitted.
        if (auto in_flight = preview_requests.loads.find(id);
            in_flight != preview_requests.loads.end() && in_flight->second >= tier)
            continue;
        auto item = canvas_document.placement_record(id);
        if (!item) continue;
        preview_requests.loads[id] = tier;
        ImportRequest::LoadPreview load;
        load.item = std::move(*item);
        load.board_id = active_board_id;
        load.max_texture_side = max_texture_side;
        load.max_side = workspace_settings.canvas_image_max_side;
        load.background = true;
        load.tier = tier;
        if (auto submitted = import_workers->submit({ std::move(load) }); !submitted) {
            // The record was made before the submit; left in place after a refusal, it would make
            // the check above skip later requests for this placement.
            preview_requests.loads.erase(id);
            refused = submitted.error();
        }
    }
    return refused;
}

// Loads the stack order, the placements and the annotations in turn. A failure of one is reported
// and the others still load; the placements are only queued here.
void App::load_active_board() {
    if (!storage || !import_workers) return;

    if (auto stack = storage->load_board_stack(active_board_id)) {
        canvas_document.stack_order = std::move(*stack);
        canvas_document.stack_dirty = false;
    } else {
        report_failure(stack.error());
    }

    if (auto items = storage->load_board_items(active_board_id)) {
        // Room for every placement at once: growing the list mid-load moves
        // thousands of placements into fresh memory inside one frame.
        canvas_document.placements.reserve(canvas_document.placements.size() + items->size());
        // Must come before the queueing, which moves the items away.
        show_loading_cards(*items);
        if (auto refused = queue_board_preview_loads(*import_workers, std::move(*items), start_view(), active_board_id,
                                                     workspace_settings, max_texture_side,
                                                     perf_started_at.has_value()))
            report_failure(*refused);
    } else {
        report_failure(items.error());
    }

    if (auto annotations = storage->load_board_annotations(active_board_id)) {
        canvas_document.replace_annotations(std::move(*annotations));
    } else {
        report_failure(annotations.error());
    }
}

// Loading cards are told from other cards by their negative key: the old ones go, cards with a key
// of 0 or more stay.
void App::show_loading_cards(std::span<BoardItemWithAsset const> items) {
    // One pass instead of an upsert per card: a board may hold thousands.
    std::erase_if(canvas_document.import_placeholders, [](ImportPlaceholder const& card) { return card.key < 0; });
    for (auto const& item : items) {
        // Keeps a card from shrinking to nothing: an image 2000 pixels wide at scale 0 gets a card
        // 20 wide.
        float const scale = std::fmax(item.item.scale, 0.01f);
        canvas_document.import_placeholders.push_back({ .label = item.asset.filename,
                                                        .key = loading_card_key(item.item.id),
                                                        .x = item.item.x,
                                                        .y = item.item.y,
                                                        .width = float(item.asset.width) * scale,
                                                        .height = float(item.asset.height) * scale });
    }
}

void App::forget_loading_card(int64_t item_id) { forget_card(loading_card_key(item_id)); }

void App::forget_card(int64_t key) {
    // While this set exists, keys are only collected and the cards stay in the list.
    if (cards_to_forget) {
        cards_to_forget->insert(key);
        return;
    }
    std::erase_if(canvas_document.import_placeholders, [key](ImportPlaceholder const& card) { return card.key == key; });
}

// True when no loading card touches the canvas rectangle. It looks at cards alone, not at waiting
// texture uploads, which log_view_complete checks separately.
bool App::view_loaded(ScreenRect canvas_rect) const {
    Point const c = canvas_rect.centre();
    Point const pan = canvas_document.pan;
    float const zoom = canvas_document.zoom;
    for (auto const& card : canvas_document.import_placeholders) {
        if (card.key >= 0) continue;
        // Card positions are centres. On a canvas from 0 to 960 with no pan and zoom 2, a card at
        // 300 and 100 wide is centred on 1080 and reaches from 980 to 1180, so it is out of view.
        float const x = c.x + pan.x + zoom * card.x;
        float const y = c.y + pan.y + zoom * card.y;
        float const hw = zoom * card.width / 2;
        float const hh = zoom * card.height / 2;
        if (x + hw >= canvas_rect.min_x && x - hw <= canvas_rect.max_x && y + hh >= canvas_rect.min_y &&
            y - hh <= canvas_rect.max_y)
            return false;
    }
    return true;
}

// Keeps the copies of the open board's id and the board watch in step; it loads nothing itself.
void App::show_board_id(int64_t board_id) {
    active_board_id = board_id;
    canvas_document.board_id = board_id;
    search_state.board_id = board_id;
    if (board_watch) board_watch->watch(board_id);
}

void App::apply_board_viewport(int64_t board_id, BoardViewport const& viewport) {
    show_board_id(board_id);
    apply_stored_camera(viewport.camera_pan_x, viewport.camera_pan_y, viewport.camera_zoom);
    canvas_document.canvas_background = viewport.canvas_background;
    // Taken last, so the snapshot already holds the new board, camera and background.
    last_saved_session = session_snapshot();
}

// Returns false without storage or after a failed read, with the board and camera left as they
// were; placements are not loaded here.
bool App::reload_active_viewport() {
    if (!storage) return false;
    auto viewport = storage->load_active_board_viewport();
    if (!viewport) {
        report_failure(viewport.error());
        return false;
    }
    apply_board_viewport(viewport->first, viewport->second);
    return true;
}

}  // namespace app
