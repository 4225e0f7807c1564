#include "support/whole_file.h"
#include "support/file_descriptor.h"
#include "support/huge_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {
namespace {

std::string reason(int error) { return std::strerror(error); }

// The bytes of an open file from where it stands.
template <class Bytes>
Result<Bytes> read_into(FileDescriptor const& file, uint64_t max_bytes) {
    Bytes bytes;
    try {
        // A regular file is read into a buffer one byte larger than its size,
        // so the read that meets its end needs no second buffer; the loop goes
        // on past it for whatever follows.
        struct stat info {};
        size_t capacity = 65536;
        if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            if (uint64_t(info.st_size) > max_bytes) return fail(file_too_large_text(uint64_t(info.st_size), max_bytes));
            capacity = size_t(info.st_size) + 1;
        }
        size_t const most = max_bytes < SIZE_MAX ? size_t(max_bytes) + 1 : SIZE_MAX;
        size_t filled = 0;
        for (;;) {
            if (filled > max_bytes) return fail(file_too_large_text(filled, max_bytes));
            if (filled == bytes.size()) {
                // Never more than one byte past the limit: enough to see that
                // the file goes on beyond it.
                size_t const grown = std::min(std::max(capacity, bytes.size() * 2), most);
                // A large file is read into huge pages, as decoded pixels are
                // (whose buffers get them from their allocator).
                bool huge = false;
                if constexpr (std::is_same_v<Bytes, std::vector<uint8_t>>) {
                    huge = bytes.empty() && grown >= HUGE_PAGE_BYTES;
                    if (huge) bytes = allocate_huge_page_buffer(grown);
                }
                if (!huge) bytes.resize(grown);
            }
            ssize_t const got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(reason(errno));
            if (got == 0) break;
            filled += size_t(got);
        }
        bytes.resize(filled);
    } catch (std::bad_alloc const&) {
        return fail(reason(ENOMEM));
    }
    return bytes;
}

template <class Bytes>
Result<Bytes> read_path_into(std::filesystem::path const& path, uint64_t max_bytes) {
    FileDescriptor const file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(reason(errno));
    return read_into<Bytes>(file, max_bytes);
}

template <class Bytes>
Result<Bytes> read_from_start_into(FileDescriptor const& file, uint64_t max_bytes) {
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return fail(reason(errno));
    return read_into<Bytes>(file, max_bytes);
}

}  // namespace

Result<std::vector<uint8_t>> read_whole_file(std::filesystem::path const& path, uint64_t max_bytes) {
    return read_path_into<std::vector<uint8_t>>(path, max_bytes);
}

Result<PixelBytes> read_whole_file_unfilled(std::filesystem::path const& path, uint64_t max_bytes) {
    return read_path_into<PixelBytes>(path, max_bytes);
}

Result<std::vector<uint8_t>> read_whole_file(FileDescriptor const& file, uint64_t max_bytes) {
    return read_from_start_into<std::vector<uint8_t>>(file, max_bytes);
}

Result<PixelBytes> read_whole_file_unfilled(FileDescriptor const& file, uint64_t max_bytes) {
    return read_from_start_into<PixelBytes>(file, max_bytes);
}

std::string file_too_large_text(uint64_t size, uint64_t max_bytes) {
    return fmt::format("file is too large ({} bytes > {} byte limit)", size, max_bytes);
}

Result<void> check_file_size(std::filesystem::path const& path, uint64_t max_bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(reason(errno));
    if (S_ISREG(info.st_mode) && uint64_t(info.st_size) > max_bytes)
        return fail(file_too_large_text(uint64_t(info.st_size), max_bytes));
    return {};
}

Result<std::string> read_whole_text_file(std::filesystem::path const& path) {
    return read_path_into<std::string>(path, UINT64_MAX);
}

}  // namespace support
