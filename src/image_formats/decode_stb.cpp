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

struct StbSamples {
    float* data { nullptr };
    ~StbSamples() { stbi_image_free(data); }
};

std::string failure_text() {
    char const* reason = stbi_failure_reason();
    return reason ? reason : "unknown error";
}

}  // namespace

namespace {

// stb_image's own conversion of HDR samples to 8 bits (gamma 2.2 for colour,
// linear alpha), written straight into the RGBA buffer.
void hdr_to_bytes(float const* samples, size_t pixel_count, uint8_t* out) {
    for (size_t i = 0; i < pixel_count * 4; i += 4) {
        for (size_t k = 0; k < 3; ++k) {
            float z = (float)pow(samples[i + k] * stbi__h2l_scale_i, stbi__h2l_gamma_i) * 255 + 0.5f;
            if (z < 0) z = 0;
            if (z > 255) z = 255;
            out[i + k] = (stbi_uc)stbi__float2int(z);
        }
        float z = samples[i + 3] * 255 + 0.5f;
        if (z < 0) z = 0;
        if (z > 255) z = 255;
        out[i + 3] = (stbi_uc)stbi__float2int(z);
    }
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
    if (format == ImageFormat::Hdr) {
        // The float samples are converted into the image buffer itself.
        StbSamples samples { stbi__hdr_load(&context, &width, &height, &components, 4, &result_info) };
        if (!samples.data) return fail(failure_text());
        auto rgba = TRY(allocate_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
        hdr_to_bytes(samples.data, rgba.size() / 4, rgba.data());
        return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
    }
    StbPixels pixels;
    pixels.data = static_cast<stbi_uc*>(stbi__tga_load(&context, &width, &height, &components, 4, &result_info));
    if (!pixels.data) return fail(failure_text());
    if (result_info.bits_per_channel != 8) return fail("unexpected sample depth");
    TRY(check_pixel_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    size_t byte_count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    support::PixelBytes rgba(pixels.data, pixels.data + byte_count);
    return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

}  // namespace image_formats
