// The sweep at open of what a crash leaves behind. Only temporary names are
// ever touched, and only when old enough that no running import can still
// be writing or committing them: another process may use the same library.
#include "storage/db.h"
#include "storage/original_files.h"
#include "storage/storage.h"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// Regular files (never links) directly in `folder` last written at least
// `min_age` ago, by file name. An entry that cannot be inspected is skipped.
Result<std::vector<fs::path>> old_files(fs::path const& folder, std::chrono::seconds min_age,
                                        bool (*wanted)(std::string const& name)) {
    std::vector<fs::path> found;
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
        if (ec || now - written < min_age) continue;
        found.push_back(path);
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
    for (auto const& path : TRY(old_files(thumbs_dir, min_age, is_temporary_preview)))
        if (remove_file(path)) ++sweep.removed_previews;

    auto const originals = TRY(old_files(originals_dir, min_age, is_temporary_original));
    if (originals.empty()) return sweep;
    auto connection = TRY(connect());
    for (auto const& path : originals) {
        std::string const final_name = *db::pending_original_final_name(path.filename().string());
        bool const committed = TRY(db::context(recorded(connection, final_name), "failed to read asset paths"));
        fs::path const final_path = originals_dir / final_name;
        std::error_code ec;
        if (committed && fs::symlink_status(final_path, ec).type() == fs::file_type::not_found) {
            // The only copy of a recorded original: moved, never removed.
            if (db::rename_no_replace(path, final_path)) ++sweep.finished_originals;
            continue;
        }
        if (remove_file(path)) ++sweep.removed_originals;
    }
    return sweep;
}
