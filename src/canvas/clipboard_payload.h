// The board clipboard payload: placements and annotations copied as one line
// of compact JSON marked "quorvel-board-items". A payload carries no pixels:
// a placement refers to its Library asset by id, so it can be pasted onto any
// board of the same library while the asset lives. The draw order of the
// copied items travels as positions into the payload's own lists.
//
// The text form is fixed: keys in declaration order, no white space, floats
// as their shortest round-trip digits. The reader is strict: a refused text
// is simply not a board payload.
#pragma once

#include "canvas/geometry.h"
#include "storage/storage.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view CLIPBOARD_KIND = "quorvel-board-items";

struct ClipboardBoardItem {
    int64_t asset_id { 0 };
    float x { 0 };
    float y { 0 };
    float scale { 1 };
    float rotation { 0 };
    int32_t z_index { 0 };
    uint32_t width { 0 };     // the asset's pixel size
    uint32_t height { 0 };
    bool operator==(ClipboardBoardItem const&) const = default;
};

// Enumerations travel as their stored texts; the paste validates them.
struct ClipboardAnnotation {
    std::string kind;
    float start_x { 0 };
    float start_y { 0 };
    float end_x { 0 };
    float end_y { 0 };
    std::string text;
    std::string text_size;
    std::string stroke_width;
    std::string color;
    bool background_enabled { false };
    bool operator==(ClipboardAnnotation const&) const = default;
};

// `index` points into `items` for "placement", into `annotations` for
// "annotation".
struct ClipboardStackEntry {
    std::string kind;
    uint64_t index { 0 };
    bool operator==(ClipboardStackEntry const&) const = default;
};

struct ClipboardBoardSelection {
    std::string kind;
    float source_center_x { 0 };
    float source_center_y { 0 };
    std::vector<ClipboardBoardItem> items;
    std::vector<ClipboardAnnotation> annotations;
    std::vector<ClipboardStackEntry> stack_order;   // bottom first
    bool operator==(ClipboardBoardSelection const&) const = default;

    // Reads a payload in its object or array form. The error names the first
    // rule the text breaks; nobody shows it to the user.
    static Result<ClipboardBoardSelection> deserialize(std::string_view text);

    // The one-line JSON text. Floats that are not finite are written as
    // null, which the reader refuses.
    std::string serialize() const;

    // Rectangle of the items (scale at least 0.01, rotation ignored) and the
    // annotations' spans; none when both lists are empty.
    std::optional<BoardRect> bounds() const;
};

// What a copy puts on the clipboard and reports.
struct ClipboardCopy {
    std::string text;
    std::size_t count { 0 };   // placements plus annotations
};

// The copied items in draw order (bottom first), as positions of their first
// occurrence among the copied ids; items that were not copied are skipped.
std::vector<ClipboardStackEntry> clipboard_stack_entries(std::span<StackEntry const> draw_order,
                                                         std::span<int64_t const> placement_ids,
                                                         std::span<int64_t const> annotation_ids);

// Shortest digits that read back as the same 32-bit float, in plain notation
// for decimal exponents -6 to 12 ("12.0", "0.000001"), else in exponent
// notation ("1e+13", "1.5e-7"); "null" when not finite.
std::string format_payload_float(float value);
