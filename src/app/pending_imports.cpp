/*
 * Hands out a key for an import and, when the image size is known, shrinks that size, finds a spot
 * for it and records a card under the board's id. The key ties the ticket, the card and the later
 * call of remove together. The other functions keep no state: they scale a size, name a dropped
 * item, normalise an address and read a file's image size.
 */
#include "app/pending_imports.h"

#include "canvas/canvas.h"
#include "jobs/jobs.h"
#include "support/utf8.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace app {

// Both sides share one factor, so the proportions hold: 4000 x 3000 with a target of 120000 gives
// sqrt(0.01) = 0.1 and thus 400 x 300. A target below 1 counts as 1.
std::pair<float, float> auto_scaled_size(float width, float height, float target_area) {
    if (width == 0 || height == 0) return { width, height };
    float const scale = std::min(1.0f, std::sqrt(std::max(target_area, 1.0f) / (width * height)));
    return { width * scale, height * scale };
}

PendingImportTicket PendingImports::add(std::vector<BoardLayoutItem>& occupied, int64_t board_id, std::string label,
                                        std::optional<ImageSize> size, BoardPoint center, float target_area,
                                        float gap, float align_radius) {
    uint64_t const key = next_key == 0 ? 1 : next_key;
    // Key 0 is not handed out, and the counter stops at the largest value instead of wrapping
    // round to it.
    next_key = key == std::numeric_limits<uint64_t>::max() ? key : key + 1;
    PendingImportTicket ticket { board_id, key, std::nullopt, std::nullopt };
    if (!size) return ticket;

    auto const [width, height] = auto_scaled_size(float(size->width), float(size->height), target_area);
    BoardPoint const placed = canvas::place_without_overlap(occupied, center.x, center.y, width, height, gap, align_radius);
    auto& list = by_board[board_id];
    // Keys can repeat once the counter has stopped; the newer card then replaces the older one on
    // this board.
    std::erase_if(list, [&](PendingImport const& entry) { return entry.key == key; });
    list.push_back({ label, key, placed.x, placed.y, width, height });
    ticket.placeholder_center = placed;
    ticket.placeholder = ImportPlaceholder { std::move(label), int64_t(key), placed.x, placed.y, width, height };
    return ticket;
}

// An unknown board or key changes nothing, so removing twice is harmless.
void PendingImports::remove(int64_t board_id, uint64_t key) {
    auto const found = by_board.find(board_id);
    if (found == by_board.end()) return;
    std::erase_if(found->second, [&](PendingImport const& entry) { return entry.key == key; });
}

std::string url_display_name(DropItem const& source) {
    if (auto const* path = std::get_if<std::filesystem::path>(&source)) {
        std::string name = path->filename().string();
        return name.empty() || !support::utf8::is_valid(name) ? "image" : name;
    }
    auto const address = jobs::parse_web_address(std::get<std::string>(source));
    if (!address) return "image-url";
    std::string_view const path = address->path;
    size_t const slash = path.rfind('/');
    std::string_view const last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty()) return std::string(last);
    if (!address->host.empty()) return address->host;
    return "image-url";
}

std::optional<std::string> parse_image_url(std::string_view text) {
    auto const address = jobs::parse_web_address(support::utf8::trim_white_space(text));
    if (!address || !address->is_http()) return std::nullopt;
    return address->serialised;
}

std::optional<ImageSize> probe_image_size(std::filesystem::path const& path) {
    auto const size = jobs::read_image_header_size(path);
    if (!size) return std::nullopt;
    return ImageSize { size->first, size->second };
}

}  // namespace app
