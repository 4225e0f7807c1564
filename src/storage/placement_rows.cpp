// Placement rows of the open board: loads with their assets, edits written
// back, archiving, duplicating, pasting, board layouts and the placements
// that show given assets. Placements are archived, never deleted.
#include "storage/placement_rows.h"

#include "storage/asset_rows.h"
#include "storage/board_edits.h"
#include "storage/board_queries.h"
#include "storage/stack_order.h"
#include "storage/storage.h"
#include "support/huge_pages.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace {

constexpr std::string_view INSERT_BOARD_ITEM =
    "INSERT INTO board_items ( board_id, asset_id, x, y, scale, rotation, z_index, archived ) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// An upper bound of the board's live placements, used only to size a
// load's buffers up front (a large board's records are 2 MB and more); 0
// when it cannot be read.
size_t live_placement_count(db::Connection& connection, int64_t board_id) {
    auto stmt = connection.prepare("SELECT COUNT(*) FROM board_items WHERE board_id = ?1 AND archived = 0");
    if (!stmt || !stmt->bind(1, board_id) || !stmt->step().value_or(false)) return 0;
    return size_t(std::clamp<int64_t>(stmt->int64(0).value_or(0), 0, 1'000'000));
}

// The rows of a board load, held compactly while the statement steps: the
// fixed fields of each row, and every text in one shared buffer. Only once
// the connection is closed are the records made, already in drawing order,
// with their strings. So a large board's many small allocations do not
// interleave with the engine's page buffers, which leaves the allocator
// free chunks it must sort through, and no record is moved to reorder it.
class HeldBoardItems {
public:
    // `expected_rows` only sizes the buffers up front; those of a large
    // board get huge pages before they are first touched.
    explicit HeldBoardItems(size_t expected_rows) {
        rows_.reserve(expected_rows);
        support::advise_huge_pages(rows_.data(), rows_.capacity() * sizeof(Row));
        texts_.reserve(expected_rows * TEXT_BYTES_PER_ROW);
        support::advise_huge_pages(texts_.data(), texts_.capacity());
    }

    void add(db::BoardItemRowView const& row) {
        rows_.push_back({ row.item, row.asset, hold(row.original_path), hold(row.filename), hold(row.mime_type) });
    }

    // `z_index` ascending, then id ascending.
    std::vector<BoardItemWithAsset> in_drawing_order() const {
        std::vector<Key> order(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i) order[i] = { rows_[i].item.z_index, rows_[i].item.id, i };
        // The engine usually hands rows over in id order, so a board whose
        // z_index values rise with the ids (all 0, the usual case) needs no sort.
        if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
        std::vector<BoardItemWithAsset> items;
        items.reserve(order.size());
        support::advise_huge_pages(items.data(), items.capacity() * sizeof(BoardItemWithAsset));
        for (Key const& key : order) {
            Row const& row = rows_[key.row];
            BoardItemWithAsset& made = items.emplace_back(BoardItemWithAsset { row.item, row.asset });
            made.asset.original_path = text(row.original_path);
            made.asset.filename = text(row.filename);
            made.asset.mime_type = text(row.mime_type);
        }
        return items;
    }

private:
    // A stored path, its file name and a media type.
    static constexpr size_t TEXT_BYTES_PER_ROW = 160;

    struct Text {
        size_t at;
        size_t size;
    };
    struct Row {
        BoardItemRecord item;
        AssetRecord asset;  // texts empty
        Text original_path;
        Text filename;
        Text mime_type;
    };
    struct Key {
        int32_t z_index;
        int64_t id;
        size_t row;
        auto operator<=>(Key const&) const = default;
    };

    Text hold(std::string_view text) {
        Text held { texts_.size(), text.size() };
        texts_.append(text);
        return held;
    }
    std::string_view text(Text held) const { return std::string_view(texts_).substr(held.at, held.size); }

    std::vector<Row> rows_;
    std::string texts_;
};

Result<int64_t> insert_board_item(db::Connection& connection, int64_t board_id, BoardItemRecord const& item) {
    auto stmt = TRY(connection.prepare(INSERT_BOARD_ITEM));
    TRY(stmt.bind_all(board_id, item.asset_id, item.x, item.y, item.scale, item.rotation, item.z_index,
                      int64_t(item.archived)));
    TRY(stmt.run());
    return connection.last_insert_rowid();
}

}  // namespace

