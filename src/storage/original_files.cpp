#include "storage/original_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/clock.h"
#include "support/utf8.h"

namespace db {
namespace {

// Names made in this run; together with the time it keeps names apart.
std::atomic<uint64_t> stored_name_counter { 0 };

// Attempts before giving up on finding a free name; each attempt takes a
// fresh counter value, so only a folder filled on purpose gets this far.
constexpr int MAX_NAME_ATTEMPTS = 1000;

// The new descriptor, holding the writer's lock, or minus the errno value.
int open_exclusive(std::filesystem::path const& path) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // A file system without locks has no sweep of unlocked files either.
        if (lock_named_file(fd, path, LockWait::Wait) != NamedLock::Gone) {
            if (after_temporary_locked) after_temporary_locked(path);
            return fd;
        }
        // The sweep took the file between its creation and the lock: the
        // name is free again.
        ::close(fd);
        ++attempt;
    }
    return -ENOENT;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string clean_stem(std::string_view stem) {
    std::string out;
    while (!stem.empty()) {
        std::size_t length = support::utf8::decode(stem).length;
        char c = stem[0];
        out.push_back(length == 1 && (is_ascii_alnum(c) || c == '_') ? c : '-');
        stem.remove_prefix(length);
    }
    size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return "image";
    size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string clean_extension(std::string_view extension) {
    std::string out;
    for (char c : extension)
        if (is_ascii_alnum(c)) out.push_back(c);
    return out.empty() ? "png" : out;
}

std::filesystem::path stored_file_name(std::filesystem::path const& folder, std::string_view stem,
                                       std::string_view extension) {
    uint64_t millis = uint64_t(support::unix_millis());
    uint64_t counter = stored_name_counter.fetch_add(1, std::memory_order_relaxed);
    std::string const prefix = fmt::format("{}-{}-", millis, counter);
    std::string cleaned_stem = clean_stem(stem);
    std::string cleaned_extension = clean_extension(extension);
    // The temporary name is the longest one a stored original ever has.
    size_t const fixed = prefix.size() + 1 + PENDING_ORIGINAL_SUFFIX.size();
    // Only an extension that leaves no room for one byte of stem is cut.
    if (fixed + 1 + cleaned_extension.size() > MAX_FILE_NAME_BYTES)
        cleaned_extension.resize(MAX_FILE_NAME_BYTES - fixed - 1);
    size_t const stem_room = MAX_FILE_NAME_BYTES - fixed - cleaned_extension.size();
    if (cleaned_stem.size() > stem_room) {
        // The cleaned stem is ASCII, so any cut falls between characters; it
        // never starts with "-", so trimming the cut's end leaves some of it.
        cleaned_stem.resize(stem_room);
        cleaned_stem.erase(cleaned_stem.find_last_not_of('-') + 1);
    }
    return folder / fmt::format("{}{}.{}", prefix, cleaned_stem, cleaned_extension);
}

NamedLock lock_named_file(int fd, std::filesystem::path const& path, LockWait wait) {
    int const operation = wait == LockWait::Wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    int locked;
    do {
        locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return errno == EWOULDBLOCK ? NamedLock::Busy : NamedLock::Unsupported;
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || ::lstat(path.c_str(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return NamedLock::Gone;
    return NamedLock::Held;
}

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

Result<NewFile> NewFile::create_exclusive(std::filesystem::path path) {
    int fd = open_exclusive(path);
    if (fd < 0) return fail(system_error_text(-fd));
    return NewFile(fd, std::move(path));
}

Result<NewFile> NewFile::create_unique(std::function<std::filesystem::path()> const& next_name) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        std::filesystem::path path = next_name();
        int fd = open_exclusive(path);
        if (fd >= 0) return NewFile(fd, std::move(path));
        if (-fd != EEXIST) return fail(system_error_text(-fd));
    }
    return fail(system_error_text(EEXIST));
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), keep_(std::exchange(other.keep_, true)) {}

NewFile::~NewFile() {
    // Removed before the lock goes with the descriptor, so the name is never
    // an unlocked file of this writer's.
    if (!keep_ && !path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    if (fd_ >= 0) ::close(fd_);
}

Result<void> NewFile::write_all(std::span<uint8_t const> bytes) {
    while (!bytes.empty()) {
        ssize_t written = disk_calls.write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        bytes = bytes.subspan(size_t(written));
    }
    return {};
}

Result<void> NewFile::close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && disk_calls.close(fd) != 0 && errno != EINTR) return fail(system_error_text(errno));
    return {};
}

Result<void> NewFile::flush_data() {
    int flushed;
    do {
        flushed = disk_calls.flush_data(fd_);
    } while (flushed != 0 && errno == EINTR);
    if (flushed != 0) return fail(system_error_text(errno));
    return {};
}

Result<int> NewFile::close_keeping_lock() {
    // A lock belongs to the open file, not to one descriptor of it.
    int const lock_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) return fail(system_error_text(errno));
    // Linux lets the descriptor go even when its close fails; an
    // interrupted close lost nothing (the data is flushed before).
    int const fd = std::exchange(fd_, -1);
    if (disk_calls.close(fd) != 0 && errno != EINTR) {
        int const error = errno;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        keep_ = true;
        ::close(lock_fd);
        return fail(system_error_text(error));
    }
    return lock_fd;
}

Result<void> flush_folder(std::filesystem::path const& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(system_error_text(errno));
    int flushed;
    do {
        flushed = disk_calls.flush_folder(fd);
    } while (flushed != 0 && errno == EINTR);
    int const error = errno;
    // Read only: closing it cannot lose anything.
    ::close(fd);
    if (flushed != 0 && error != EINVAL) return fail(system_error_text(error));
    return {};
}

Result<NewOriginal> create_stored_original(std::filesystem::path const& folder, std::string_view stem,
                                           std::string_view extension) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        std::filesystem::path final_path = stored_file_name(folder, stem, extension);
        std::filesystem::path temporary = final_path;
        temporary += PENDING_ORIGINAL_SUFFIX;
        int fd = open_exclusive(temporary);
        if (fd < 0) {
            if (-fd != EEXIST) return fail(system_error_text(-fd));
            continue;
        }
        NewFile file(fd, std::move(temporary));
        // Another process may have committed this name already.
        std::error_code ec;
        if (std::filesystem::symlink_status(final_path, ec).type() != std::filesystem::file_type::not_found) continue;
        return NewOriginal { std::move(file), std::move(final_path) };
    }
    return fail(system_error_text(EEXIST));
}

