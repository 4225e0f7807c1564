// The session the window restores at its next start, the workspace settings,
// and the JSON payload that carries settings, sidebar state and recent
// searches in row 1 of user_session. Included through storage/storage.h.
#pragma once

#include "storage/records.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WorkspaceSettings {
    bool auto_image_scaling { true };
    float import_gap { 24.0f };
    float import_target_canvas_area { 90000.0f };
    uint32_t canvas_image_max_side { 2000 };
    bool semantic_search_enabled { true };
    float rotation_snap_degrees { 15.0f };
    bool default_textbox_background { false };
    bool operator==(WorkspaceSettings const&) const = default;

    // Compact JSON object, fields in declaration order.
    std::string serialize() const;
    // An object or an array of the fields in order; missing fields take
    // their defaults, anything malformed rejects the whole text.
    static Result<WorkspaceSettings> deserialize(std::string_view json);
};

struct StoredSidebarState {
    bool open { false };
    std::string tab { "settings" };
    bool operator==(StoredSidebarState const&) const = default;

    std::string serialize() const;
    static Result<StoredSidebarState> deserialize(std::string_view json);
};

struct StoredUserSessionPayload {
    uint32_t version { 1 };
    WorkspaceSettings workspace_settings;
    StoredSidebarState sidebar;
    std::vector<std::string> recent_searches;
    bool operator==(StoredUserSessionPayload const&) const = default;

    // Fails only on a text that is not valid UTF-8, which could never be read back.
    Result<std::string> serialize() const;
    static Result<StoredUserSessionPayload> deserialize(std::string_view json);
};

// A default-constructed snapshot is the session of a library that has none.
struct SessionSnapshot {
    std::string sidebar_tab { "settings" };
    std::vector<std::string> recent_searches;
    float camera_pan_x { 0.0f };
    float camera_pan_y { 0.0f };
    float camera_zoom { 1.0f };
    CanvasBackground canvas_background { CanvasBackground::None };
    int64_t active_board_id { 1 };
    WorkspaceSettings workspace_settings;
    bool sidebar_open { false };
    bool operator==(SessionSnapshot const&) const = default;
};

// Which parts of a session one save writes; every other part keeps what is
// stored. A window writes only what it changed since it read or last saved
// the session, so it never writes back a value that another window on the
// same library changed meanwhile.
struct SessionFields {
    bool camera { false };              // pan and zoom, onto the board's row
    bool canvas_background { false };   // onto the board's row
    bool active_board { false };        // the board a fresh start opens
    bool sidebar_open { false };
    bool sidebar_tab { false };
    bool recent_searches { false };
    // One flag per workspace setting.
    bool auto_image_scaling { false };
    bool import_gap { false };
    bool import_target_canvas_area { false };
    bool canvas_image_max_side { false };
    bool semantic_search_enabled { false };
    bool rotation_snap_degrees { false };
    bool default_textbox_background { false };
    bool operator==(SessionFields const&) const = default;

    static SessionFields all();
    bool any() const;
    // The fields of either.
    SessionFields operator|(SessionFields const& other) const;
};

// The fields in which `now` differs from `before`.
SessionFields changed_session_fields(SessionSnapshot const& before, SessionSnapshot const& now);
// `stored` with the given fields taken from `changed`.
SessionSnapshot with_session_fields(SessionSnapshot stored, SessionSnapshot const& changed,
                                    SessionFields const& fields);

// A session as loaded. `unreadable` names, in the order they were read, the
// stored values that could not be read, each as a load error; they hold
// their defaults in the snapshot. `payload_refused` is the reason the stored
// payload was refused, if it was: the snapshot then holds what the row's own
// columns say, and no recent searches.
struct RestoredSession {
    SessionSnapshot snapshot;
    std::vector<std::string> unreadable;
    std::optional<std::string> payload_refused;
};

// The payload saved for a snapshot: version 1, its settings, its sidebar
// state and its recent searches in order.
StoredUserSessionPayload session_payload(SessionSnapshot const& snapshot);