namespace db {

Result<std::vector<BoardLayoutItem>> load_board_layout_rows(Connection& connection, int64_t board_id) {
    auto stmt = TRY(context(
        connection.prepare("SELECT b.id, b.x, b.y, a.width * b.scale, a.height * b.scale FROM board_items b "
                           "JOIN assets a ON a.id = b.asset_id WHERE b.archived = 0 AND a.archived = 0 "
                           "AND b.board_id = ?1 ORDER BY b.z_index ASC, b.id ASC"),
        "failed to prepare board-layout query"));
    TRY(context(stmt.bind(1, board_id), "failed to read board-layout query"));
    return context(read_all_rows(stmt, read_board_layout_row), "failed to collect board-layout items");
}

Result<void> update_board_item_row(Connection& connection, BoardItemRecord const& item) {
    constexpr std::string_view ERROR = "failed to update board item";
    if (!all_finite({ item.x, item.y, item.scale, item.rotation }))
        return fail(fmt::format("{}: {}", ERROR, NON_FINITE_CAUSE));
    // Only the columns the document edits: another window may have archived
    // the row since this one loaded it, and a move there must not revive it.
    auto update = [&]() -> Result<void> {
        auto stmt = TRY(connection.prepare(
            "UPDATE board_items SET x = ?1, y = ?2, scale = ?3, rotation = ?4, z_index = ?5 "
            "WHERE id = ?6 AND archived = 0"));
        TRY(stmt.bind_all(item.x, item.y, item.scale, item.rotation, item.z_index, item.id));
        return stmt.run();
    };
    return context(update(), ERROR);
}

}  // namespace db

Result<std::vector<BoardItemWithAsset>> Storage::load_board_items(int64_t board_id) const {
    auto read = [&]() -> Result<HeldBoardItems> {
        auto connection = TRY(connect());
        TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
        // Ordered here rather than by the engine: its sorter would copy every
        // joined row, paths included, and spill a large board to a temporary file.
        auto stmt = TRY(db::context(
            connection.prepare(
                "SELECT b.id, b.asset_id, b.x, b.y, b.scale, b.rotation, b.z_index, a.id, a.original_path, "
                "a.filename, a.mime_type, a.width, a.height, a.file_size, a.imported_at FROM board_items b "
                "JOIN assets a ON a.id = b.asset_id WHERE b.archived = 0 AND a.archived = 0 AND b.board_id = ?1"),
            "failed to prepare board-items query"));
        TRY(db::context(stmt.bind(1, board_id), "failed to read board-items query"));
        auto collect = [&]() -> Result<HeldBoardItems> {
            HeldBoardItems held(live_placement_count(connection, board_id));
            while (TRY(stmt.step())) held.add(TRY(db::read_board_item_view(stmt)));
            return held;
        };
        return db::context(collect(), "failed to collect board-items");
    };
    return TRY(read()).in_drawing_order();
}

Result<void> Storage::update_board_item(BoardItemRecord const& item) const {
    auto connection = TRY(connect());
    return db::update_board_item_row(connection, item);
}

Result<void> Storage::archive_board_items(std::span<int64_t const> item_ids) const {
    if (item_ids.empty()) return {};
    auto connection = TRY(connect());
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start archive transaction"));
    auto run = [&](std::string_view sql, int64_t id) -> Result<void> {
        auto stmt = TRY(connection.prepare(sql));
        TRY(stmt.bind(1, id));
        return stmt.run();
    };
    for (int64_t id : item_ids) {
        TRY(db::context(run("UPDATE board_items SET archived = 1 WHERE id = ?1", id),
                        fmt::format("failed to archive board item {}", id)));
        TRY(db::context(run("DELETE FROM canvas_stack_items WHERE item_kind = 'placement' AND item_id = ?1", id),
                        fmt::format("failed to remove board item {} from canvas stack", id)));
    }
    return transaction.commit("failed to commit archive transaction");
}

