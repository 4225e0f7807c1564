// Each window is its own process on one library and keeps to the board it
// shows: every call that reads or writes one board's rows is given that
// board and touches no other, whatever board the shared session row names,
// and a board another connection deleted is neither read nor written.
#include "asset_library_fixture.h"

#include "storage/storage.h"

#include <algorithm>
#include <functional>

namespace {

using storage_test::AssetLibrary;

// The key under which fill stores vectors and the "embeddings" read asks for them; with two
// different names that read would find no rows.
constexpr std::string_view MODEL = "siglip2_base_patch16_224_int8";

// What one board holds: an image of its own, a copy of an image both boards
// show, an arrow, and a camera whose zoom is the board id.
struct Side {
    int64_t board { 0 };
    int64_t item { 0 };
    int64_t asset { 0 };
    // The placement id differs between the boards while the asset behind it is the same, so this
    // id tells whose placement a call returned.
    int64_t shared_item { 0 };
    int64_t annotation { 0 };
};

// A library with two boards of like content, so that a call which strays to the wrong board gives
// ids or rows that differ from those expected. Build order matters: the shared asset must exist
// before fill can paste it, and the session row is set last.
struct TwoBoards {
    AssetLibrary library;
    int64_t shared_asset { 0 };
    Side mine;
    Side other;

    TwoBoards() {
        int64_t const second = library.add_board();
        shared_asset = library.place("shared.png").asset.id;
        // Placing shared.png also put it on a board; archiving that placement leaves the ones made
        // by fill as the live ones. The statement has no WHERE, so after fill it would archive the
        // placements under test as well.
        library.exec("UPDATE board_items SET archived = 1");
        mine = fill(1, "mine.png");
        other = fill(second, "other.png");
        // The session row names the other board, as another window leaves it.
        library.activate(other.board);
    }

    // Creates the item, then the shared copy, then the arrow; reversed_order lists them the other
    // way round. The ids come back in a Side, from which the tests work out what a read must
    // return.
    Side fill(int64_t board, std::string_view name) {
        Side side { .board = board };
        auto placed = library.place(name, board);
        side.item = placed.item.id;
        side.asset = placed.asset.id;
        side.shared_item = library.storage.create_pasted_board_item(board, shared_asset, 5, 5, 1, 0, 0).value().item.id;
        side.annotation = library.storage
                              .create_annotation(board, AnnotationKind::Arrow, 0, 0, 10, 10, "", TextSize::M,
                                                 StrokeWidth::M, AnnotationColor::Default, false)
                              .value()
                              .id;
        // An embedding belongs to an asset, not to a board, so the second fill stores the shared
        // asset's vector again with the same values.
        for (int64_t asset : { side.asset, shared_asset }) {
            // The asset id is part of the vector, so two assets never hold the same one here.
            std::vector<float> const values { 1.0f, float(asset) };
            // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
            // this method returns a Side.
            EXPECT_TRUE(library.storage.store_embedding(asset, MODEL, values));
        }
        // Makes the camera readable as an id: board 1 gets zoom 1, a board 2 would get zoom 2, and
        // the "camera" read hands that number back.
        library.exec(fmt::format("UPDATE boards SET camera_zoom = {0} WHERE id = {0}", board));
        return side;
    }

