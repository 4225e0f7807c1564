// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then
// 16-bit big-endian R, G, B, A per pixel.
#include "image_formats/decoders.h"

namespace image_formats {

Result<Rgba8Image> decode_farbfeld_pixels(Bytes input) {
    constexpr size_t HEADER_SIZE = 16;
    if (input.size() < HEADER_SIZE) return fail("unexpected end of farbfeld header");
    if (std::string_view(reinterpret_cast<char const*>(input.data()), 8) != "farbfeld")
        return fail("missing farbfeld magic");
    uint32_t width = read_be32(input.data() + 8);
    uint32_t height = read_be32(input.data() + 12);
    TRY(check_pixel_budget(width, height));
    uint64_t sample_count = uint64_t(width) * height * 4;
    if ((input.size() - HEADER_SIZE) / 2 < sample_count) return fail("unexpected end of farbfeld pixel data");
    auto rgba = TRY(allocate_rgba(width, height));
    uint8_t const* in = input.data() + HEADER_SIZE;
    for (size_t i = 0; i < rgba.size(); ++i, in += 2) rgba[i] = scale_16_to_8(uint32_t(in[0]) << 8 | in[1]);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
