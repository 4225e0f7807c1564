// Library storage: the library folder (originals, previews, library.db) and
// every operation on it. This is the only header other folders include.
//
// `Storage` is a plain value holding three paths and what its open noted;
// every operation opens its own connection, so copies are used from any
// thread at the same time.
#pragma once

#include "storage/embedding_records.h"
#include "storage/pending_original.h"
#include "storage/records.h"
#include "storage/session_records.h"
#include "storage/storage_options.h"
#include "support/regular_file.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
struct NewOriginal;
}

// A stored original that is no regular file (a named pipe, a device) is
// refused with this instead of being read.
inline constexpr std::string_view ORIGINAL_NOT_REGULAR_ERROR = "failed to open original: not a regular file";

// What the sweep of an earlier run's leftovers did.
struct LeftoverSweep {
    uint32_t removed_previews { 0 };
    uint32_t removed_originals { 0 };   // written by imports that never committed
    uint32_t finished_originals { 0 };  // committed, but stopped before the file took its final name
};

// Edits of one board written together by `Storage::save_board_changes`.
struct BoardChanges {
    int64_t board_id { 0 };
    std::vector<int64_t> archived_annotations;
    std::vector<BoardItemRecord> placements;
    std::vector<Annotation> annotations;
    std::optional<std::vector<StackEntry>> stack;
};

// An undone crop: the crop's stored original when its asset row went (for
// the caller to delete), or why nothing was written because the placement is
// no longer the one the crop left.
struct RestoredPlacement {
    std::optional<std::filesystem::path> removable;
    std::optional<std::string> refused;
};

// What a change set could not store, and the text of the last failure.
struct UnsavedChanges {
    bool archived_annotations { false };
    std::vector<int64_t> placements;
    std::vector<int64_t> annotations;
    bool stack { false };
    std::optional<std::string> failure;
};

class Storage {
public:
    // Creates the folders, opens library.db, runs the schema, brings an
    // older layout up to date in place, then sweeps the leftovers of earlier
    // crashes (`sweep_leftovers`). A step the library opens without is said
    // in `open_notes` instead of failing the open.
    static Result<Storage> open(std::filesystem::path const& root, StorageOptions options = {});

    // Sweeps files only a crash leaves behind. A temporary original whose
    // final name a committed row records (the crash came between commit and
    // rename) takes its final name at once. Temporary previews under
    // thumbs_dir and any other temporary original under originals_dir are
    // removed unless a live writer holds their lock, whatever their age.
    // Nothing else is ever touched. A file that cannot be moved or removed is
    // left for a later sweep.
    Result<LeftoverSweep> sweep_leftovers() const;

    // --- boards, active board, session and settings ---

    // The live boards, id ascending.
    Result<std::vector<BoardRecord>> list_boards() const;
    // A new live board with the name as given; it does not become active.
    Result<BoardRecord> create_board(std::string_view name) const;
    // Renames a live board to the trimmed name; a blank name changes nothing.
    // A missing or archived board is refused: "cannot rename missing or
    // archived board {id}".
    Result<void> rename_board(int64_t board_id, std::string_view name) const;
    // Archives a live board (never the last one), archives its placements,
    // deletes its annotations, and returns the board the caller opens
    // afterwards: `open_board_id`, or when that is the deleted board, its
    // neighbour, which also becomes the board a fresh start opens.
    Result<int64_t> delete_board(int64_t board_id, int64_t open_board_id) const;
    // Remembers a live board as the one a fresh start opens; a missing or
    // archived one is refused: "cannot activate missing or archived board {id}".
    Result<void> set_active_board(int64_t board_id) const;
    // The live boards with their live placement counts, id ascending.
    Result<std::vector<BoardSummary>> load_board_summaries() const;
    // The board a fresh start opens, with its camera and background.
    Result<std::pair<int64_t, BoardViewport>> load_active_board_viewport() const;
    // The camera and background of a live board.
    Result<BoardViewport> load_board_viewport(int64_t board_id) const;
    // Whether the board row exists and is not archived.
    Result<bool> board_is_live(int64_t board_id) const;
    // The active board's camera and background with the stored settings,
    // sidebar state and recent searches. Fails with the first value that
    // cannot be read.
    Result<SessionSnapshot> load_user_session() const;
    // The same as far as it can be read, on the board a fresh start opens:
    // an unreadable value keeps its default and is named, and the reason is
    // given when the stored payload was refused. Fails only when no board
    // can be chosen.
    Result<RestoredSession> restore_user_session() const;
    // Writes the given fields of the snapshot, in one transaction: the session
    // row, and the camera and background of the snapshot's board. A board
    // that is no longer live is not written to, and the remembered board then
    // stays as it was. The other fields keep what is stored; the settings are
    // merged into the stored payload. Without any field nothing is written.
    Result<void> save_user_session(SessionSnapshot const& snapshot,
                                   SessionFields const& fields = SessionFields::all()) const;

    // --- assets, originals, imports, placements, annotations, draw order ---

