// The three writes that change which asset a placement shows: an import
// (new asset, new placement, top of the draw order), a crop's relink and its
// undo. Each runs in one transaction, so the library never holds half of one.
#include "storage/asset_rows.h"
#include "storage/board_queries.h"
#include "storage/placement_rows.h"
#include "storage/stack_order.h"
#include "storage/storage.h"

#include <fmt/format.h>

namespace {

// Whether `path` names something below `folder` (symbolic links and ".."
// resolved), so a path read from the database never sends the caller to
// delete a file elsewhere.
bool lies_inside(std::filesystem::path const& path, std::filesystem::path const& folder) {
    std::error_code ec;
    auto resolved_path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto resolved_folder = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    auto relative = resolved_path.lexically_relative(resolved_folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

Result<void> execute(db::Connection& connection, std::string_view sql, int64_t id) {
    auto stmt = TRY(connection.prepare(sql));
    TRY(stmt.bind(1, id));
    return stmt.run();
}

}  // namespace

Result<BoardItemWithAsset> Storage::import_to_board(int64_t board_id, std::filesystem::path const& original_path,
                                                    std::string_view mime_type, uint32_t width, uint32_t height,
                                                    int64_t file_size, float x, float y, float scale) const {
    if (!db::all_finite({ x, y, scale })) return fail(fmt::format("failed to insert board item: {}", db::NON_FINITE_CAUSE));
    auto connection = TRY(connect());
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start transaction"));
    // Asked under the write lock: a delete of the board that another window
    // had not committed yet when this import began is seen here.
    TRY(db::require_live_board(connection, board_id, "import to"));
    BoardItemWithAsset imported;
    imported.asset = TRY(db::insert_asset(connection, original_path, mime_type, width, height, file_size));
    imported.item = BoardItemRecord { .id = 0, .asset_id = imported.asset.id, .x = x, .y = y, .scale = scale,
                                      .rotation = 0.0f, .z_index = 0, .archived = false };
    auto insert = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "INSERT INTO board_items ( board_id, asset_id, x, y, scale, rotation, z_index, archived ) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        TRY(stmt.bind_all(board_id, imported.asset.id, x, y, scale, 0.0, int64_t(0), int64_t(0)));
        return stmt.run();
    };
    TRY(db::context(insert(), "failed to insert board item"));
    imported.item.id = connection.last_insert_rowid();
    TRY(db::append_stack_item(connection, board_id, StackItemKind::Placement, imported.item.id));
    TRY(transaction.commit("failed to commit transaction"));
    return imported;
}

Result<BoardItemWithAsset> Storage::import_to_board(int64_t board_id, PendingOriginal& original,
                                                    std::string_view mime_type, uint32_t width, uint32_t height,
                                                    float x, float y, float scale) const {
    auto imported = TRY(import_to_board(board_id, original.path(), mime_type, width, height, int64_t(original.size()),
                                        x, y, scale));
    if (auto moved = original.finish(); !moved) {
        int64_t const ids[] = { imported.asset.id };
        (void)archive_assets(ids);
        return fail(fmt::format("failed to move original into place: {}", moved.error()));
    }
    return imported;
}

namespace {

// What a relink replaced, to point the placement back when needed.
struct ReplacedLink {
    int64_t asset_id { 0 };
    double x { 0 }, y { 0 };
    int64_t board_id { 0 };
};

constexpr std::string_view PLACEMENT_DELETED = "the image was deleted in another window";

Result<AssetRecord> relink(db::Connection& connection, int64_t item_id, std::filesystem::path const& original_path,
                           std::string_view mime_type, uint32_t width, uint32_t height, int64_t file_size, float x,
                           float y, ReplacedLink* replaced) {
    std::string relink_error = fmt::format("failed to relink board item {}", item_id);
    if (!db::all_finite({ x, y })) return fail(fmt::format("{}: {}", relink_error, db::NON_FINITE_CAUSE));
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start relink transaction"));
    // Under the write lock, so a delete in another window that was not yet
    // committed when the crop ended is seen here: neither a deleted board
    // nor a deleted placement takes the crop.
    bool archived = false;
    auto read_placement = [&]() -> Result<ReplacedLink> {
        auto stmt = TRY(connection.prepare("SELECT asset_id, x, y, board_id, archived FROM board_items WHERE id = ?1"));
        TRY(stmt.bind(1, item_id));
        if (!TRY(stmt.step())) return fail(std::string("no such board item"));
        archived = stmt.flag(4);
        return ReplacedLink { TRY(stmt.int64(0)), TRY(stmt.real64(1)), TRY(stmt.real64(2)), TRY(stmt.int64(3)) };
    };
    ReplacedLink const current = TRY(db::context(read_placement(), relink_error));
    TRY(db::require_live_board(connection, current.board_id, db::WRITE_BOARD));
    if (archived) return fail(fmt::format("{}: {}", relink_error, PLACEMENT_DELETED));
    if (replaced) *replaced = current;
    AssetRecord asset = TRY(db::insert_asset(connection, original_path, mime_type, width, height, file_size));
    auto update = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare("UPDATE board_items SET asset_id = ?1, x = ?2, y = ?3 WHERE id = ?4"));
        TRY(stmt.bind_all(asset.id, x, y, item_id));
        TRY(stmt.run());
        // A crop of a placement that is gone would leave an asset row nothing
        // shows; the transaction is rolled back instead.
        if (connection.changes() == 0) return fail(std::string("no such board item"));
        return {};
    };
    TRY(db::context(update(), relink_error));
    TRY(transaction.commit("failed to commit relink transaction"));
    return asset;
}

