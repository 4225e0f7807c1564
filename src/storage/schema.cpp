/*
 * Holds the SQL that sets up a connection and creates the library's tables and its one index. Each
 * CREATE is guarded by IF NOT EXISTS, so the batch can run on a new or an existing database. It
 * changes no table that is already there: a column added here reaches older libraries only through
 * a migration step.
 */
#include "storage/schema.h"

namespace db {

std::string_view const SCHEMA_BATCH = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS assets (
    id INTEGER PRIMARY KEY,
    original_path TEXT NOT NULL UNIQUE,
    filename TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    file_size INTEGER NOT NULL,
    imported_at INTEGER NOT NULL,
    archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS boards (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    archived INTEGER NOT NULL DEFAULT 0,
    camera_pan_x REAL NOT NULL DEFAULT 0.0,
    camera_pan_y REAL NOT NULL DEFAULT 0.0,
    camera_zoom REAL NOT NULL DEFAULT 1.0,
    canvas_background TEXT NOT NULL DEFAULT 'none'
);
CREATE TABLE IF NOT EXISTS board_items (
    id INTEGER PRIMARY KEY,
    board_id INTEGER NOT NULL DEFAULT 1 REFERENCES boards(id),
    asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    x REAL NOT NULL,
    y REAL NOT NULL,
    scale REAL NOT NULL,
    rotation REAL NOT NULL,
    z_index INTEGER NOT NULL,
    archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS user_session (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    camera_pan_x REAL NOT NULL,
    camera_pan_y REAL NOT NULL,
    camera_zoom REAL NOT NULL,
    auto_image_scaling INTEGER NOT NULL DEFAULT 1,
    import_gap REAL NOT NULL DEFAULT 24.0,
    import_target_canvas_area REAL NOT NULL DEFAULT 90000.0,
    canvas_background TEXT NOT NULL DEFAULT 'none',
    semantic_search_enabled INTEGER NOT NULL DEFAULT 1,
    canvas_image_mode TEXT NOT NULL DEFAULT 'downscale',
    canvas_image_max_side INTEGER NOT NULL DEFAULT 2000,
    rotation_snap_degrees REAL NOT NULL DEFAULT 15.0,
    default_textbox_background INTEGER NOT NULL DEFAULT 0,
    sidebar_open INTEGER NOT NULL DEFAULT 0,
    sidebar_tab TEXT NOT NULL DEFAULT 'settings',
    session_payload TEXT,
    active_board_id INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS canvas_annotations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    board_id INTEGER NOT NULL DEFAULT 1 REFERENCES boards(id),
    kind TEXT NOT NULL,
    start_x REAL NOT NULL,
    start_y REAL NOT NULL,
    end_x REAL NOT NULL,
    end_y REAL NOT NULL,
    text TEXT NOT NULL DEFAULT '',
    text_size TEXT NOT NULL DEFAULT 'm',
    stroke_width TEXT NOT NULL DEFAULT 'm',
    color TEXT NOT NULL DEFAULT 'default',
    background_enabled INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS canvas_stack_items (
    board_id INTEGER NOT NULL DEFAULT 1 REFERENCES boards(id),
    item_kind TEXT NOT NULL,
    item_id INTEGER NOT NULL,
    stack_index INTEGER NOT NULL,
    PRIMARY KEY (board_id, item_kind, item_id)
);
CREATE TABLE IF NOT EXISTS asset_embeddings (
    asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    model_key TEXT NOT NULL,
    dimension INTEGER NOT NULL,
    status TEXT NOT NULL,
    last_error TEXT,
    embedding_blob BLOB,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (asset_id, model_key),
    CHECK (status IN ('pending', 'ready', 'failed'))
);
CREATE INDEX IF NOT EXISTS idx_asset_embeddings_model_status ON asset_embeddings(model_key, status);
)sql";

}  // namespace db
