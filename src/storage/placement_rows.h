// Placement queries run on a connection the caller holds, and the check that
// keeps non-finite numbers out of placement and annotation rows. Internal to
// storage.
#pragma once

#include "storage/db.h"
#include "storage/records.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace db {

// The live placements of a board as unrotated rectangles (asset size × scale),
// `z_index` then id ascending.
// Errors: "failed to prepare board-layout query: {}", "failed to read
// board-layout query: {}", "failed to collect board-layout items: {}".
Result<std::vector<BoardLayoutItem>> load_board_layout_rows(Connection& connection, int64_t board_id);

// A board-item row (the columns of `read_board_item_row`) with the asset's
// texts left in the engine's buffers, valid until the statement steps
// again, so that a large load can copy them into one buffer of its own
// instead of allocating strings while it steps.
struct BoardItemRowView {
    BoardItemRecord item;
    AssetRecord asset;  // every field but the texts
    std::string_view original_path;
    std::string_view filename;
    std::string_view mime_type;
};
Result<BoardItemRowView> read_board_item_view(Statement const&);

// The engine stores NaN as NULL and keeps infinities, neither of which a
// board can show; such values are refused before anything is written.
inline constexpr std::string_view NON_FINITE_CAUSE = "value is not a finite number";

inline bool all_finite(std::initializer_list<float> values) {
    for (float value : values)
        if (!std::isfinite(value)) return false;
    return true;
}

}  // namespace db