    // Every row of the board: its own row, placements, annotations and draw order.
    std::vector<std::string> rows_of(int64_t board) const {
        // The queries run in a fixed order and sort their rows, so two snapshots differ just when
        // a row differs, not because SQLite returned rows in another order.
        std::vector<std::string> all;
        for (auto const& sql :
             { fmt::format("SELECT * FROM boards WHERE id = {}", board),
               fmt::format("SELECT * FROM board_items WHERE board_id = {} ORDER BY id", board),
               fmt::format("SELECT * FROM canvas_annotations WHERE board_id = {} ORDER BY id", board),
               fmt::format("SELECT * FROM canvas_stack_items WHERE board_id = {} ORDER BY stack_index", board) })
            for (auto& row : library.rows(sql)) all.push_back(std::move(row));
        return all;
    }
};

// Takes its list by value, so the caller's list keeps its order. Both sides of a comparison go
// through it, which means the reads are checked for which ids they return and not for their order.
std::vector<int64_t> sorted(std::vector<int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Annotations are told from placements by their sign.
std::vector<int64_t> entry_ids(std::vector<StackEntry> const& entries) {
    // Placements and annotations are numbered in separate tables and can share an id: placement 2
    // stays 2 and annotation 2 becomes -2, so a mix-up of the two kinds is noticed.
    std::vector<int64_t> ids;
    for (auto const& entry : entries)
        ids.push_back(entry.kind == StackItemKind::Annotation ? -entry.item_id : entry.item_id);
    return ids;
}

// The row types keep their id under different names, such as item.id, item_id or asset_id, so the
// caller passes the accessor.
template <class Row, class Id>
std::vector<int64_t> ids_of(std::vector<Row> const& rows, Id id) {
    std::vector<int64_t> ids;
    for (auto const& row : rows) ids.push_back(id(row));
    return ids;
}

// One read call reduced to a list of ids, so that calls with different row types can share one
// loop and one comparison.
struct Read {
    char const* name;
    // The shared asset's id is passed to every read because "search instances" has to ask for an
    // asset; the others ignore it.
    std::function<Result<std::vector<int64_t>>(Storage const&, int64_t board, int64_t shared_asset)> run;
    std::function<std::vector<int64_t>(Side const&, int64_t shared_asset)> expected;
};

// The lambdas spell out their return type because a plain vector and an error from TRY must both
// convert to the same Result. A new board read is covered by both read tests once it has an entry
// here.
std::vector<Read> const READS {
    { "placements",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          return ids_of(TRY(s.load_board_items(board)), [](auto const& row) { return row.item.id; });
      },
      [](Side const& side, int64_t) { return std::vector { side.item, side.shared_item }; } },
    { "draw order",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          return entry_ids(TRY(s.load_board_stack(board)));
      },
      [](Side const& side, int64_t) { return std::vector { side.item, side.shared_item, -side.annotation }; } },
    { "annotations",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          return ids_of(TRY(s.load_board_annotations(board)), [](auto const& row) { return row.id; });
      },
      [](Side const& side, int64_t) { return std::vector { side.annotation }; } },
    { "layout",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          return ids_of(TRY(s.load_board_layout(board)), [](auto const& row) { return row.item_id; });
      },
      [](Side const& side, int64_t) { return std::vector { side.item, side.shared_item }; } },
    { "search instances",
      [](Storage const& s, int64_t board, int64_t shared) -> Result<std::vector<int64_t>> {
          // The asset lies on both boards, so a query that matched by asset alone would return two
          // placements instead of the one on the named board.
          std::vector<int64_t> const assets { shared };
          return ids_of(TRY(s.load_board_search_instances(board, assets)), [](auto const& row) { return row.item_id; });
      },
      [](Side const& side, int64_t) { return std::vector { side.shared_item }; } },
    { "embeddings",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          // The shared asset is expected for both boards, the board's own asset for one of them;
          // seeing the other board's own asset here means the board was not applied.
          return ids_of(TRY(s.load_board_embeddings(board, MODEL)), [](auto const& row) { return row.asset_id; });
      },
      [](Side const& side, int64_t shared) { return std::vector { side.asset, shared }; } },
    { "camera",
      [](Storage const& s, int64_t board, int64_t) -> Result<std::vector<int64_t>> {
          // Relies on fill having set the zoom to the board id, a whole number that survives the
          // cast from float.
          return std::vector { int64_t(TRY(s.load_board_viewport(board)).camera_zoom) };
      },
      [](Side const& side, int64_t) { return std::vector { side.board }; } },
};

