/*
 * Finds out which boards are live and reads a board's camera and background, all on the caller's
 * connection. `require_live_board` and `resolve_active_board` both rest on `board_is_live`, and
 * `read_start_board` resolves the board first and then reads its viewport. The private helpers
 * return bare causes, which their callers word or, for the remembered board, replace with a
 * default.
 */
#include "storage/board_queries.h"

#include <fmt/format.h>

namespace db {
namespace {

// COUNT gives a row even when nothing matches, so a missing or archived board is the value 0 and
// not an error.
Result<int64_t> count_live_board(Connection& connection, int64_t board_id) {
    auto stmt = TRY(connection.prepare("SELECT COUNT(*) FROM boards WHERE id = ?1 AND archived = 0"));
    TRY(stmt.bind(1, board_id));
    if (!TRY(stmt.step())) return fail("query returned no rows");
    return stmt.int64(0);
}

Result<int64_t> remembered_active_board(Connection& connection) {
    auto stmt = TRY(connection.prepare("SELECT active_board_id FROM user_session WHERE id = 1"));
    if (!TRY(stmt.step())) return fail("query returned no rows");
    return stmt.int64(0);
}

Result<int64_t> lowest_live_board(Connection& connection) {
    auto stmt = TRY(connection.prepare("SELECT id FROM boards WHERE archived = 0 ORDER BY id ASC LIMIT 1"));
    if (!TRY(stmt.step())) return fail("query returned no rows");
    return stmt.int64(0);
}

}  // namespace

Result<bool> board_is_live(Connection& connection, int64_t board_id) {
    auto count = count_live_board(connection, board_id);
    if (!count) return fail(fmt::format("failed to inspect board {}: {}", board_id, count.error()));
    return *count > 0;
}

Result<void> require_live_board(Connection& connection, int64_t board_id, std::string_view action) {
    // A failed query is passed on as it is; only a clear "not live" gets this text, such as
    // "cannot write to missing or archived board 7".
    if (!TRY(board_is_live(connection, board_id)))
        return fail(fmt::format("cannot {} missing or archived board {}", action, board_id));
    return {};
}

Result<int64_t> resolve_active_board(Connection& connection) {
    // A missing row, NULL or damaged value falls back to board 1 without a report.
    int64_t candidate = remembered_active_board(connection).value_or(1);
    // If the remembered board is archived, the lowest live one is taken. A failed check is
    // returned as an error and does not lead to that fallback.
    if (TRY(board_is_live(connection, candidate))) return candidate;
    return context(lowest_live_board(connection), "failed to load active board");
}

Result<Salvaged<BoardViewport>> read_board_viewport(Connection& connection, int64_t board_id) {
    auto stmt = TRY(connection.prepare(
        "SELECT camera_pan_x, camera_pan_y, camera_zoom, canvas_background FROM boards WHERE id = ?1"));
    TRY(stmt.bind(1, board_id));
    if (!TRY(stmt.step())) return fail("query returned no rows");
    Salvaged<BoardViewport> read;
    // Read before the camera, so that the early return for an unreadable camera still carries the
    // background.
    auto background = stmt.text(3);
    read.value.canvas_background = background ? read_canvas_background(*background) : CanvasBackground::None;
    // The camera is taken whole or not at all: a pan means nothing without its zoom.
    auto const pan_x = stmt.real32(0);
    auto const pan_y = stmt.real32(1);
    auto const zoom = stmt.real32(2);
    // The first unreadable value gives the cause. `read.value` gets no camera value until all
    // three have passed, so a bad zoom leaves the default pan in place too.
    for (auto const* part : { &pan_x, &pan_y, &zoom })
        if (!*part) {
            read.unreadable = part->error();
            return read;
        }
    read.value.camera_pan_x = *pan_x;
    read.value.camera_pan_y = *pan_y;
    read.value.camera_zoom = *zoom;
    return read;
}

Result<BoardViewport> load_board_viewport(Connection& connection, int64_t board_id) {
    return whole(TRY(read_board_viewport(connection, board_id)));
}

Result<StartBoard> read_start_board(Connection& connection) {
    constexpr std::string_view STEP = "failed to load active board viewport";
    int64_t const board_id = TRY(resolve_active_board(connection));
    auto viewport = TRY(context(read_board_viewport(connection, board_id), STEP));
    // A row that cannot be read has already returned as an error above. An unreadable camera is
    // still a success, so its cause gets the same wording here and the board can open.
    if (viewport.unreadable) viewport.unreadable = fmt::format("{}: {}", STEP, *viewport.unreadable);
    return StartBoard { board_id, std::move(viewport) };
}

}  // namespace db
