// Opening a file that is to be read as a regular file. A plain open of a
// named pipe waits until a writer comes, for ever if none does; a device
// can block the same way. This open never waits, and refuses anything but
// a regular file before a byte is read.
#pragma once

#include "support/file_descriptor.h"
#include "support/result.h"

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

}  // namespace support
