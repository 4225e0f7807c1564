// QOI through the reference qoi.h decoder, after our own size check.
#include <cstdlib>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "image_formats/decoders.h"

namespace image_formats {

Result<Rgba8Image> decode_qoi_pixels(Bytes input) {
    constexpr size_t HEADER_SIZE = 14;
    if (input.size() < HEADER_SIZE || input.size() > 0x7FFF'FFFF) return fail("invalid QOI header");
    uint32_t width = read_be32(input.data() + 4);
    uint32_t height = read_be32(input.data() + 8);
    TRY(check_pixel_budget(width, height));
    qoi_desc description {};
    void* pixels = qoi_decode(input.data(), static_cast<int>(input.size()), &description, 4);
    if (!pixels) return fail("invalid QOI header");
    auto const* bytes = static_cast<uint8_t const*>(pixels);
    std::vector<uint8_t> rgba;
    try {
        rgba.assign(bytes, bytes + size_t(width) * height * 4);
    } catch (...) {
        std::free(pixels);
        throw;
    }
    std::free(pixels);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
