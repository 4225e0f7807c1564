// Reading the session's settings columns, shared by the session load and the
// payload backfill of older libraries. Internal to storage.
#pragma once

#include "storage/db.h"
#include "storage/session_records.h"

#include <cstdint>

namespace db {

// The settings columns of row 1 of user_session, in the order
// `session_from_legacy_row` reads them, then the payload.
inline constexpr char const* USER_SESSION_QUERY =
    "SELECT auto_image_scaling, import_gap, import_target_canvas_area, semantic_search_enabled, "
    "canvas_image_max_side, rotation_snap_degrees, default_textbox_background, sidebar_open, sidebar_tab, "
    "session_payload FROM user_session WHERE id = 1";

// Maps the first nine columns of a USER_SESSION_QUERY row to a snapshot with
// the given board and viewport and no recent searches. Unreadable columns
// take defaults and low values are raised to their minimum; an unreadable
// `auto_image_scaling` or `import_gap` also names the database's cause.
Salvaged<SessionSnapshot> salvage_session_row(Statement const& row, int64_t active_board_id,
    BoardViewport const& viewport);
// The same, failing with that cause.
Result<SessionSnapshot> session_from_legacy_row(Statement const& row, int64_t active_board_id,
    BoardViewport const& viewport);

// The payload column as a payload text: none when it is NULL, not text, or
// blank after trimming white space.
std::optional<std::string> payload_text(Statement const& row, int column);

}  // namespace db
