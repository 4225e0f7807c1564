#include "storage/original_files.h"
#include "storage/schema.h"
#include "storage/storage.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace {

// The folders of `dir` and its parents that do not exist yet, `dir` first.
std::vector<std::filesystem::path> missing_folders(std::filesystem::path const& dir) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto folder = dir; !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::not_found) break;
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    return missing;
}

enum class FlushNames { No, Yes };

// With FlushNames::Yes, the name of every folder made is put on the disk in
// its parent, so that a power cut never takes away the folder of a file that
// a committed row names.
Result<void> create_dir(std::filesystem::path const& dir, std::string_view what, FlushNames flush_names) {
    auto const made = flush_names == FlushNames::Yes ? missing_folders(dir) : std::vector<std::filesystem::path> {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("failed to create {} dir: {}", what, ec.message()));
    // create_directories accepts an existing non-directory without an error on
    // some paths; a file standing where the folder belongs is refused.
    if (!std::filesystem::is_directory(dir, ec))
        return fail(fmt::format("failed to create {} dir: {}", what, std::make_error_code(std::errc::not_a_directory).message()));
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        auto parent = folder->parent_path();
        TRY(db::context(db::flush_folder(parent.empty() ? "." : parent), fmt::format("failed to create {} dir", what)));
    }
    return {};
}

Result<bool> table_exists(db::Connection& connection, std::string_view table) {
    auto stmt = TRY(connection.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    TRY(stmt.bind(1, table));
    if (!TRY(stmt.step())) return false;
    return TRY(stmt.int64(0)) > 0;
}

}  // namespace

Result<Storage> Storage::open(std::filesystem::path const& root, StorageOptions options) {
    Storage storage;
    storage.originals_dir = root / "originals";
    storage.thumbs_dir = root / "thumbs";
    storage.database_path = root / "library.db";
    storage.options = options;

    TRY(create_dir(storage.originals_dir, "originals", FlushNames::Yes));
    // Previews are made again when lost.
    TRY(create_dir(storage.thumbs_dir, "thumbs", FlushNames::No));
    auto connection = TRY(storage.connect());
    auto boards = table_exists(connection, "boards");
    // The first read also creates the journal files beside the database,
    // which a folder that cannot be written refuses.
    if (!boards && connection.failed_to_open_file())
        return fail(fmt::format("failed to open library database: {}: {} (the library folder must be writable)",
                                boards.error(), storage.database_path.string()));
    bool boards_existed = TRY(db::context(boards, "failed to inspect boards table"));
    // Nothing is written before the database is known to be a library.
    TRY(db::refuse_foreign_tables(connection));
    TRY(db::context(connection.execute_batch(db::SCHEMA_BATCH), "failed to initialize database schema"));
    storage.open_notes = TRY(db::migrate(connection, boards_existed));
    // Leftovers stay for a later open when they cannot be swept now.
    (void)storage.sweep_leftovers();
    return storage;
}

Result<db::Connection> Storage::connect() const { return db::open_connection(database_path, options); }