    // Stored originals: new files under originals_dir named
    // "{unix ms}-{counter}-{cleaned stem}.{extension}", the stem shortened
    // when the name would pass the file system's 255 bytes; an existing file
    // is never overwritten. Each is handed back pending, under its temporary
    // name, until `import_to_board` or `relink_board_item` records it.
    Result<PendingOriginal> copy_original(std::filesystem::path const& source) const;
    Result<PendingOriginal> write_original_bytes(std::string_view stem, std::string_view extension,
                                                 std::span<uint8_t const> bytes) const;
    // `rgba` holds exactly width × height × 4 bytes, rows top to bottom.
    Result<PendingOriginal> write_clipboard_image(std::span<uint8_t const> rgba, uint32_t width,
                                                  uint32_t height) const;
    Result<PendingOriginal> write_cropped_image(std::string_view stem, std::span<uint8_t const> rgba,
                                                uint32_t width, uint32_t height) const;

    // The live asset; an archived or missing one is an error.
    Result<AssetRecord> load_asset(int64_t asset_id) const;
    // Archives the assets and their placements on every board, in one transaction.
    Result<void> archive_assets(std::span<int64_t const> asset_ids) const;
    // Stored paths of the live assets among `asset_ids`.
    Result<std::map<int64_t, std::filesystem::path>> load_asset_paths(std::span<int64_t const> asset_ids) const;

    // The file to read for a stored original path; every reader of an
    // original goes through it. A path inside this library's folder is read
    // as stored. Any other path (the folder was moved, renamed or copied
    // since the row was written) is read from originals_dir under its last
    // element, when that is a plain file name (no separator, not "." or "..")
    // of a regular file there; otherwise it is read as stored, so a missing
    // or outside file fails as it always did. Touches no row.
    std::filesystem::path original_to_read(std::filesystem::path const& stored) const;
    // The same, opened and checked: a named pipe or a device in its place is
    // refused, without waiting, with ORIGINAL_NOT_REGULAR_ERROR. The file
    // handed back holds the checked descriptor, which its reader reads: a
    // file put in the path's place afterwards is never read. A file that
    // cannot be opened at all is handed back by its path alone, for its
    // reader to fail with its own reason.
    Result<support::FileToRead> readable_original(std::filesystem::path const& stored) const;

    // Records a stored original as a new asset placed on a live board, on
    // top of its draw order. The path is recorded as given. The board is
    // asked in the write transaction, so a delete another window commits
    // first refuses the import: "cannot import to missing or archived board
    // {id}", and nothing is written.
    Result<BoardItemWithAsset> import_to_board(int64_t board_id, std::filesystem::path const& original_path,
                                               std::string_view mime_type, uint32_t width, uint32_t height,
                                               int64_t file_size, float x, float y, float scale) const;
    // The same for a pending original: once the rows are committed the file
    // takes its final name; when it cannot, the new asset is archived again
    // and the import fails. A refused import leaves the original pending,
    // so it goes with its `PendingOriginal`.
    Result<BoardItemWithAsset> import_to_board(int64_t board_id, PendingOriginal& original,
                                               std::string_view mime_type, uint32_t width, uint32_t height,
                                               float x, float y, float scale) const;
    // Records a cropped image as a new asset and points the placement at it.
    // Only a live placement of a live board takes it, as found in the write
    // transaction; otherwise nothing is written and the crop fails: "cannot
    // write to missing or archived board {id}", or "failed to relink board
    // item {id}: " with "no such board item" or "the image was deleted in
    // another window".
    Result<AssetRecord> relink_board_item(int64_t item_id, std::filesystem::path const& original_path,
                                          std::string_view mime_type, uint32_t width, uint32_t height,
                                          int64_t file_size, float x, float y) const;
    // The same for a pending original: once the rows are committed the file
    // takes its final name; when it cannot, the placement is pointed back at
    // what it showed, the new asset row deleted, and the relink fails.
    Result<AssetRecord> relink_board_item(int64_t item_id, PendingOriginal& original, std::string_view mime_type,
                                          uint32_t width, uint32_t height, float x, float y) const;
    // Writes the placement back as it was and deletes the replaced asset's
    // row when nothing references it; then answers that asset's stored
    // original (when it lies under originals_dir) for the caller to delete.
    // Only a live placement that still shows the replaced asset is written:
    // otherwise nothing changes and the answer says why ("nothing to undo:
    // the image was deleted in another window" or "... was changed in
    // another window").
    Result<RestoredPlacement> restore_board_item(BoardItemRecord const& snapshot, int64_t replaced_asset_id) const;

    // Deletes a stored original the library wrote, and nothing else: a path
    // that does not resolve inside originals_dir is left alone (false).
    bool remove_stored_original(std::filesystem::path const& path) const;

    // Every operation below that names a board reads or writes only that
    // board's rows, and fails when it is not live: "cannot load missing or
    // archived board {id}" for a read, "cannot write to missing or archived
    // board {id}" for a write, which then writes nothing.

