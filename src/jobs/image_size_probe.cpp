// Reading an image's size from the head of its file, without decoding it.
#include "jobs/jobs.h"

#include <stb_image.h>
#include <webp/decode.h>

#include <fstream>

namespace jobs {

std::optional<std::pair<uint32_t, uint32_t>> read_image_header_size(std::filesystem::path const& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Every header we recognise fits in the first 64 KiB.
    std::vector<uint8_t> head(65536);
    file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    if (head.empty()) return std::nullopt;
    int width = 0, height = 0;
    if (WebPGetInfo(head.data(), head.size(), &width, &height) && width > 0 && height > 0)
        return std::pair { uint32_t(width), uint32_t(height) };
    int channels = 0;
    if (stbi_info_from_memory(head.data(), int(head.size()), &width, &height, &channels) && width > 0 && height > 0)
        return std::pair { uint32_t(width), uint32_t(height) };
    return std::nullopt;
}

}  // namespace jobs
