// Loading and saving the session: row 1 of user_session holds the settings
// columns and the JSON payload; the camera and background live on the active
// board's row. A save writes only the parts it is given and keeps the rest as
// stored, since two windows on one library share these rows.
#include "storage/board_queries.h"
#include "storage/session_queries.h"
#include "storage/storage.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace db {

Salvaged<SessionSnapshot> salvage_session_row(Statement const& row, int64_t active_board_id,
    BoardViewport const& viewport) {
    Salvaged<SessionSnapshot> salvaged;
    SessionSnapshot& snapshot = salvaged.value;
    WorkspaceSettings& settings = snapshot.workspace_settings;
    WorkspaceSettings const defaults;

    // The first two columns keep their default and name their cause when
    // unreadable; the others fall back to a value of their own.
    auto named = [&]<class T>(Result<T> value, T fallback) {
        if (value) return *value;
        if (!salvaged.unreadable) salvaged.unreadable = std::move(value).error();
        return fallback;
    };
    auto flag_or_false = [&](int column) {
        auto value = row.int64(column);
        return value && *value != 0;
    };

    settings.auto_image_scaling = named(row.int64(0), int64_t(defaults.auto_image_scaling)) != 0;
    settings.import_gap = named(row.real32(1), defaults.import_gap);
    if (auto area = row.real32(2))
        settings.import_target_canvas_area = *area >= 1.0f ? *area : 1.0f;  // NaN fails the test too
    else
        settings.import_target_canvas_area = defaults.import_target_canvas_area;
    settings.semantic_search_enabled = flag_or_false(3);
    auto max_side = row.int64(4);
    if (!max_side || *max_side > int64_t(std::numeric_limits<uint32_t>::max()))
        settings.canvas_image_max_side = defaults.canvas_image_max_side;
    else
        settings.canvas_image_max_side = uint32_t(std::max<int64_t>(*max_side, 1));
    if (auto degrees = row.real32(5))
        settings.rotation_snap_degrees = *degrees >= 0.0f ? *degrees : 0.0f;
    else
        settings.rotation_snap_degrees = defaults.rotation_snap_degrees;
    settings.default_textbox_background = flag_or_false(6);
    snapshot.sidebar_open = flag_or_false(7);
    auto tab = row.text(8);
    snapshot.sidebar_tab = tab ? std::move(*tab) : std::string("settings");

    snapshot.camera_pan_x = viewport.camera_pan_x;
    snapshot.camera_pan_y = viewport.camera_pan_y;
    snapshot.camera_zoom = viewport.camera_zoom;
    snapshot.canvas_background = viewport.canvas_background;
    snapshot.active_board_id = active_board_id;
    return salvaged;
}

Result<SessionSnapshot> session_from_legacy_row(Statement const& row, int64_t active_board_id,
    BoardViewport const& viewport) {
    return whole(salvage_session_row(row, active_board_id, viewport));
}