// One write call made on a Side. The result is reduced to success or error, since its effect is
// judged by comparing rows_of snapshots.
struct Write {
    char const* name;
    std::function<Result<void>(Storage const&, Side const&, int64_t shared_asset)> run;
    char const* refusal;  // the verb of its text on a board that is not live
};

// The board's draw order turned upside down.
std::vector<StackEntry> reversed_order(Side const& side) {
    return { { StackItemKind::Annotation, side.annotation },
             { StackItemKind::Placement, side.shared_item },
             { StackItemKind::Placement, side.item } };
}

// Each entry has to change something that rows_of reads, because the test for live boards demands
// a difference in the named board's snapshot.
std::vector<Write> const WRITES {
    { "new annotation",
      [](Storage const& s, Side const& side, int64_t) -> Result<void> {
          TRY(s.create_annotation(side.board, AnnotationKind::Textbox, 1, 1, 90, 40, "note", TextSize::M,
                                  StrokeWidth::M, AnnotationColor::Default, false));
          return {};
      },
      "write to" },
    { "pasted placement",
      [](Storage const& s, Side const& side, int64_t shared) -> Result<void> {
          TRY(s.create_pasted_board_item(side.board, shared, 50, 50, 1, 0, 0));
          return {};
      },
      "write to" },
    { "duplicate",
      [](Storage const& s, Side const& side, int64_t) -> Result<void> {
          std::vector<int64_t> const ids { side.item };
          // Its refusal is "load" and not "write to": on a deleted board this call fails with the
          // same text as the reads.
          TRY(s.duplicate_board_items(side.board, ids, 100, 0, 0, 0));
          return {};
      },
      "load" },
    { "draw order",
      [](Storage const& s, Side const& side, int64_t) { return s.save_board_stack(side.board, reversed_order(side)); },
      "write to" },
    { "change set",
      [](Storage const& s, Side const& side, int64_t) -> Result<void> {
          // A change set carries its own board id, so the board to write to comes from here and
          // not from a separate argument.
          BoardChanges changes;
          changes.board_id = side.board;
          // The position 70, 80 and the reversed stack are saved together, so one call covers both
          // a placement and the draw order.
          BoardItemRecord moved { .id = side.item, .asset_id = side.asset, .x = 70, .y = 80, .scale = 1 };
          changes.placements = { moved };
          changes.stack = reversed_order(side);
          // This call does not return a Result but a list of what is still unsaved, with an
          // optional failure; the lines below turn that into the Result the tests expect.
          UnsavedChanges const unsaved = s.save_board_changes(changes);
          if (!unsaved.failure) return {};
          // Nothing of a refused set counts as stored.
          EXPECT_EQ(unsaved.placements, std::vector { side.item });
          EXPECT_TRUE(unsaved.stack);
          return fail(*unsaved.failure);
      },
      "write to" },
};

TEST(BoardScope, ReadsGiveTheNamedBoardWhateverTheSessionNames) {
    // The session row names the other board, so the reads of `mine` are the ones that catch a call
    // which follows the session; the reads of `other` show that it can be read just as well.
    TwoBoards boards;
    for (auto const& read : READS) {
        for (Side const* side : { &boards.mine, &boards.other }) {
            auto ids = read.run(boards.library.storage, side->board, boards.shared_asset);
            // Stops before the next line dereferences a failed result.
            ASSERT_TRUE(ids) << read.name << ": " << ids.error();
            EXPECT_EQ(sorted(*ids), sorted(read.expected(*side, boards.shared_asset)))
                << read.name << " of board " << side->board;
        }
    }
}

