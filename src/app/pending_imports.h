// Imports the shell has handed to the workers and not yet seen finish, each
// with the placeholder card that stands on its board meanwhile; and the
// small helpers every import path of the shell shares.
#pragma once

#include "canvas/canvas.h"
#include "storage/storage.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace app {

// Size of an item whose image size is unknown, and of every web address.
inline constexpr uint32_t DEFAULT_IMPORT_WIDTH = 360;
inline constexpr uint32_t DEFAULT_IMPORT_HEIGHT = 240;

struct ImageSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(ImageSize const&) const = default;
};

// Where a paste lands, fixed when it is pressed: switching boards or moving
// the pointer while the clipboard is read changes neither.
struct PastePlace {
    int64_t board_id { 0 };
    BoardPoint point;
};

struct PendingImport {
    std::string label;
    uint64_t key { 0 };
    float center_x { 0 };
    float center_y { 0 };
    float width { 0 };
    float height { 0 };
};

struct PendingImportTicket {
    int64_t board_id { 0 };
    uint64_t key { 0 };
    std::optional<BoardPoint> placeholder_center;
    std::optional<ImportPlaceholder> placeholder;
};

struct PendingImports {
    std::map<int64_t, std::vector<PendingImport>> by_board;   // oldest first
    uint64_t next_key { 1 };

    // Always uses up a key; with a size also places a card near `center`
    // among `occupied` (which then holds the card too).
    PendingImportTicket add(std::vector<BoardLayoutItem>& occupied, int64_t board_id, std::string label,
                            std::optional<ImageSize> size, BoardPoint center, float target_area, float gap,
                            float align_radius);
    void remove(int64_t board_id, uint64_t key);
};

// A size shrunk (never grown) to about `target_area` square board units; a
// size with a zero side stays as it is.
std::pair<float, float> auto_scaled_size(float width, float height, float target_area);

// How far a card of an import snaps to line up with its neighbours, in
// board units: 32 screen points at the given zoom.
inline float drop_snap_radius(float zoom) { return 32.0f / std::max(zoom, 0.01f); }

// A dropped or hovering thing: a local file or a web address.
using DropItem = std::variant<std::filesystem::path, std::string>;

// The label of a card: a web address's last path segment, else its host,
// else "image-url"; a file's name, else "image".
std::string url_display_name(DropItem const& source);

// The normalised address when the trimmed text is an http or https address.
std::optional<std::string> parse_image_url(std::string_view text);

// Width and height from an image file's header, without decoding pixels;
// none when the file cannot be read or its format is not recognised.
std::optional<ImageSize> probe_image_size(std::filesystem::path const& path);

}  // namespace app
