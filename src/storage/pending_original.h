// A stored original whose row is not committed yet.
//
// Its bytes are written under a temporary name, its final name followed by
// ".tmp", and it takes its final name only once the row recording it is
// committed. A crash therefore never leaves a final-named file that no row
// refers to, and what it does leave is swept when the library is next opened:
// a temporary file whose final name a committed row records takes that name
// at once (a crash between the commit and the rename), any other is removed
// unless a live writer still holds its lock. The writer holds it from the
// file's creation until the file takes its final name or is removed, and
// the operating system drops it when the writer dies.
//
// A power cut is a crash that also loses what only the page cache held. A
// pending original is therefore on the disk before it is handed out, so
// before any row can name it: its bytes are written and flushed (fdatasync),
// the descriptor they went through is closed with its error checked, and the
// originals folder is flushed (fsync) so that the temporary name survives.
// Any failure there fails the writer, which removes the file. Then comes
// the commit of the row, then the rename to the final name, which needs no
// flush of its own: a power cut that loses it leaves the temporary file,
// which the next open finishes. The originals folder's own name in the
// library folder is flushed when `Storage::open` creates it.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

class Storage;

class PendingOriginal {
public:
    PendingOriginal(PendingOriginal&& other) noexcept;
    PendingOriginal& operator=(PendingOriginal&& other) noexcept;
    PendingOriginal(PendingOriginal const&) = delete;
    // Removes the temporary file unless the file took its final name, then
    // lets go of its lock.
    ~PendingOriginal();

    // The final name, the one rows record.
    std::filesystem::path const& path() const { return path_; }
    // Where the bytes are until the row is committed.
    std::filesystem::path const& temporary_path() const { return temporary_; }
    uint64_t size() const { return size_; }
    bool finished() const { return finished_; }

    // Gives the file its final name; never replaces a file standing there.
    // Storage calls it right after committing the row. When the temporary
    // file is gone and the final one stands in its place, the sweep of
    // another opening of the library moved it, and that counts as done.
    Result<void> finish();

private:
    friend class Storage;
    void discard();
    void release_lock();
    PendingOriginal(std::filesystem::path path, std::filesystem::path temporary, uint64_t size, int lock_fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), size_(size), lock_fd_(lock_fd) {}

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    uint64_t size_ { 0 };
    int lock_fd_ { -1 };   // keeps the writer's lock; never written through
    bool finished_ { false };
};

namespace db {

inline constexpr std::string_view PENDING_ORIGINAL_SUFFIX = ".tmp";

// The final name a pending original's temporary file name stands for, or none
// when `file_name` is not one ("{unix ms}-{counter}-{stem}.{extension}.tmp").
std::optional<std::string> pending_original_final_name(std::string_view file_name);

// Renames without ever replacing what stands at `to`.
// The error is the operating system's text only.
Result<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

}  // namespace db
