// Opening a file that is to be read as a regular file. A plain open of a
// named pipe waits until a writer comes, for ever if none does; a device
// can block the same way. This open never waits, and refuses anything but
// a regular file before a byte is read.
#pragma once

#include "support/file_descriptor.h"
#include "support/result.h"

#include <concepts>
#include <filesystem>
#include <memory>
#include <string_view>

namespace support {

// The reason a pipe, a device, a socket or a folder is refused.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// The file opened for reading, its reads blocking as usual; a file that is
// not regular is refused with NOT_A_REGULAR_FILE, any other failure with
// the system's reason alone, so that each caller puts its step in front.
Result<std::unique_ptr<FileDescriptor>> open_regular_file(std::filesystem::path const& path);

// A file to be read as a regular file: its path, whose name may tell its
// reader what it holds, and, once it was opened and checked, that
// descriptor. A reader reads the descriptor it is given, from the start, and
// never opens the path again: whatever is put in the file's place meanwhile
// is not read. A path given alone is opened by its reader through
// open_regular_file. Copies share the descriptor.
struct FileToRead {
    // Whatever makes a path converts, so that a reader takes a plain path
    // (or its text) as before.
    template <class Path>
        requires std::constructible_from<std::filesystem::path, Path&&>
    FileToRead(Path&& path) : path(std::forward<Path>(path)) {}
    FileToRead(std::filesystem::path path, std::shared_ptr<FileDescriptor const> opened)
        : path(std::move(path)), opened(std::move(opened)) {}

    std::filesystem::path path;
    std::shared_ptr<FileDescriptor const> opened;
};

// The descriptor `file` is read through: the one it holds, else its path
// opened now by open_regular_file, with its failures.
Result<std::shared_ptr<FileDescriptor const>> open_to_read(FileToRead const& file);

}  // namespace support