Result<std::vector<BoardItemWithAsset>> Storage::duplicate_board_items(int64_t board_id,
                                                                       std::span<int64_t const> item_ids,
                                                                       float target_x, float target_y,
                                                                       float anchor_x, float anchor_y) const {
    std::vector<BoardItemWithAsset> copies;
    if (item_ids.empty()) return copies;

    auto connection = TRY(connect());
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    // The sources are read under the write lock, before anything is
    // written: a board, placement or asset another window deleted
    // meanwhile gives no copy.
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start duplicate transaction"));
    TRY(db::require_live_board(connection, board_id, db::WRITE_BOARD));
    auto load = TRY(db::context(
        connection.prepare(
            "SELECT b.id, b.asset_id, b.x, b.y, b.scale, b.rotation, b.z_index, a.id, a.original_path, "
            "a.filename, a.mime_type, a.width, a.height, a.file_size, a.imported_at FROM board_items b "
            "JOIN assets a ON a.id = b.asset_id WHERE b.id = ?1 AND b.archived = 0 AND b.board_id = ?2 "
            "AND a.archived = 0"),
        "failed to prepare duplicate-item query"));
    std::vector<BoardItemWithAsset> sources;
    sources.reserve(item_ids.size());
    for (int64_t id : item_ids) {
        auto load_one = [&]() -> Result<BoardItemWithAsset> {
            TRY(load.reset());
            TRY(load.bind_all(id, board_id));
            if (!TRY(load.step())) return fail(std::string(db::NO_ROWS));
            return db::read_board_item_row(load);
        };
        sources.push_back(TRY(db::context(load_one(), fmt::format("failed to load board item {} for duplication", id))));
    }
    TRY(load.reset());

    float dx = target_x - anchor_x;
    float dy = target_y - anchor_y;
    copies.reserve(sources.size());
    for (auto const& source : sources) {
        BoardItemWithAsset copy = source;
        copy.item.x = source.item.x + dx;
        copy.item.y = source.item.y + dy;
        copy.item.archived = false;
        auto insert = [&]() -> Result<int64_t> {
            if (!db::all_finite({ copy.item.x, copy.item.y, copy.item.scale, copy.item.rotation }))
                return fail(std::string(db::NON_FINITE_CAUSE));
            return insert_board_item(connection, board_id, copy.item);
        };
        copy.item.id = TRY(db::context(insert(), fmt::format("failed to duplicate board item {}", source.item.id)));
        TRY(db::append_stack_item(connection, board_id, StackItemKind::Placement, copy.item.id));
        copies.push_back(std::move(copy));
    }
    TRY(transaction.commit("failed to commit duplicate transaction"));
    return copies;
}

Result<BoardItemWithAsset> Storage::create_pasted_board_item(int64_t board_id, int64_t asset_id, float x, float y,
                                                             float scale, float rotation, int32_t z_index) const {
    constexpr std::string_view ERROR = "failed to create pasted board item";
    if (!db::all_finite({ x, y, scale, rotation })) return fail(fmt::format("{}: {}", ERROR, db::NON_FINITE_CAUSE));
    BoardItemWithAsset pasted;
    auto connection = TRY(connect());
    // The row and its draw-order entry go in together, on a board and of an
    // asset that stay live until they are committed.
    auto transaction = TRY(db::WriteTransaction::begin(connection, "failed to start paste transaction"));
    pasted.asset = TRY(db::load_live_asset(connection, asset_id));
    TRY(db::require_live_board(connection, board_id, db::WRITE_BOARD));
    pasted.item = BoardItemRecord { .id = 0, .asset_id = asset_id, .x = x, .y = y, .scale = scale,
                                    .rotation = rotation, .z_index = z_index, .archived = false };
    pasted.item.id = TRY(db::context(insert_board_item(connection, board_id, pasted.item), ERROR));
    TRY(db::append_stack_item(connection, board_id, StackItemKind::Placement, pasted.item.id));
    TRY(transaction.commit("failed to commit paste transaction"));
    return pasted;
}

Result<std::vector<BoardLayoutItem>> Storage::load_board_layout(int64_t board_id) const {
    auto connection = TRY(connect());
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    return db::load_board_layout_rows(connection, board_id);
}

Result<std::vector<BoardSearchInstance>> Storage::load_board_search_instances(
    int64_t board_id, std::span<int64_t const> asset_ids) const {
    if (asset_ids.empty()) return std::vector<BoardSearchInstance>();
    auto connection = TRY(connect());
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    std::string placeholders;
    for (size_t i = 0; i < asset_ids.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    auto stmt = TRY(db::context(
        connection.prepare(fmt::format(
            "SELECT board_items.id, board_items.asset_id FROM board_items JOIN assets ON assets.id = "
            "board_items.asset_id WHERE board_items.archived = 0 AND board_items.board_id = ? AND "
            "assets.archived = 0 AND board_items.asset_id IN ({}) ORDER BY board_items.z_index ASC, "
            "board_items.id ASC",
            placeholders)),
        "failed to prepare board-search-instance query"));
    auto bind = [&]() -> Result<void> {
        TRY(stmt.bind(1, board_id));
        for (size_t i = 0; i < asset_ids.size(); ++i) TRY(stmt.bind(int(i + 2), asset_ids[i]));
        return {};
    };
    TRY(db::context(bind(), "failed to read board-search-instance query"));
    return db::context(db::read_all_rows(stmt, db::read_search_instance_row),
                       "failed to collect board-search instances");
}
