/*
 * Reads file bytes into the caller's memory or a fresh buffer, looping because one read may return
 * less than asked. The descriptor versions use pread, so the descriptor's own position stays put.
 * The path version opens a descriptor of its own, closed on every return.
 */
#include "support/file_reads.h"
#include "support/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace support {

Result<size_t> read_at(int descriptor, uint64_t offset, std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        ssize_t const got = ::pread(descriptor, out.data() + filled, out.size() - filled, off_t(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) break;
        filled += size_t(got);
    }
    return filled;
}

Result<PixelBytes> read_start_unfilled(int descriptor, uint64_t file_size, uint64_t length) {
    try {
        // The smaller size bounds the allocation: a length of 10000 on a 3000-byte file takes
        // 3000.
        PixelBytes bytes(size_t(std::min(file_size, length)));
        // A file that shrank after file_size was taken yields fewer bytes, so the buffer is cut to
        // them.
        bytes.resize(TRY(read_at(descriptor, 0, bytes)));
        return bytes;
    } catch (std::bad_alloc const&) {
        return fail(std::strerror(ENOMEM));
    }
}

Result<PixelBytes> read_start_unfilled(std::filesystem::path const& path, uint64_t length) {
    FileDescriptor const file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(std::strerror(errno));
    try {
        // Allocated in full up front, however short the file turns out.
        PixelBytes bytes(static_cast<size_t>(length));
        size_t filled = 0;
        // read, not pread: a pipe has no offsets.
        while (filled < bytes.size()) {
            ssize_t const got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(std::strerror(errno));
            if (got == 0) break;
            filled += size_t(got);
        }
        bytes.resize(filled);
        return bytes;
    } catch (std::bad_alloc const&) {
        return fail(std::strerror(ENOMEM));
    }
}

}  // namespace support