    // Live placements of the board with their assets, z_index then id.
    Result<std::vector<BoardItemWithAsset>> load_board_items(int64_t board_id) const;
    // Writes the position, scale, rotation and z_index of a live placement.
    // The archived flag is never written and an archived row is left alone,
    // so an edit made on a stale copy cannot bring back what was deleted.
    Result<void> update_board_item(BoardItemRecord const& item) const;
    Result<void> archive_board_items(std::span<int64_t const> item_ids) const;
    // Copies of the board's placements moved by target − anchor, each on top
    // of the draw order, in the order of the ids.
    Result<std::vector<BoardItemWithAsset>> duplicate_board_items(int64_t board_id, std::span<int64_t const> item_ids,
                                                                  float target_x, float target_y, float anchor_x,
                                                                  float anchor_y) const;
    Result<BoardItemWithAsset> create_pasted_board_item(int64_t board_id, int64_t asset_id, float x, float y,
                                                        float scale, float rotation, int32_t z_index) const;
    Result<std::vector<BoardLayoutItem>> load_board_layout(int64_t board_id) const;
    // Live placements on the board that show one of the assets.
    Result<std::vector<BoardSearchInstance>> load_board_search_instances(int64_t board_id,
                                                                         std::span<int64_t const> asset_ids) const;

    // Live annotations of the board, id ascending.
    Result<std::vector<Annotation>> load_board_annotations(int64_t board_id) const;
    Result<Annotation> create_annotation(int64_t board_id, AnnotationKind kind, float start_x, float start_y,
                                         float end_x, float end_y, std::string_view text, TextSize text_size,
                                         StrokeWidth stroke_width, AnnotationColor color,
                                         bool background_enabled) const;
    // Writes everything but the kind and the board.
    Result<void> update_annotation(Annotation const& annotation) const;
    Result<void> delete_annotations(std::span<int64_t const> annotation_ids) const;
    Result<void> archive_annotations(std::span<int64_t const> annotation_ids) const;

    // The board's draw order, bottom to top, live items only.
    Result<std::vector<StackEntry>> load_board_stack(int64_t board_id) const;
    // Replaces the board's draw order with `entries`, indices 0 to n − 1.
    Result<void> save_board_stack(int64_t board_id, std::span<StackEntry const> entries) const;

    // Writes a change set of its board in one transaction, on one connection.
    // When that board is not live, nothing is stored and every part is
    // reported unsaved with the write text above. Otherwise: the archived
    // annotations, the placements, the annotations, then the draw order, with
    // the texts of the single operations above. A part that fails is left
    // out and reported while the others are stored; when the transaction
    // cannot begin, commit or survive a failure, nothing is stored. A crash
    // leaves all or none of what was committed together.
    UnsavedChanges save_board_changes(BoardChanges const& changes) const;

    // --- previews ---

    // The current-form preview of the asset, tier and side: the ".jpg" file
    // when it exists, else the ".webp" one.
    std::optional<std::filesystem::path> find_existing_preview(int64_t asset_id, uint32_t side,
                                                               PreviewTier tier) const;
    // Writes already resized pixels: JPEG at the tier's quality when every
    // alpha is 255, lossless WebP otherwise.
    Result<std::filesystem::path> write_asset_preview(int64_t asset_id, uint32_t side, PreviewTier tier,
                                                      std::span<uint8_t const> rgba, uint32_t width,
                                                      uint32_t height) const;
    // Removes every preview file of the asset, in any form, tier or side.
    Result<void> remove_asset_previews(int64_t asset_id) const;
    // The earlier-form preview name, whether or not the file exists.
    std::filesystem::path legacy_preview_path(int64_t asset_id, uint32_t side, PreviewTier tier) const;

    // --- embeddings ---

    // Makes the asset's row for the model ready with this vector.
    Result<void> store_embedding(int64_t asset_id, std::string_view model_key, std::span<float const> values) const;
    // Marks the row pending or failed; a stored vector stays in place.
    Result<void> set_embedding_status(int64_t asset_id, std::string_view model_key, int64_t dimension,
                                      EmbeddingStatus status, std::optional<std::string_view> last_error) const;
    // The blob of the asset's ready embedding, or none.
    Result<std::optional<std::vector<uint8_t>>> load_asset_embedding(int64_t asset_id,
                                                                     std::string_view model_key) const;
    Result<std::vector<StoredEmbedding>> load_library_embeddings(std::string_view model_key) const;
    Result<std::vector<StoredEmbedding>> load_board_embeddings(int64_t board_id, std::string_view model_key) const;
    // Live assets without a ready embedding for the model, id ascending.
    Result<std::vector<EmbeddingJob>> embedding_backfill_jobs(std::string_view model_key) const;

    std::filesystem::path originals_dir;
    std::filesystem::path thumbs_dir;
    std::filesystem::path database_path;
    StorageOptions options;
    // What the open left undone that the library works without, one line
    // each, for the caller to pass on; the next open tries it again.
    std::vector<std::string> open_notes;

private:
    Storage() = default;
    // A connection of its own to library.db, with the options applied.
    Result<db::Connection> connect() const;
    // Puts a written temporary original on the disk and hands it over as
    // pending.
    static Result<PendingOriginal> pending(db::NewOriginal& written, uint64_t size);
};
