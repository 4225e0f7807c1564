// Asset rows: inserting, loading, archiving and mapping ids to stored paths.
// Archiving keeps every file, row and preview; archived assets only drop out
// of every read.
#include "storage/asset_rows.h"

#include "storage/storage.h"
#include "support/clock.h"
#include "support/utf8.h"

#include <fmt/format.h>

namespace db {

// The returned record is built from the arguments, the clock and the new row id, without reading
// the row back.
Result<AssetRecord> insert_asset(Connection& connection, std::filesystem::path const& path,
                                 std::string_view mime_type, uint32_t width, uint32_t height, int64_t file_size) {
    std::string file_name = path.filename().string();
    AssetRecord asset;
    asset.original_path = path.string();
    // A path such as "photos/" has an empty file name and gets the fallback, while
    // "photos/cat.png" gives "cat.png".
    asset.filename = !file_name.empty() && support::utf8::is_valid(file_name) ? file_name : "image.png";
    asset.mime_type = std::string(mime_type);
    asset.width = width;
    asset.height = height;
    asset.file_size = file_size;
    asset.imported_at = support::unix_seconds();
    auto insert = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "INSERT INTO assets ( original_path, filename, mime_type, width, height, file_size, imported_at ) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        // The stored path passes through `lossy` but the returned `original_path` does not, so the
        // two can differ when the path is not valid UTF-8.
        TRY(stmt.bind_all(support::utf8::lossy(path.string()), asset.filename, asset.mime_type, int64_t(width),
                          int64_t(height), file_size, asset.imported_at));
        return stmt.run();
    };
    TRY(context(insert(), "failed to insert asset"));
    // Valid only until the next insert on this connection, so it is read straight after this one.
    asset.id = connection.last_insert_rowid();
    return asset;
}

// The query itself filters on `archived`, so an archived asset and a missing one end in the same
// `NO_ROWS` cause.
Result<AssetRecord> load_live_asset(Connection& connection, int64_t asset_id) {
    auto read = [&]() -> Result<AssetRecord> {
        auto stmt = TRY(connection.prepare(
            "SELECT id, original_path, filename, mime_type, width, height, file_size, imported_at FROM assets "
            "WHERE id = ?1 AND archived = 0"));
        TRY(stmt.bind(1, asset_id));
        // `TRY` passes on a failed query; a query that works but finds nothing gives false and
        // becomes `NO_ROWS`.
        if (!TRY(stmt.step())) return fail(std::string(NO_ROWS));
        return read_asset_row(stmt);
    };
    return context(read(), fmt::format("failed to load asset {}", asset_id));
}

}  // namespace db

namespace {

// Touches the asset's placements on all boards, not just the open one. Needs the caller's
// transaction, since a failing step leaves the earlier ones done.
Result<void> archive_one_asset(db::Connection& connection, int64_t asset_id) {
    // Each statement takes the asset id as ?1, and each error text has one placeholder for it. The
    // last statement finds the placements by `asset_id` alone, so it still matches those the
    // second has just archived.
    struct Step {
        char const* sql;
        char const* error;
    } const steps[] = {
        { "UPDATE assets SET archived = 1 WHERE id = ?1", "failed to archive asset {}" },
        { "UPDATE board_items SET archived = 1 WHERE asset_id = ?1", "failed to archive placements for asset {}" },
        { "DELETE FROM canvas_stack_items WHERE item_kind = 'placement' AND item_id IN "
          "( SELECT id FROM board_items WHERE asset_id = ?1 )",
          "failed to remove asset {} placements from canvas stack" },
    };
    for (auto const& step : steps) {
        auto run = [&]() -> Result<void> {
            auto stmt = TRY(connection.prepare(step.sql));
            TRY(stmt.bind(1, asset_id));
            return stmt.run();
        };
        TRY(db::context(run(), fmt::format(fmt::runtime(step.error), asset_id)));
    }
    return {};
}

}  // namespace

Result<AssetRecord> Storage::load_asset(int64_t asset_id) const {
    auto connection = TRY(connect());
    return db::load_live_asset(connection, asset_id);
}

// All assets are archived in one transaction: the first failure returns before the commit and none
// of them changes.
Result<void> Storage::archive_assets(std::span<int64_t const> asset_ids) const {
    if (asset_ids.empty()) return {};
    auto connection = TRY(connect());
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start asset archive transaction"));
    for (int64_t asset_id : asset_ids) TRY(archive_one_asset(connection, asset_id));
    return transaction.commit("failed to commit asset archive transaction");
}

// Archived or unknown ids are left out of the map without an error, so callers must expect fewer
// entries than ids. A repeated id gives one entry.
Result<std::map<int64_t, std::filesystem::path>> Storage::load_asset_paths(std::span<int64_t const> asset_ids) const {
    std::map<int64_t, std::filesystem::path> paths;
    if (asset_ids.empty()) return paths;
    auto connection = TRY(connect());
    std::string placeholders;
    // Writes one placeholder for each id, so three ids give "?, ?, ?". The ids are bound as values
    // and never become part of the SQL text.
    for (size_t i = 0; i < asset_ids.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    auto stmt = TRY(db::context(
        connection.prepare(fmt::format("SELECT id, original_path FROM assets WHERE archived = 0 AND id IN ({})",
                                       placeholders)),
        "failed to prepare asset-path query"));
    // SQL parameters count from 1, so `asset_ids[0]` goes to parameter 1.
    for (size_t i = 0; i < asset_ids.size(); ++i)
        TRY(db::context(stmt.bind(int(i + 1), asset_ids[i]), "failed to read asset-path query"));
    auto collect = [&]() -> Result<void> {
        while (TRY(stmt.step())) {
            auto [id, path] = TRY(db::read_asset_path_row(stmt));
            paths.emplace(id, std::move(path));
        }
        return {};
    };
    TRY(db::context(collect(), "failed to collect asset paths"));
    return paths;
}
