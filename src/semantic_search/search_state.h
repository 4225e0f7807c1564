// The interface half of semantic search: the query, its status and hits, the
// selection of the result grid, paging, the recent searches, the answers
// already received and the requests for the other scope. Touched only on
// the interface thread; it drains the service without ever waiting.
#pragma once

#include "canvas/canvas.h"
#include "canvas/layout.h"
#include "semantic_search/search_service.h"
#include "semantic_search/search_thumbnails.h"

#include <chrono>

// The selection of the result grid. Indices refer to the shown results and
// are not checked against their count when stored.
struct ResultSelection {
    std::optional<size_t> cursor;
    std::optional<size_t> anchor;
    std::vector<size_t> selected;  // ascending, no duplicates

    void clear() { *this = ResultSelection {}; }
    void select_single(size_t index);
    // Adds or removes `index`; the last selected index stays.
    void toggle(size_t index);
    // Selects from the anchor (or the first selected, or `index`) to `index`.
    void select_range(size_t index);
    bool operator==(ResultSelection const&) const = default;
};

enum class SelectMode : uint8_t { Single = 0, Toggle = 1, Range = 2 };

// Results on their way to the board: dragged out of the palette, or staged
// from the keyboard and waiting for a click.
struct StagedResults {
    std::vector<int64_t> placement_ids;  // placements already on the board; copies are placed
    std::vector<int64_t> asset_ids;      // assets of hits not on the board; new placements are placed
    std::vector<canvas::ItemSize> sizes;         // board size of each new placement
    bool over_canvas { false };          // the outlines follow the pointer on the canvas
    bool awaiting_click { false };       // a left click places, a right click or Escape cancels
    bool operator==(StagedResults const&) const = default;
};

// What the shell places: copies of `placement_ids` and new placements of
// `asset_ids` at the board point under `pointer` (screen points).
struct PlaceRequest {
    std::vector<int64_t> placement_ids;
    std::vector<int64_t> asset_ids;
    std::vector<canvas::ItemSize> sizes;
    Point pointer;
    bool operator==(PlaceRequest const&) const = default;
};

// The status the palette shows.
struct SearchStatus {
    enum class Kind : uint8_t { Idle, Message, Indexing, Ready, Error };
    Kind kind { Kind::Idle };
    std::string text;  // of Message and Error

    static SearchStatus idle() { return {}; }
    static SearchStatus message(std::string text) { return { Kind::Message, std::move(text) }; }
    static SearchStatus indexing() { return { Kind::Indexing, {} }; }
    static SearchStatus ready() { return { Kind::Ready, {} }; }
    static SearchStatus error(std::string text) { return { Kind::Error, std::move(text) }; }
    bool operator==(SearchStatus const&) const = default;
};

// What a query asks; equal keys are answered alike.
struct SearchQueryKey {
    std::optional<int64_t> image_source;  // the source asset of an image query; none for text
    std::string text;                     // the trimmed query, or the refine text of an image query
    SearchScope scope;
    size_t limit;
    int64_t board_id;                     // the board searched and whose placements the hits name
    auto operator<=>(SearchQueryKey const&) const = default;
};

struct PendingQuery {
    SearchQueryKey key;
    std::string submitted_text;
    uint64_t request_id;
};

inline constexpr char const* PREPARING_SEARCH = "Preparing semantic search\u2026";
inline constexpr char const* SEARCHING = "Searching\u2026";
inline constexpr size_t PAGE_SIZE = 5;
inline constexpr size_t MAX_RECENT_SEARCHES = 8;
// An edit is submitted once the input rested this long.
inline constexpr float DEBOUNCE_MS = 120.0f;
inline constexpr std::chrono::milliseconds REPAINT_AHEAD { 16 };

class SearchState {
public:
    using Clock = std::chrono::steady_clock;

    SearchState() = default;
    SearchState(SearchState const&) = delete;
    SearchState& operator=(SearchState const&) = delete;
    // Stops and joins the workers of the service and of every service
    // dropped earlier.
    ~SearchState();