// Points the placement back at what it showed and deletes the new asset row,
// unless the placement was changed again in the meantime.
Result<void> undo_relink(db::Connection& connection, int64_t item_id, int64_t new_asset_id, ReplacedLink const& replaced) {
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start relink undo transaction"));
    auto stmt = TRY(connection.prepare("UPDATE board_items SET asset_id = ?1, x = ?2, y = ?3 WHERE id = ?4 AND asset_id = ?5"));
    TRY(stmt.bind_all(replaced.asset_id, replaced.x, replaced.y, item_id, new_asset_id));
    TRY(stmt.run());
    TRY(execute(connection,
                "DELETE FROM assets WHERE id = ?1 AND NOT EXISTS ( SELECT 1 FROM board_items WHERE asset_id = ?1 )",
                new_asset_id));
    return transaction.commit("failed to commit relink undo transaction");
}

}  // namespace

Result<AssetRecord> Storage::relink_board_item(int64_t item_id, std::filesystem::path const& original_path,
                                               std::string_view mime_type, uint32_t width, uint32_t height,
                                               int64_t file_size, float x, float y) const {
    auto connection = TRY(connect());
    return relink(connection, item_id, original_path, mime_type, width, height, file_size, x, y, nullptr);
}

Result<AssetRecord> Storage::relink_board_item(int64_t item_id, PendingOriginal& original, std::string_view mime_type,
                                               uint32_t width, uint32_t height, float x, float y) const {
    auto connection = TRY(connect());
    ReplacedLink replaced;
    auto asset = TRY(relink(connection, item_id, original.path(), mime_type, width, height, int64_t(original.size()),
                            x, y, &replaced));
    if (auto moved = original.finish(); !moved) {
        (void)undo_relink(connection, item_id, asset.id, replaced);
        return fail(fmt::format("failed to move original into place: {}", moved.error()));
    }
    return asset;
}

namespace {

// Why a placement cannot take its snapshot back: it went (archived or
// missing) or shows something other than the crop being undone.
Result<std::string> refusal_of(db::Connection& connection, int64_t item_id) {
    auto stmt = TRY(connection.prepare(
        "SELECT board_items.archived OR boards.archived FROM board_items JOIN boards ON boards.id = "
        "board_items.board_id WHERE board_items.id = ?1"));
    TRY(stmt.bind(1, item_id));
    if (!TRY(stmt.step()) || TRY(stmt.int64(0)) != 0) return fmt::format("nothing to undo: {}", PLACEMENT_DELETED);
    return std::string("nothing to undo: the image was changed in another window");
}

}  // namespace

Result<RestoredPlacement> Storage::restore_board_item(BoardItemRecord const& snapshot,
                                                      int64_t replaced_asset_id) const {
    std::string restore_error = fmt::format("failed to restore board item {}", snapshot.id);
    if (!db::all_finite({ snapshot.x, snapshot.y, snapshot.scale, snapshot.rotation }))
        return fail(fmt::format("{}: {}", restore_error, db::NON_FINITE_CAUSE));
    auto connection = TRY(connect());
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start restore transaction"));
    // Another window may have deleted the placement or cropped it again since
    // this crop: the undo then writes nothing, rather than bring the image
    // back or throw the later crop away.
    auto write_back = [&]() -> Result<bool> {
        auto stmt = TRY(connection.prepare(
            "UPDATE board_items SET asset_id = ?1, x = ?2, y = ?3, scale = ?4, rotation = ?5, z_index = ?6 "
            "WHERE id = ?7 AND archived = 0 AND asset_id = ?8 "
            "AND board_id IN ( SELECT id FROM boards WHERE archived = 0 )"));
        TRY(stmt.bind_all(snapshot.asset_id, snapshot.x, snapshot.y, snapshot.scale, snapshot.rotation,
                          snapshot.z_index, snapshot.id, replaced_asset_id));
        TRY(stmt.run());
        return connection.changes() > 0;
    };
    if (!TRY(db::context(write_back(), restore_error)))
        return RestoredPlacement { .removable = std::nullopt,
                                   .refused = TRY(db::context(refusal_of(connection, snapshot.id), restore_error)) };

    // A path that cannot be read only means that none is known.
    auto read_path = [&]() -> Result<std::filesystem::path> {
        auto stmt = TRY(connection.prepare("SELECT original_path FROM assets WHERE id = ?1"));
        TRY(stmt.bind(1, replaced_asset_id));
        if (!TRY(stmt.step())) return fail(std::string(db::NO_ROWS));
        return std::filesystem::path(TRY(stmt.text(0)));
    };
    auto replaced_path = read_path();

    auto count_references = [&]() -> Result<int64_t> {
        auto stmt = TRY(connection.prepare("SELECT COUNT(*) FROM board_items WHERE asset_id = ?1"));
        TRY(stmt.bind(1, replaced_asset_id));
        if (!TRY(stmt.step())) return fail(std::string(db::NO_ROWS));
        return stmt.int64(0);
    };
    int64_t references = TRY(db::context(
        count_references(), fmt::format("failed to inspect asset references for {}", replaced_asset_id)));

    RestoredPlacement restored;
    if (references == 0) {
        TRY(db::context(execute(connection, "DELETE FROM assets WHERE id = ?1", replaced_asset_id),
                        fmt::format("failed to delete asset {}", replaced_asset_id)));
        // Only a file under originals is handed back for deletion.
        if (replaced_path && lies_inside(*replaced_path, originals_dir)) restored.removable = *replaced_path;
    }
    TRY(transaction.commit("failed to commit restore transaction"));
    return restored;
}

bool Storage::remove_stored_original(std::filesystem::path const& path) const {
    if (!lies_inside(path, originals_dir)) return false;
    std::error_code ignored;
    return std::filesystem::remove(path, ignored);
}
