#include "support/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace support {

Result<std::unique_ptr<FileDescriptor>> open_regular_file(std::filesystem::path const& path) {
    auto file = std::make_unique<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file->get() < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(std::string(NOT_A_REGULAR_FILE));
    // Reads of a regular file ignore the flag; it is cleared all the same so
    // that the descriptor behaves as any other wherever it is handed on.
    int const flags = ::fcntl(file->get(), F_GETFL);
    if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(std::strerror(errno));
    return file;
}

Result<std::shared_ptr<FileDescriptor const>> open_to_read(FileToRead const& file) {
    if (file.opened) return file.opened;
    return std::shared_ptr<FileDescriptor const>(TRY(open_regular_file(file.path)));
}

}  // namespace support
