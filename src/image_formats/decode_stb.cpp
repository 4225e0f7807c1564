// TGA and Radiance HDR through stb_image,
// each called as its own format (the signature is not looked at again).
#include "image_formats/decoders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
namespace {

// stb_image allocates its own output. The one allocation of exactly the
// output's size is lent from the buffer the decode returns, so that the
// pixels land there instead of being copied over afterwards; everything else
// is an ordinary allocation. A loan lives on the decoding thread only.
struct Loan {
    void* data;
    size_t bytes;
    bool taken { false };
};
thread_local Loan* current_loan = nullptr;

void* stb_allocate(size_t bytes) {
    if (current_loan && !current_loan->taken && bytes == current_loan->bytes) {
        current_loan->taken = true;
        return current_loan->data;
    }
    return std::malloc(bytes);
}

bool is_lent(void const* data) { return current_loan && data == current_loan->data; }

void stb_release(void* data) {
    if (!is_lent(data)) std::free(data);
}

void* stb_reallocate(void* data, size_t old_bytes, size_t new_bytes) {
    if (!is_lent(data)) return std::realloc(data, new_bytes);
    void* moved = std::malloc(new_bytes);
    if (moved) std::memcpy(moved, data, std::min(old_bytes, new_bytes));
    return moved;
}

// Lends `loan` for as long as it lives.
struct Lending {
    explicit Lending(Loan& loan) { current_loan = &loan; }
    ~Lending() { current_loan = nullptr; }
    Lending(Lending const&) = delete;
    Lending& operator=(Lending const&) = delete;
};

}  // namespace

#define STBI_MALLOC(bytes) stb_allocate(bytes)
#define STBI_FREE(data) stb_release(data)
#define STBI_REALLOC_SIZED(data, old_bytes, new_bytes) stb_reallocate(data, old_bytes, new_bytes)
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

// stb reads an uncompressed true-colour or grey TGA a whole row at a time
// and skips every row the file is too short for, leaving it as it found it.
// Those rows become transparent black, the same on every run. (Palette and
// run-length files are read a pixel at a time, with zeros past the end.)
void clear_rows_left_out(Bytes input, int components, uint32_t width, uint32_t height, support::PixelBytes& rgba) {
    constexpr size_t HEADER_BYTES = 18;
    if (input.size() < HEADER_BYTES) return;
    int const colour_map = input[1], image_type = input[2], bits = input[16];
    bool const rgb16 = (bits == 15 || bits == 16) && image_type != 3;
    if (colour_map != 0 || image_type >= 8 || rgb16) return;
    size_t const data_start = HEADER_BYTES + input[0];
    size_t const row_bytes = size_t(width) * size_t(components);
    size_t const available = input.size() > data_start ? input.size() - data_start : 0;
    size_t const rows_read = row_bytes == 0 ? height : std::min<size_t>(height, available / row_bytes);
    bool const bottom_up = ((input[17] >> 5) & 1) == 0;
    size_t const out_row_bytes = size_t(width) * 4;
    for (size_t i = rows_read; i < height; ++i) {
        size_t const row = bottom_up ? height - 1 - i : i;
        std::memset(rgba.data() + row * out_row_bytes, 0, out_row_bytes);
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
    // stb writes every pixel but the rows a short file leaves out; those
    // are cleared below.
    auto rgba = TRY(allocate_unfilled_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    int const header_width = width, header_height = height;
    Loan loan { rgba.data(), rgba.size() };
    Lending const lending(loan);
    StbPixels pixels;
    pixels.data = static_cast<stbi_uc*>(stbi__tga_load(&context, &width, &height, &components, 4, &result_info));
    if (!pixels.data) return fail(failure_text());
    if (result_info.bits_per_channel != 8) return fail("unexpected sample depth");
    if (width != header_width || height != header_height) return fail("the header changed while it was read");
    if (!is_lent(pixels.data)) std::memcpy(rgba.data(), pixels.data, rgba.size());
    clear_rows_left_out(input, components, static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgba);
    return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

Result<PixelSize> read_stb_size(Bytes head, ImageFormat format) {
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(head.data(), int(std::min<size_t>(head.size(), INT_MAX)), &width, &height, &components))
        return fail("unreadable " + std::string(format_display_name(format)) + " header: " + failure_text());
    return PixelSize { uint32_t(width), uint32_t(height) };
}

}  // namespace image_formats
