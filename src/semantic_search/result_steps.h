// What the user does with the hits of the palette, frame by frame: dragging
// them out and staging them from the keyboard, the grid's arrow keys and
// paging, the recent list's keys, and the sizes new placements get. Pure
// over the search state and the document; the shell reads the toolkit's
// input into `ResultFrameInput` and carries out the place requests.
#pragma once

#include "semantic_search/search_state.h"

namespace search {

inline constexpr size_t GRID_COLUMNS = 5;
// A drag leaves the palette once the pointer is this far outside it.
inline constexpr float DRAG_OUT_MARGIN = 2.0f;
// A hit whose image size cannot be read is taken as this big.
inline constexpr float UNKNOWN_HIT_WIDTH = 360.0f;
inline constexpr float UNKNOWN_HIT_HEIGHT = 240.0f;

// The frame's input as the result steps read it.
struct ResultFrameInput {
    std::optional<Point> pointer;  // screen points; none when unknown
    bool primary_clicked { false };
    bool secondary_clicked { false };
    bool any_released { false };   // any pointer button released this frame
    bool right { false };          // keys pressed this frame
    bool left { false };
    bool down { false };
    bool up { false };
    bool enter { false };
    bool shift { false };          // held
    bool ctrl { false };           // held (Ctrl or Command)
};

struct ResultFrameOutcome {
    std::optional<PlaceRequest> place;  // hand to the shell in this frame
    bool cancelled { false };           // a keyboard staging was cancelled by a right click
    bool repaint_soon { false };        // ask for the next frame 16 ms ahead
};

// The drag tracking, the right and left clicks of a keyboard staging and the
// release of a drag, in this order. `palette_rect` is this frame's palette
// rectangle (the remembered one wins when set).
ResultFrameOutcome follow_staged_results(SearchState& state, CanvasDocument& document, ResultFrameInput const& input,
                                         ScreenRect palette_rect, ScreenRect screen_rect, float image_gap);

// The arrow keys and Enter of the result grid, or of the recent list when
// there are no results. Does nothing while a keyboard staging waits for
// its click. Returns true when a key acted.
bool handle_result_keys(SearchState& state, CanvasDocument& document, ResultFrameInput const& input,
                        ScreenRect screen_rect, float target_area, float image_gap);

// Over all results in order: the first placement of each hit on the board.
std::vector<int64_t> placed_hit_placement_ids(std::vector<SearchHit> const& results);
// Over all results in order: the asset of each hit not on the board.
std::vector<int64_t> unplaced_hit_asset_ids(std::vector<SearchHit> const& results);

// The board size of a new placement of the hit's asset: its original's
// pixel size (360 x 240 when unreadable) shrunk to about `target_area`.
canvas::ItemSize hit_placement_size(SearchHit const& hit, float target_area);
// For each asset id with a hit among the results, that hit's size.
std::vector<canvas::ItemSize> hit_placement_sizes(std::span<int64_t const> asset_ids, SearchState const& state,
                                          float target_area);

// The asset and placement of the one selected placement on the board.
std::optional<std::pair<int64_t, int64_t>> image_query_source(CanvasDocument const& document);

// The board point under a screen point, the camera centred on `screen_rect`.
Point board_point_under(Point screen, ScreenRect screen_rect, CanvasDocument const& document);

// The full text of a search that cannot run because the model could not
// be had: the cause, the folders looked in and how to provide the files.
std::string model_unavailable_text(std::string_view cause, std::span<std::filesystem::path const> looked_in,
                                   std::string_view model_key);

}  // namespace search
