// Where a stored original is read from. Asset rows keep the path each
// original was written to, so after the library folder is moved, renamed or
// copied they still name the old place: a file there is gone, or (for a
// copy) belongs to another library. Rows are never rewritten for this; the
// file is looked up by its name in the originals folder of the library that
// is open instead.
#include "storage/storage.h"

#include <string_view>

namespace {

namespace fs = std::filesystem;

// Compared by path elements after "." and ".." are folded, with no file
// system access: a stored path may name a folder that no longer exists, and
// "/libraries/a" must not count as holding "/libraries/ab/x.png".
bool lies_inside_lexically(fs::path const& path, fs::path const& folder) {
    std::error_code ec;
    auto const absolute_path = fs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    auto const absolute_folder = fs::absolute(folder, ec).lexically_normal();
    if (ec) return false;
    auto const relative = absolute_path.lexically_relative(absolute_folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The last element of a stored path when it is a plain file name that stays
// in the folder it is joined to; a name holding a separator or a NUL byte,
// or one that steps up, is none.
std::optional<std::string> plain_file_name(fs::path const& stored) {
    std::string name = stored.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return std::nullopt;
    return name;
}

}  // namespace

fs::path Storage::original_to_read(fs::path const& stored) const {
    if (lies_inside_lexically(stored, originals_dir.parent_path())) return stored;
    auto const name = plain_file_name(stored);
    if (!name) return stored;
    fs::path here = originals_dir / *name;
    std::error_code ec;
    return fs::is_regular_file(here, ec) ? here : stored;
}

Result<support::FileToRead> Storage::readable_original(fs::path const& stored) const {
    fs::path path = original_to_read(stored);
    auto opened = support::open_regular_file(path);
    if (opened) return support::FileToRead(std::move(path), std::move(*opened));
    if (opened.error() == support::NOT_A_REGULAR_FILE) return fail(std::string(ORIGINAL_NOT_REGULAR_ERROR));
    return support::FileToRead(std::move(path));
}