TEST(BoardScope, WritesChangeTheNamedBoardAndNoOther) {
    for (auto const& write : WRITES) {
        // A new library for each write, so that rows added by one entry cannot hide or cause a
        // difference in the next.
        TwoBoards boards;
        auto const mine_before = boards.rows_of(boards.mine.board);
        auto const other_before = boards.rows_of(boards.other.board);
        // Writes to `mine` while the session names the other board. A write that followed the
        // session would fail both checks below: `mine` unchanged and `other` changed.
        auto written = write.run(boards.library.storage, boards.mine, boards.shared_asset);
        ASSERT_TRUE(written) << write.name << ": " << written.error();
        EXPECT_NE(boards.rows_of(boards.mine.board), mine_before) << write.name;
        EXPECT_EQ(boards.rows_of(boards.other.board), other_before) << write.name;
    }
}

// Another window deletes the board while this one still shows it: what
// this window reads or writes there fails with the text it shows, and no
// row of either board changes.
TEST(BoardScope, ABoardDeletedElsewhereIsNeitherReadNorWritten) {
    TwoBoards boards;
    Storage const& storage = boards.library.storage;
    // The first argument is the board to delete, the second the board the deleting window has
    // open, which stays open.
    ASSERT_TRUE(storage.delete_board(boards.mine.board, boards.other.board));
    for (auto const& read : READS) {
        auto ids = read.run(storage, boards.mine.board, boards.shared_asset);
        ASSERT_FALSE(ids) << read.name;
        // All the reads share one wording; `mine` is board 1, so it is "cannot load missing or
        // archived board 1".
        EXPECT_EQ(ids.error(), fmt::format("cannot load missing or archived board {}", boards.mine.board))
            << read.name;
    }
    for (auto const& write : WRITES) {
        // Taken after the deletion, so the comparison covers what the refused write did and not
        // what the deletion itself changed.
        auto const mine_before = boards.rows_of(boards.mine.board);
        auto const other_before = boards.rows_of(boards.other.board);
        auto written = write.run(storage, boards.mine, boards.shared_asset);
        ASSERT_FALSE(written) << write.name;
        // The verb comes from the table: "cannot write to missing or archived board 1", or "cannot
        // load ..." for the duplicate.
        EXPECT_EQ(written.error(),
                  fmt::format("cannot {} missing or archived board {}", write.refusal, boards.mine.board))
            << write.name;
        EXPECT_EQ(boards.rows_of(boards.mine.board), mine_before) << write.name;
        EXPECT_EQ(boards.rows_of(boards.other.board), other_before) << write.name;
    }
}

// The settings of a window whose board was deleted meanwhile are kept; that
// board's row and the board the deleting window left remembered are not
// touched.
TEST(BoardScope, ASessionSaveNamingADeletedBoardKeepsItsSettingsOnly) {
    TwoBoards boards;
    Storage const& storage = boards.library.storage;
    ASSERT_TRUE(storage.delete_board(boards.mine.board, boards.other.board));
    auto const mine_before = boards.rows_of(boards.mine.board);
    auto const other_before = boards.rows_of(boards.other.board);

    SessionSnapshot snapshot;
    // The window does not know of the deletion and still names its old board as the active one.
    snapshot.active_board_id = boards.mine.board;
    // The row of `mine` has zoom 1, so a camera written through to the deleted board would show up
    // as 3 in its snapshot.
    snapshot.camera_zoom = 3;
    snapshot.canvas_background = CanvasBackground::Grid;
    snapshot.workspace_settings.import_gap = 77;
    // The save has to succeed although its board is gone; an error here would lose the window's
    // other settings.
    ASSERT_TRUE(storage.save_user_session(snapshot));

    EXPECT_EQ(boards.rows_of(boards.mine.board), mine_before);
    EXPECT_EQ(boards.rows_of(boards.other.board), other_before);
    // One row holds both halves of the rule: the id is still the other board's, while the new gap
    // 77 has been stored.
    EXPECT_EQ(boards.library.rows("SELECT active_board_id, import_gap FROM user_session"),
              std::vector { fmt::format("{}|77.0", boards.other.board) });
}

}  // namespace
