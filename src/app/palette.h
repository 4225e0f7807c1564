// The search palette: the floating panel over a dimmed canvas with the query
// field, the recent searches or the result grid, and the status bar with the
// scope switch and the key hints. It keeps no state between frames: all it
// shows and changes lives in the `SearchState`.
#pragma once

#include "semantic_search/semantic_search.h"

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CanvasDocument;

namespace palette {

inline constexpr float PANEL_WIDTH = 660.0f;
inline constexpr float PANEL_TOP = 56.0f;  // below the top of the content rectangle
inline constexpr float GRID_INSET = 12.0f;
inline constexpr float GRID_INNER_WIDTH = PANEL_WIDTH - 2.0f * GRID_INSET;
inline constexpr std::size_t GRID_COLUMNS = 5;
inline constexpr float CELL_HEIGHT = 144.0f;
inline constexpr float CELL_GAP = 8.0f;
inline constexpr float GRID_MAX_HEIGHT = 360.0f;
inline constexpr float BACKDROP_ALPHA = 170.0f;

// The geometry that depends on the number of hits.
struct PaletteLayout {
    std::size_t hit_count { 0 };
    std::size_t columns { 1 };
    float column_width { GRID_INNER_WIDTH };
    float full_grid_height { 0.0f };  // every row
    float grid_height { 0.0f };       // the visible part, at most GRID_MAX_HEIGHT

    bool operator==(PaletteLayout const&) const = default;
};

PaletteLayout palette_layout(std::size_t hit_count);

// Where the palette's top centre sits for a content rectangle.
ImVec2 palette_anchor(ImVec2 content_min, ImVec2 content_max);

// The backdrop's alpha for its fade value t (0 hidden, 1 shown).
int backdrop_alpha(float t);

// Scrolling the grid to the cursor: the scroll that brings the cell and
// REVEAL_MARGIN points above and below it into view with the least move
// (unchanged when they already show), reached by an animation of
// SCROLL_SPEED points a second that lasts SCROLL_MIN_SECONDS to
// SCROLL_MAX_SECONDS, whatever the distance.
inline constexpr float REVEAL_MARGIN = 12.0f;
inline constexpr float SCROLL_SPEED = 3200.0f;
inline constexpr float SCROLL_MIN_SECONDS = 0.04f;
inline constexpr float SCROLL_MAX_SECONDS = 0.16f;

// `cell_top` and `cell_bottom` are content positions (screen position plus
// the current scroll); `view_height` the height of the scroll area.
float scroll_revealing(float scroll, float view_height, float cell_top, float cell_bottom);

struct ScrollAnimation {
    float from { 0 };
    float to { 0 };
    float started { 0 };   // seconds on the toolkit's clock

    float seconds() const;
    // The scroll at `now`: from `from` to `to` at an even pace.
    float at(float now) const;
    bool done(float now) const { return now - started >= seconds(); }
};

// Texture coordinates that show a (tw x th) picture centre-cropped over a
// (rw x rh) rectangle: the larger relative side loses equal bands.
struct CropUv {
    ImVec2 min;
    ImVec2 max;
    bool operator==(CropUv const&) const = default;
};
CropUv centre_crop(float tw, float th, float rw, float rh);

// A picture that a result cell can draw: a toolkit texture and its size in
// pixels.
struct CellPicture {
    ImTextureID texture { nullptr };
    ImVec2 size;
};

// The picture of a placement on the open board, when the document holds it
// with a texture of its own.
std::optional<CellPicture> placement_picture(CanvasDocument const& document, int64_t placement_id);

// The decoded thumbnail of a hit's cached preview once it is uploaded;
// none while it loads, when it failed and without a texture maker.
// Decoding runs off the interface thread.
std::optional<CellPicture> preview_thumbnail(SearchState& state, SearchHit const& hit, TextureMaker* maker);

// What one frame of the palette body reports for the overlay to act on.
struct PaletteOutput {
    bool field_changed { false };
    bool field_focused { false };
    std::optional<std::pair<std::size_t, SelectMode>> clicked_result;
    std::optional<std::size_t> dragged_result;
    bool scrolled_to_cursor { false };
    bool scroll_animating { false };   // the grid still moves towards the cursor
    std::optional<std::string> clicked_recent;
    bool scope_clicked { false };
    bool image_source_cleared { false };
};

// The key caps and hint labels of the palette.
float key_cap_text_size(std::string_view text);
void key_cap(std::string_view text);
void hint_label(std::string_view text);
void footer_hints(std::size_t hit_count);

// The recent searches with the highlighted row; the text of the row
// clicked in this frame.
std::optional<std::string> recent_list(std::vector<std::string> const& recent, std::size_t highlighted);

// The status bar; whether the scope switch was clicked in this frame.
bool status_bar(std::size_t hit_count, SearchStatus const& status, bool has_more, SearchScope scope);

// The body of the palette inside its panel window.
PaletteOutput show_search_palette(SearchState& state, CanvasDocument const& document, PaletteLayout const& layout,
                                  bool dragging_out, TextureMaker* maker);

}  // namespace palette

namespace search {

// The text standing for a status: Idle and Ready give `fallback`, Message
// its text, Indexing "Indexing...", Error "Search error".
std::string status_text(SearchStatus const& status, std::string_view fallback);

// Why search cannot run, for the palette's body: the error's own text
// (without a leading "Semantic search unavailable: "), or none when the
// status is not an error.
std::optional<std::string> unavailable_reason(SearchStatus const& status);

}  // namespace search
