// The sweep at open of what a crash leaves behind. Only temporary names are
// ever touched. A temporary original whose final name a committed row
// records is the picture of a live asset and takes its final name at once;
// any other temporary file is removed unless a live writer holds its lock:
// another process may use the same library, and a dead writer holds none.
#include "storage/db.h"
#include "storage/original_files.h"
#include "storage/storage.h"
#include "support/file_descriptor.h"

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// Regular files (never links) directly in `folder` whose names are wanted.
// An entry that cannot be inspected is skipped.
Result<std::vector<fs::path>> temporary_files(fs::path const& folder, bool (*wanted)(std::string const& name)) {
    std::vector<fs::path> found;
    std::error_code list_error;
    fs::directory_iterator entries(folder, list_error);
    if (list_error) return fail(fmt::format("failed to read {}: {}", folder.filename().string(), list_error.message()));
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(list_error)) {
        fs::path const& path = entries->path();
        if (!wanted(path.filename().string())) continue;
        std::error_code ec;
        if (!entries->is_regular_file(ec) || entries->is_symlink(ec)) continue;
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

// A temporary file locked by the sweep, or none when a live writer holds it,
// it is gone, or it cannot be locked. The file is unlinked only while this
// lock is held, so a writer that locked its file first keeps it.
std::unique_ptr<support::FileDescriptor> lock_unowned(fs::path const& path) {
    // Never follows a link, and never waits on a fifo put in the file's place.
    auto fd = std::make_unique<support::FileDescriptor>(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd->get() < 0 || db::lock_named_file(fd->get(), path, db::LockWait::NoWait) != db::NamedLock::Held)
        return nullptr;
    return fd;
}

bool remove_unowned(fs::path const& path) {
    auto const lock = lock_unowned(path);
    return lock && ::unlink(path.c_str()) == 0;
}

}  // namespace

Result<LeftoverSweep> Storage::sweep_leftovers() const {
    LeftoverSweep sweep;
    for (auto const& path : TRY(temporary_files(thumbs_dir, is_temporary_preview)))
        if (remove_unowned(path)) ++sweep.removed_previews;

    auto const originals = TRY(temporary_files(originals_dir, is_temporary_original));
    if (originals.empty()) return sweep;
    auto connection = TRY(connect());
    for (auto const& path : originals) {
        std::string const final_name = *db::pending_original_final_name(path.filename().string());
        fs::path const final_path = originals_dir / final_name;
        // The only copy of a recorded original: moved, never removed, and
        // whether or not its writer still lives, or its asset would show no
        // picture. A writer still alive finds its rename done
        // (PendingOriginal::finish).
        auto finish_if_recorded = [&]() -> Result<bool> {
            if (!TRY(db::context(recorded(connection, final_name), "failed to read asset paths"))) return false;
            std::error_code ec;
            if (fs::symlink_status(final_path, ec).type() != fs::file_type::not_found) return false;
            if (db::rename_no_replace(path, final_path)) ++sweep.finished_originals;
            return true;
        };
        if (TRY(finish_if_recorded())) continue;
        auto const lock = lock_unowned(path);
        if (!lock) continue;
        // Its writer may have committed the row and died since the look above.
        if (TRY(finish_if_recorded())) continue;
        if (::unlink(path.c_str()) == 0) ++sweep.removed_originals;
    }
    return sweep;
}