std::optional<std::string> payload_text(Statement const& row, int column) {
    auto text = row.text(column);
    if (!text || support::utf8::is_blank(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace db

namespace {

// Settings with a lower bound fall back to their default when they are not
// finite; a camera or gap that is not finite is refused, since no stored
// value could stand for it.
Result<SessionSnapshot> finite_snapshot(SessionSnapshot snapshot) {
    if (!std::isfinite(snapshot.camera_pan_x) || !std::isfinite(snapshot.camera_pan_y)
        || !std::isfinite(snapshot.camera_zoom))
        return fail("cannot save a non-finite camera");
    WorkspaceSettings& settings = snapshot.workspace_settings;
    WorkspaceSettings const defaults;
    if (!std::isfinite(settings.import_gap)) return fail("cannot save a non-finite image gap");
    if (!std::isfinite(settings.import_target_canvas_area))
        settings.import_target_canvas_area = defaults.import_target_canvas_area;
    if (!std::isfinite(settings.rotation_snap_degrees)) settings.rotation_snap_degrees = defaults.rotation_snap_degrees;
    return snapshot;
}

int64_t as_int(bool value) { return value ? 1 : 0; }

// The session row over the given board's camera and background, as the load
// reads it. What cannot be read keeps its default and is named, worded as a
// load error; a row that cannot be read at all leaves every setting at its
// default.
RestoredSession read_session_row(db::Connection& connection, int64_t board_id, BoardViewport const& viewport) {
    RestoredSession restored;
    SessionSnapshot& snapshot = restored.snapshot;
    snapshot.active_board_id = board_id;
    snapshot.camera_pan_x = viewport.camera_pan_x;
    snapshot.camera_pan_y = viewport.camera_pan_y;
    snapshot.camera_zoom = viewport.camera_zoom;
    snapshot.canvas_background = viewport.canvas_background;
    auto name = [&](std::string_view step, std::string const& cause) {
        restored.unreadable.push_back(fmt::format("{}: {}", step, cause));
    };

    auto query = connection.prepare(db::USER_SESSION_QUERY);
    if (!query) {
        name("failed to prepare user-session query", query.error());
        return restored;
    }
    auto has_row = query->step();
    if (!has_row) name("failed to load user session", has_row.error());
    if (!has_row || !*has_row) return restored;
    auto mapped = db::salvage_session_row(*query, board_id, viewport);
    snapshot = std::move(mapped.value);
    if (mapped.unreadable) name("failed to load user session", *mapped.unreadable);

    auto text = db::payload_text(*query, 9);
    if (!text) return restored;
    // The payload is read as stored; a rejected one leaves the column values.
    auto payload = StoredUserSessionPayload::deserialize(*text);
    if (!payload) {
        restored.payload_refused = payload.error();
        return restored;
    }
    snapshot.workspace_settings = payload->workspace_settings;
    snapshot.sidebar_open = payload->sidebar.open;
    snapshot.sidebar_tab = std::move(payload->sidebar.tab);
    snapshot.recent_searches = std::move(payload->recent_searches);
    return restored;
}

// The session as stored now, with the board's camera and background: what a
// save keeps of the parts it does not write. When a part cannot be read the
// whole of it is taken from `fallback`, as a save of every part would write it.
SessionSnapshot stored_session(db::Connection& connection, int64_t board_id, SessionSnapshot const& fallback) {
    BoardViewport const viewport = db::load_board_viewport(connection, board_id)
                                       .value_or(BoardViewport { fallback.camera_pan_x, fallback.camera_pan_y,
                                                                 fallback.camera_zoom, fallback.canvas_background });
    if (auto restored = read_session_row(connection, board_id, viewport); restored.unreadable.empty())
        return std::move(restored.snapshot);
    SessionSnapshot snapshot = fallback;
    snapshot.camera_pan_x = viewport.camera_pan_x;
    snapshot.camera_pan_y = viewport.camera_pan_y;
    snapshot.camera_zoom = viewport.camera_zoom;
    snapshot.canvas_background = viewport.canvas_background;
    return snapshot;
}

}  // namespace

Result<SessionSnapshot> Storage::load_user_session() const {
    auto restored = TRY(restore_user_session());
    if (!restored.unreadable.empty()) return fail(std::move(restored.unreadable.front()));
    return std::move(restored.snapshot);
}

Result<RestoredSession> Storage::restore_user_session() const {
    auto connection = TRY(connect());
    auto board = TRY(db::read_start_board(connection));
    RestoredSession restored = read_session_row(connection, board.id, board.viewport.value);
    if (board.viewport.unreadable)
        restored.unreadable.insert(restored.unreadable.begin(), std::move(*board.viewport.unreadable));
    return restored;
}

Result<void> Storage::save_user_session(SessionSnapshot const& given, SessionFields const& fields) const {
    SessionSnapshot const snapshot = TRY(finite_snapshot(given));
    if (!fields.any()) return {};
    auto connection = TRY(connect());
    // The stored session is read and written back under the write lock, so
    // another window's save cannot fall between the two.
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start user session transaction"));

    // A board another window deleted is never written to: the settings are
    // stored, the board's camera and background are not, and the remembered
    // board (which that window chose) stays.
    bool const board_live = TRY(db::board_is_live(connection, snapshot.active_board_id));
    int64_t const board_id = snapshot.active_board_id;

    SessionSnapshot const written = with_session_fields(stored_session(connection, board_id, snapshot), snapshot,
                                                        fields);
    std::string payload
        = TRY(db::context(session_payload(written).serialize(), "failed to encode user session payload"));

    WorkspaceSettings const& settings = written.workspace_settings;
    auto upsert = [&]() -> Result<void> {
        // The remembered board changes only when it is written; a new row
        // names this save's board.
        auto statement = TRY(connection.prepare(
            "INSERT INTO user_session ( id, camera_pan_x, camera_pan_y, camera_zoom, auto_image_scaling, import_gap, "
            "import_target_canvas_area, canvas_background, semantic_search_enabled, canvas_image_mode, "
            "canvas_image_max_side, rotation_snap_degrees, default_textbox_background, sidebar_open, sidebar_tab, "
            "session_payload, active_board_id ) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
            "?14, ?15, ?16) ON CONFLICT(id) DO UPDATE SET camera_pan_x = excluded.camera_pan_x, camera_pan_y = "
            "excluded.camera_pan_y, camera_zoom = excluded.camera_zoom, auto_image_scaling = "
            "excluded.auto_image_scaling, import_gap = excluded.import_gap, import_target_canvas_area = "
            "excluded.import_target_canvas_area, canvas_background = excluded.canvas_background, "
            "semantic_search_enabled = excluded.semantic_search_enabled, canvas_image_mode = "
            "excluded.canvas_image_mode, canvas_image_max_side = excluded.canvas_image_max_side, "
            "rotation_snap_degrees = excluded.rotation_snap_degrees, default_textbox_background = "
            "excluded.default_textbox_background, sidebar_open = excluded.sidebar_open, sidebar_tab = "
            "excluded.sidebar_tab, session_payload = excluded.session_payload, active_board_id = "
            "CASE WHEN ?17 THEN excluded.active_board_id ELSE user_session.active_board_id END"));
        TRY(statement.bind_all(written.camera_pan_x, written.camera_pan_y, written.camera_zoom,
            as_int(settings.auto_image_scaling), settings.import_gap, settings.import_target_canvas_area,
            to_text(written.canvas_background), as_int(settings.semantic_search_enabled),
            std::string_view("downscale"), int64_t(settings.canvas_image_max_side), settings.rotation_snap_degrees,
            as_int(settings.default_textbox_background), as_int(written.sidebar_open),
            std::string_view(written.sidebar_tab), std::string_view(payload), board_id,
            as_int(fields.active_board && board_live)));
        return statement.run();
    };
    TRY(db::context(upsert(), "failed to save user session"));

    auto save_viewport = [&]() -> Result<void> {
        auto statement = TRY(connection.prepare(
            "UPDATE boards SET camera_pan_x = ?1, camera_pan_y = ?2, camera_zoom = ?3, canvas_background = ?4 "
            "WHERE id = ?5 AND archived = 0"));
        TRY(statement.bind_all(written.camera_pan_x, written.camera_pan_y, written.camera_zoom,
            to_text(written.canvas_background), board_id));
        return statement.run();
    };
    if (board_live && (fields.camera || fields.canvas_background))
        TRY(db::context(save_viewport(), "failed to save board viewport"));
    return transaction.commit("failed to save user session");
}
