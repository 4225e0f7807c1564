// The sweep at open of what a crash leaves behind. Only temporary names are
// ever touched. A temporary original whose final name a committed row
// records is the picture of a live asset and takes its final name at once;
// any other temporary file is removed only when old enough that no running
// import can still be writing or committing it: another process may use the
// same library.
#include "storage/db.h"
#include "storage/original_files.h"
#include "storage/storage.h"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

struct TemporaryFile {
    fs::path path;
    bool old { false };   // last written at least the sweep's minimum age ago
};

// Regular files (never links) directly in `folder` whose names are wanted,
// by file name. An entry that cannot be inspected is skipped.
Result<std::vector<TemporaryFile>> temporary_files(fs::path const& folder, std::chrono::seconds min_age,
                                                   bool (*wanted)(std::string const& name)) {
    std::vector<TemporaryFile> found;
    std::error_code list_error;
    fs::directory_iterator entries(folder, list_error);
    if (list_error) return fail(fmt::format("failed to read {}: {}", folder.filename().string(), list_error.message()));
    auto const now = fs::file_time_type::clock::now();
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(list_error)) {
        fs::path const& path = entries->path();
        if (!wanted(path.filename().string())) continue;
        std::error_code ec;
        if (!entries->is_regular_file(ec) || entries->is_symlink(ec)) continue;
        auto const written = fs::last_write_time(path, ec);
        if (ec) continue;
        found.push_back({ path, now - written >= min_age });
    }
    if (list_error) return fail(fmt::format("failed to read {}: {}", folder.filename().string(), list_error.message()));
    return found;
}

bool is_temporary_preview(std::string const& name) {
    return name.find(".tmp-") != std::string::npos;
}

bool is_temporary_original(std::string const& name) {
    return db::pending_original_final_name(name).has_value();
}

// Whether an asset row records a file of this name; rows hold the path as it
// was written, so only the name is compared.
Result<bool> recorded(db::Connection& connection, std::string const& final_name) {
    auto stmt = TRY(connection.prepare(
        "SELECT EXISTS ( SELECT 1 FROM assets WHERE substr(original_path, -length(?1)) = ?1 )"));
    TRY(stmt.bind(1, "/" + final_name));
    if (!TRY(stmt.step())) return false;
    return TRY(stmt.int64(0)) != 0;
}

bool remove_file(fs::path const& path) {
    std::error_code ec;
    return fs::remove(path, ec);
}

}  // namespace

Result<LeftoverSweep> Storage::sweep_leftovers(std::chrono::seconds min_age) const {
    LeftoverSweep sweep;
    for (auto const& file : TRY(temporary_files(thumbs_dir, min_age, is_temporary_preview)))
        if (file.old && remove_file(file.path)) ++sweep.removed_previews;

    auto const originals = TRY(temporary_files(originals_dir, min_age, is_temporary_original));
    if (originals.empty()) return sweep;
    auto connection = TRY(connect());
    for (auto const& file : originals) {
        std::string const final_name = *db::pending_original_final_name(file.path.filename().string());
        bool const committed = TRY(db::context(recorded(connection, final_name), "failed to read asset paths"));
        fs::path const final_path = originals_dir / final_name;
        std::error_code ec;
        if (committed && fs::symlink_status(final_path, ec).type() == fs::file_type::not_found) {
            // The only copy of a recorded original: moved, never removed, and
            // whatever its age, or its asset would show no picture until then.
            // A writer still alive finds its rename done (PendingOriginal::finish).
            if (db::rename_no_replace(file.path, final_path)) ++sweep.finished_originals;
            continue;
        }
        if (file.old && remove_file(file.path)) ++sweep.removed_originals;
    }
    return sweep;
}
