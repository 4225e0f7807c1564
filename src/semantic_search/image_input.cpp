// Reading an asset's stored original for the vision encoder: the decoder is
// chosen by the file name's extension (the stored original keeps the
// imported file's extension), the pixels become 8-bit RGB with any alpha
// dropped as it is, uncomposited.
#include "semantic_search/semantic_search.h"

#include "image_formats/image_formats.h"
#include "support/whole_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace model {
namespace {

Result<DecodedImage> decode_by_extension(support::FileToRead const& file) {
    auto format = format_from_extension(file.path.string());
    if (!format) return fail("the image format could not be determined from the file extension");
    auto const opened = TRY(support::open_to_read(file));
    auto bytes = TRY(support::read_whole_file_unfilled(*opened, MAX_IMAGE_FILE_BYTES));
    return decode_with_image_library(bytes.data(), bytes.size(), *format);
}

// Decoded pixels of an image file, with the two failures every caller words
// the same way.
Result<DecodedImage> decode_for_embedding(support::FileToRead const& file) {
    std::filesystem::path const& path = file.path;
    auto decoded = decode_by_extension(file);
    if (!decoded) return fail(fmt::format("failed to open image {}: {}", path.string(), decoded.error()));
    if (decoded->width == 0 || decoded->height == 0)
        return fail(fmt::format("image {} has zero-sized dimensions", path.string()));
    return std::move(*decoded);
}

// RGB8 of the `side` x `side` region at (left, top) of an RGBA8 image.
std::vector<uint8_t> rgb_region(Rgba8Image const& image, uint32_t left, uint32_t top, uint32_t side) {
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t const* in = image.rgba.data() + ((size_t(top) + y) * image.width + left + x) * 4;
            uint8_t* out = rgb.data() + (size_t(y) * side + x) * 3;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    return rgb;
}

// round() with halves away from zero, saturated into u32 and raised to `floor`.
uint32_t scaled_side(uint32_t length, float scale, uint32_t floor) {
    float const value = std::round(float(length) * scale);
    uint32_t const side = value <= 0 ? 0u : value >= 4294967295.0f ? UINT32_MAX : uint32_t(value);
    return std::max(side, floor);
}

}  // namespace

Result<RgbImage> read_image_rgb(support::FileToRead const& file) {
    auto decoded = TRY(decode_for_embedding(file));
    RgbImage image { {}, decoded.width, decoded.height };
    size_t pixels = size_t { decoded.width } * decoded.height;
    image.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        image.rgb[i * 3] = decoded.rgba[i * 4];
        image.rgb[i * 3 + 1] = decoded.rgba[i * 4 + 1];
        image.rgb[i * 3 + 2] = decoded.rgba[i * 4 + 2];
    }
    return image;
}

Result<std::vector<float>> embed_image(SemanticModel const& model, support::FileToRead const& file) {
    auto decoded = TRY(decode_for_embedding(file));
    uint32_t const side = model.spec.image_size;
    // The filter works on each channel alone, so resizing the RGBA pixels and
    // dropping alpha afterwards equals dropping it first.
    TargetSize target { side, side };
    if (!model.spec.resize_to_square) {
        float const scale = float(side) / float(std::min(decoded.width, decoded.height));
        target = { scaled_side(decoded.width, scale, side), scaled_side(decoded.height, scale, side) };
    }
    auto resized = resize_exact(decoded.width, decoded.height, decoded.rgba, target);
    if (!resized) return fail(fmt::format("failed to open image {}: {}", file.path.string(), resized.error()));
    std::vector<uint8_t> const rgb =
        rgb_region(*resized, (resized->width - side) / 2, (resized->height - side) / 2, side);
    return embed_rgb_square(model, rgb);
}

}  // namespace model