    // Starts the service when enabled and none runs; drops it and clears
    // the search view when disabled. `backend` is what a new service runs.
    void ensure_service(bool enabled, std::optional<Storage> const& storage, CanvasDocument& document,
                        SemanticBackend const& backend = SemanticBackend::real());
    void run_query(CanvasDocument& document);
    void toggle_scope();
    void reset(CanvasDocument& document);
    void on_query_edited(CanvasDocument& document, Clock::time_point now = Clock::now());
    void set_query(std::string text, CanvasDocument& document);
    Result<void> queue_asset_indexing(int64_t asset_id, std::filesystem::path original_path);
    void sync_canvas_highlight(CanvasDocument& document) const;
    void poll_service(CanvasDocument& document);
    void start_image_query(int64_t asset_id, int64_t placement_id, CanvasDocument& document);
    void select_result(size_t index, SelectMode mode);

    // For each selected result on the board, its first placement; else the
    // cursor's (or the first) result's first placement when it has one.
    std::vector<int64_t> selected_placement_ids() const;
    // For each selected result not on the board, its asset; else the
    // cursor's (or the first) result's asset when it is not on the board.
    std::vector<int64_t> selected_assets_to_place() const;
    // A drag started on the cell at `index`: stages the selection (the cell
    // alone when it was not selected), without outlines yet.
    void begin_result_drag(size_t index, float target_area);
    // Stages results from the keyboard and shows their outlines at the
    // pointer (the screen centre when unknown); a click places them.
    void stage_result_placement(std::vector<int64_t> placement_ids, std::vector<int64_t> asset_ids,
                                CanvasDocument& document, std::optional<Point> pointer, ScreenRect screen_rect,
                                float target_area, float image_gap);
    // Drops staged results and their outlines.
    void cancel_staging(CanvasDocument& document);
    // Once per frame before the palette draws: renews the thumbnails'
    // upload allowance and lets go of those of results no longer shown.
    void begin_thumbnail_frame();

    // Once per frame while the palette is open: submits a rested edit, else
    // answers how far ahead the next frame should come.
    std::optional<std::chrono::milliseconds> debounce(CanvasDocument& document, Clock::time_point now = Clock::now());

    // Joins the workers of dropped services that have finished their
    // queued work; answers how many groups still run.
    size_t join_finished_workers();

    // Fields, public: the palette, the keyboard and the shell read and set
    // them directly.
    ResultSelection selection;
    bool image_query { false };
    int64_t source_asset_id { 0 };
    int64_t source_placement_id { 0 };
    SearchStatus status;
    std::string query;
    std::string last_submitted;
    std::vector<SearchHit> results;
    std::optional<Clock::time_point> last_edit;
    size_t recent_cursor { 0 };
    size_t limit { PAGE_SIZE };
    std::optional<ScreenRect> palette_rect;
    bool palette_open { false };
    bool scroll_to_cursor { false };
    bool has_more { false };
    bool focus_input { false };
    bool just_opened { false };
    SearchScope scope { SearchScope::ThisBoard };
    // The board this window shows, set with every board it opens.
    int64_t board_id { 1 };
    std::optional<PendingQuery> pending;
    std::optional<SemanticSearchService> service;
    std::vector<std::string> recent_searches;
    std::optional<std::pair<size_t, SelectMode>> selection_on_arrival;
    std::map<SearchQueryKey, std::pair<std::vector<SearchHit>, bool>> results_cache;
    std::map<uint64_t, SearchQueryKey> prefetch;
    uint64_t next_request_id { 0 };
    bool recent_changed { false };
    std::optional<StagedResults> staged;
    SearchThumbnails thumbnails;
    // Set once the service's model load failed: the full text the palette
    // shows instead of a status. Kept across closes of the palette, since a
    // failed load is final for the service; dropped with the service.
    std::optional<std::string> model_unavailable;
    // Where a missing model was looked for (the program's own folders).
    std::vector<std::filesystem::path> model_base_folders = model::packaged_model_base_folders();

private:
    SearchQueryKey current_key(std::string_view trimmed) const;
    uint64_t take_request_id();
    void clear_shown_results(CanvasDocument& document);
    void apply_arrival_selection();
    Result<void> queue(SearchQueryKey const& key, uint64_t request_id);
    void drop_service();
    void note_model_failure();

    std::vector<std::unique_ptr<SearchWorkers>> retired_workers_;
    std::string model_failure_;  // the loader's own text behind `model_unavailable`
};
