// Reading an image's size from its file's header, without decoding it.
#include "jobs/jobs.h"

namespace jobs {

std::optional<std::pair<uint32_t, uint32_t>> read_image_header_size(std::filesystem::path const& path) {
    auto const size = read_image_file_size(path);
    if (!size) return std::nullopt;
    return std::pair { size->width, size->height };
}

}  // namespace jobs