std::optional<std::string> pending_original_final_name(std::string_view file_name) {
    if (!file_name.ends_with(PENDING_ORIGINAL_SUFFIX)) return std::nullopt;
    std::string_view const name = file_name.substr(0, file_name.size() - PENDING_ORIGINAL_SUFFIX.size());
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // "{digits}-{digits}-{stem}.{extension}"
    size_t at = 0;
    for (int number = 0; number < 2; ++number) {
        size_t const start = at;
        while (at < name.size() && is_digit(name[at])) ++at;
        if (at == start || at >= name.size() || name[at] != '-') return std::nullopt;
        ++at;
    }
    size_t const dot = name.find('.', at);
    if (dot == std::string_view::npos || dot == at || dot + 1 == name.size()) return std::nullopt;
    for (size_t i = at; i < dot; ++i)
        if (!is_ascii_alnum(name[i]) && name[i] != '_' && name[i] != '-') return std::nullopt;
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (!is_ascii_alnum(name[i])) return std::nullopt;
    return std::string(name);
}

Result<void> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail(system_error_text(errno));
    // A file system without the flag: a hard link is never made over a file.
    if (::link(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
    ::unlink(from.c_str());
    return {};
}

}  // namespace db

PendingOriginal::PendingOriginal(PendingOriginal&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), size_(other.size_),
      lock_fd_(std::exchange(other.lock_fd_, -1)), finished_(std::exchange(other.finished_, true)) {}

PendingOriginal& PendingOriginal::operator=(PendingOriginal&& other) noexcept {
    if (this == &other) return *this;
    discard();
    path_ = std::move(other.path_);
    temporary_ = std::move(other.temporary_);
    size_ = other.size_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    finished_ = std::exchange(other.finished_, true);
    return *this;
}

PendingOriginal::~PendingOriginal() {
    discard();
}

void PendingOriginal::discard() {
    if (!finished_ && !temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
    release_lock();
}

void PendingOriginal::release_lock() {
    // The bytes were written, flushed and closed through another descriptor
    // before the commit (`NewFile::close_keeping_lock`); nothing was ever
    // written through this one, so its close has nothing to lose.
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

Result<void> PendingOriginal::finish() {
    if (finished_) return {};
    if (db::before_pending_rename) db::before_pending_rename(temporary_);
    auto moved = db::rename_no_replace(temporary_, path_);
    // The sweep of another opening of the library may have moved the file
    // since the commit: the rename is done then, not failed.
    std::error_code ec;
    if (!moved && !(std::filesystem::symlink_status(temporary_, ec).type() == std::filesystem::file_type::not_found
                    && std::filesystem::is_regular_file(path_, ec)))
        return moved;
    finished_ = true;
    release_lock();
    return {};
}
