// Telling which parts of a session changed, and taking just those parts
// into the session as stored.
#include "storage/session_records.h"

namespace {

// Calls `visit` with each workspace setting and the flag that stands for it.
template <class Visit>
void each_setting(Visit visit) {
    // The one list of settings that the functions below share. A setting left out here is neither
    // reported as changed nor copied into the stored session.
    visit(&WorkspaceSettings::auto_image_scaling, &SessionFields::auto_image_scaling);
    visit(&WorkspaceSettings::import_gap, &SessionFields::import_gap);
    visit(&WorkspaceSettings::import_target_canvas_area, &SessionFields::import_target_canvas_area);
    visit(&WorkspaceSettings::canvas_image_max_side, &SessionFields::canvas_image_max_side);
    visit(&WorkspaceSettings::semantic_search_enabled, &SessionFields::semantic_search_enabled);
    visit(&WorkspaceSettings::rotation_snap_degrees, &SessionFields::rotation_snap_degrees);
    visit(&WorkspaceSettings::default_textbox_background, &SessionFields::default_textbox_background);
}

}  // namespace

// The six flags outside the workspace settings are named here; the seven settings come from
// each_setting.
SessionFields SessionFields::all() {
    SessionFields fields { .camera = true, .canvas_background = true, .active_board = true, .sidebar_open = true,
                           .sidebar_tab = true, .recent_searches = true };
    each_setting([&](auto, auto flag) { fields.*flag = true; });
    return fields;
}

// Compares with a default-made set, so a newly added flag is covered without a change here.
bool SessionFields::any() const { return *this != SessionFields {}; }

// A flag is set in the result when either side has it: camera joined with import_gap gives both.
SessionFields SessionFields::operator|(SessionFields const& other) const {
    SessionFields fields {
        .camera = camera || other.camera,
        .canvas_background = canvas_background || other.canvas_background,
        .active_board = active_board || other.active_board,
        .sidebar_open = sidebar_open || other.sidebar_open,
        .sidebar_tab = sidebar_tab || other.sidebar_tab,
        .recent_searches = recent_searches || other.recent_searches,
    };
    each_setting([&](auto, auto flag) { fields.*flag = this->*flag || other.*flag; });
    return fields;
}

// Pan and zoom share one flag, so a change of zoom alone marks the whole camera. Floats are
// compared exactly, without a tolerance, and a NaN counts as changed because it never equals
// itself.
SessionFields changed_session_fields(SessionSnapshot const& before, SessionSnapshot const& now) {
    SessionFields fields {
        .camera = before.camera_pan_x != now.camera_pan_x || before.camera_pan_y != now.camera_pan_y
                  || before.camera_zoom != now.camera_zoom,
        .canvas_background = before.canvas_background != now.canvas_background,
        .active_board = before.active_board_id != now.active_board_id,
        .sidebar_open = before.sidebar_open != now.sidebar_open,
        .sidebar_tab = before.sidebar_tab != now.sidebar_tab,
        .recent_searches = before.recent_searches != now.recent_searches,
    };
    // The member pointers pick the same setting from both snapshots and the flag that belongs to
    // it.
    each_setting([&](auto setting, auto flag) {
        fields.*flag = before.workspace_settings.*setting != now.workspace_settings.*setting;
    });
    return fields;
}

// Works on its own copy of `stored`. If `changed` has import_gap 30 and an open sidebar but only
// the import_gap flag is set, the result has gap 30 and the sidebar as stored, so a change made
// elsewhere is not overwritten.
SessionSnapshot with_session_fields(SessionSnapshot stored, SessionSnapshot const& changed,
                                    SessionFields const& fields) {
    // The three camera values move together, so the result never mixes the pan of one snapshot
    // with the zoom of another.
    if (fields.camera) {
        stored.camera_pan_x = changed.camera_pan_x;
        stored.camera_pan_y = changed.camera_pan_y;
        stored.camera_zoom = changed.camera_zoom;
    }
    if (fields.canvas_background) stored.canvas_background = changed.canvas_background;
    if (fields.active_board) stored.active_board_id = changed.active_board_id;
    if (fields.sidebar_open) stored.sidebar_open = changed.sidebar_open;
    if (fields.sidebar_tab) stored.sidebar_tab = changed.sidebar_tab;
    if (fields.recent_searches) stored.recent_searches = changed.recent_searches;
    each_setting([&](auto setting, auto flag) {
        if (fields.*flag) stored.workspace_settings.*setting = changed.workspace_settings.*setting;
    });
    return stored;
}
