// TGA and Radiance HDR through stb_image,
// each called as its own format (the signature is not looked at again).
#include "image_formats/decoders.h"

#include <climits>
#include <cstdlib>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_GIF
#define STBI_NO_JPEG
#define STBI_NO_PSD
#define STBI_NO_PIC
#define STBI_NO_PNM
#define STBI_NO_PNG
#define STBI_NO_BMP
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace image_formats {

namespace {

struct StbPixels {
    stbi_uc* data { nullptr };
    ~StbPixels() { stbi_image_free(data); }
};

std::string failure_text() {
    char const* reason = stbi_failure_reason();
    return reason ? reason : "unknown error";
}

}  // namespace

Result<Rgba8Image> decode_stb_pixels(Bytes input, ImageFormat format) {
    if (input.size() > static_cast<size_t>(INT_MAX)) return fail("input too large");
    stbi__g_failure_reason = nullptr;
    stbi__context context;
    stbi__start_mem(&context, input.data(), static_cast<int>(input.size()));
    int width = 0, height = 0, components = 0;
    int known = 0;
    switch (format) {
    case ImageFormat::Tga: known = stbi__tga_info(&context, &width, &height, &components); break;
    case ImageFormat::Hdr: known = stbi__hdr_info(&context, &width, &height, &components); break;
    default: return fail("no decoder for this format");
    }
    if (!known) return fail(stbi__g_failure_reason ? failure_text() : "not a valid image header");
    TRY(check_pixel_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    stbi__rewind(&context);

    stbi__result_info result_info {};
    result_info.bits_per_channel = 8;
    StbPixels pixels;
    switch (format) {
    case ImageFormat::Tga:
        pixels.data = static_cast<stbi_uc*>(stbi__tga_load(&context, &width, &height, &components, 4, &result_info));
        break;
    case ImageFormat::Hdr: {
        float* hdr = stbi__hdr_load(&context, &width, &height, &components, 4, &result_info);
        if (hdr) pixels.data = stbi__hdr_to_ldr(hdr, width, height, 4);
        break;
    }
    default: break;
    }
    if (!pixels.data) return fail(failure_text());
    if (result_info.bits_per_channel != 8) return fail("unexpected sample depth");
    TRY(check_pixel_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    size_t byte_count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<uint8_t> rgba(pixels.data, pixels.data + byte_count);
    return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

}  // namespace image_formats
