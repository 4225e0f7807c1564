// Reading an asset's stored original for the vision encoder: the decoder is
// chosen by the file name's extension (the stored original keeps the
// imported file's extension), the pixels become 8-bit RGB with any alpha
// dropped as it is, uncomposited.
#include "semantic_search/semantic_search.h"

#include "jobs/image_formats/image_formats.h"

#include <fmt/format.h>

#include <fstream>

namespace model {
namespace {

std::optional<ImageFormat> format_from_extension(std::filesystem::path const& path) {
    std::string extension = path.extension().string();
    if (extension.empty()) return std::nullopt;
    extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Entry {
        char const* extension;
        ImageFormat format;
    };
    static constexpr Entry TABLE[] = {
        { "avif", ImageFormat::Avif }, { "jpg", ImageFormat::Jpeg },     { "jpeg", ImageFormat::Jpeg },
        { "jfif", ImageFormat::Jpeg }, { "png", ImageFormat::Png },      { "apng", ImageFormat::Png },
        { "gif", ImageFormat::Gif },   { "webp", ImageFormat::WebP },    { "tif", ImageFormat::Tiff },
        { "tiff", ImageFormat::Tiff }, { "tga", ImageFormat::Tga },      { "dds", ImageFormat::Dds },
        { "bmp", ImageFormat::Bmp },   { "ico", ImageFormat::Ico },      { "hdr", ImageFormat::Hdr },
        { "exr", ImageFormat::OpenExr }, { "pbm", ImageFormat::Pnm },    { "pam", ImageFormat::Pnm },
        { "ppm", ImageFormat::Pnm },   { "pgm", ImageFormat::Pnm },      { "pnm", ImageFormat::Pnm },
        { "ff", ImageFormat::Farbfeld }, { "qoi", ImageFormat::Qoi },
    };
    for (auto const& entry : TABLE)
        if (extension == entry.extension) return entry.format;
    return std::nullopt;
}

Result<DecodedImage> decode_by_extension(std::filesystem::path const& path) {
    auto format = format_from_extension(path);
    if (!format) return fail("the image format could not be determined from the file extension");
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("No such file or directory");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail("cannot read the file");
    return decode_with_image_library(bytes.data(), bytes.size(), *format);
}

}  // namespace

Result<RgbImage> read_image_rgb(std::filesystem::path const& path) {
    auto decoded = decode_by_extension(path);
    if (!decoded) return fail(fmt::format("failed to open image {}: {}", path.string(), decoded.error()));
    if (decoded->width == 0 || decoded->height == 0)
        return fail(fmt::format("image {} has zero-sized dimensions", path.string()));
    RgbImage image { {}, decoded->width, decoded->height };
    size_t pixels = size_t { decoded->width } * decoded->height;
    image.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        image.rgb[i * 3] = decoded->rgba[i * 4];
        image.rgb[i * 3 + 1] = decoded->rgba[i * 4 + 1];
        image.rgb[i * 3 + 2] = decoded->rgba[i * 4 + 2];
    }
    return image;
}

}  // namespace model
