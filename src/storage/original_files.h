// Naming and exclusive creation of stored originals, and the small file
// helpers that the original and preview writers share. Internal to storage.
//
// A stored original is never overwritten: every file is created with
// O_CREAT | O_EXCL, and a name that is already taken is skipped for the next
// counter value.
#pragma once

#include "storage/pending_original.h"
#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

namespace db {

// Letters, digits and "_" stay; every other character (a Unicode scalar
// value, or one byte of a broken sequence) becomes "-"; "-" at both ends are
// dropped; an empty result becomes "image".
std::string clean_stem(std::string_view stem);

// Only ASCII letters and digits stay (the extension comes from outside data:
// a dropped name, a download); an empty result becomes "png".
std::string clean_extension(std::string_view extension);

// The longest file name, in bytes, that the file systems we run on accept.
inline constexpr size_t MAX_FILE_NAME_BYTES = 255;

// "{unix ms}-{counter}-{cleaned stem}.{cleaned extension}" in `folder`. The
// counter is process-wide, starts at 0 and advances by one per name made.
// The stem is shortened (and "-" dropped from its new end) so that the name
// with ".tmp" behind it fits in MAX_FILE_NAME_BYTES; the extension is kept
// unless it alone leaves no room. Touches no file and never fails.
std::filesystem::path stored_file_name(std::filesystem::path const& folder, std::string_view stem,
                                       std::string_view extension);

// The operating system's text for an errno value.
std::string system_error_text(int error_number);

// The system calls through which storage writes its files and puts them on
// the disk. Only tests replace them: to fail one as a full or broken disk
// would, or to see when each is made.
struct DiskCalls {
    ssize_t (*write)(int fd, void const* bytes, size_t count);
    int (*flush_data)(int fd);     // the file's bytes and size
    int (*flush_folder)(int fd);   // the names in a folder
    int (*close)(int fd);
};
inline constexpr DiskCalls SYSTEM_DISK_CALLS { ::write, ::fdatasync, ::fsync, ::close };
inline DiskCalls disk_calls = SYSTEM_DISK_CALLS;

// Puts the entries of `folder` (names created, renamed or removed in it) on
// the disk. A file system that cannot flush a folder (EINVAL) keeps its
// entries by its own means and is not refused. The error is the operating
// system's text only.
Result<void> flush_folder(std::filesystem::path const& folder);

struct NewOriginal;

// A file this process has just created and locks (see `lock_named_file`).
// Unless `keep` is called, the file is removed when the handle goes away, so
// a failed writer leaves nothing behind.
class NewFile {
public:
    // Creates `path` exclusively; fails when anything stands at that name.
    static Result<NewFile> create_exclusive(std::filesystem::path path);
    // Creates a file under the first free name that `next_name` hands out;
    // a taken name is skipped, never opened.
    static Result<NewFile> create_unique(std::function<std::filesystem::path()> const& next_name);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(NewFile const&) = delete;
    ~NewFile();

    // The errors are the operating system's text only.
    Result<void> write_all(std::span<uint8_t const> bytes);
    Result<void> close();
    // Puts the bytes written so far and the file's size on the disk.
    Result<void> flush_data();
    // Closes the descriptor the bytes were written through, and fails when
    // that close reports an error, but hands back a second descriptor of the
    // same open file that keeps the writer's lock (see `lock_named_file`);
    // nothing is written through it. When the close fails the file is
    // removed before its lock goes.
    Result<int> close_keeping_lock();
    void keep() { keep_ = true; }
    int descriptor() const { return fd_; }
    std::filesystem::path const& path() const { return path_; }

private:
    friend Result<NewOriginal> create_stored_original(std::filesystem::path const& folder, std::string_view stem,
                                                      std::string_view extension);
    NewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ { -1 };
    std::filesystem::path path_;
    bool keep_ { false };
};

// What locking a temporary file found.
enum class NamedLock {
    Held,         // locked, and the path still names the locked file
    Busy,         // a live writer holds it
    Gone,         // locked, but the path names another file or none
    Unsupported,  // the file system refused the lock
};
enum class LockWait { Wait, NoWait };

// Locks the open regular file `fd` exclusively and checks that `path` still
// names it. Every writer of a temporary file holds this lock from right after
// creating the file until it renames or removes it, and the sweep at open
// removes a temporary file only while holding the lock itself: a live writer
// keeps its file, a dead one held no lock.
NamedLock lock_named_file(int fd, std::filesystem::path const& path, LockWait wait);

// Called right after a new file is created and locked. Only tests set it: to
// stop a writer in the middle of its file as a crash would, or to hold it
// there while another opening of the library sweeps.
inline void (*after_temporary_locked)(std::filesystem::path const& temporary) = nullptr;

// Called by `PendingOriginal::finish` after the row's commit, right before
// the rename. Only tests set it: to stop a writer there as a crash would, or
// to let another opening of the library sweep in between.
inline void (*before_pending_rename)(std::filesystem::path const& temporary) = nullptr;

// A new stored original in `folder` under the temporary name of a final name
// made by `stored_file_name`. Creating the temporary file exclusively reserves
// the final name: a name whose temporary file or final file exists is skipped.
struct NewOriginal {
    NewFile file;                      // at the temporary name
    std::filesystem::path final_path;
};
Result<NewOriginal> create_stored_original(std::filesystem::path const& folder, std::string_view stem,
                                           std::string_view extension);

}  // namespace db
