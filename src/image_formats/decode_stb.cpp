// TGA and Radiance HDR through stb_image,
// each called as its own format (the signature is not looked at again).
// HDR scanlines are read with stb_image's own pieces, a row at a time.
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

// Radiance HDR pixels read the way stb_image's loader reads them, a
// scanline at a time, each pixel converted to bytes as soon as it is read.
// stb_image would first build the whole picture as floats, four times the
// size of its bytes, and read on past the end of the data as zeros (without
// end, for run counts of zero); here data that ends early is an error.
// `context` stands at the first scanline.
class HdrScanlines {
public:
    HdrScanlines(stbi__context& context, uint32_t width, uint32_t height, uint8_t* out)
        : context_(context), width_(width), pixel_count_(size_t(width) * height), out_(out) {}

    // A scanline's run-length buffer beside the pixels.
    static uint64_t working_bytes(uint64_t width) { return width * 4; }

    Result<void> read(uint32_t height) {
        if (width_ < 8 || width_ >= 32768) return read_flat(0);
        std::vector<stbi_uc> scanline(size_t(width_) * 4);
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t const c1 = TRY(next()), c2 = TRY(next()), high = TRY(next());
            if (c1 != 2 || c2 != 2 || (high & 0x80)) {
                // Not run-length encoded after all: stb_image reads the whole
                // picture again as flat pixels, this one first.
                stbi_uc const first[4] = { c1, c2, high, TRY(next()) };
                put(0, first);
                return read_flat(1);
            }
            uint32_t const length = (uint32_t(high) << 8) | TRY(next());
            if (length != width_) return fail("corrupt HDR");
            for (size_t channel = 0; channel < 4; ++channel) {
                size_t i = 0;
                while (i < width_) {
                    size_t const left = width_ - i;
                    uint8_t count = TRY(next());
                    bool const run = count > 128;
                    if (run) count = uint8_t(count - 128);
                    if (count > left) return fail("bad RLE data in HDR");
                    uint8_t const value = run ? TRY(next()) : 0;
                    for (uint8_t z = 0; z < count; ++z) scanline[i++ * 4 + channel] = run ? value : TRY(next());
                }
            }
            for (size_t i = 0; i < width_; ++i) put(size_t(row) * width_ + i, scanline.data() + i * 4);
        }
        return {};
    }

private:
    static constexpr char const* END_OF_DATA = "unexpected end of HDR data";

    Result<uint8_t> next() {
        if (stbi__at_eof(&context_)) return fail(END_OF_DATA);
        return stbi__get8(&context_);
    }

    Result<void> read_flat(size_t from) {
        for (size_t i = from; i < pixel_count_; ++i) {
            stbi_uc rgbe[4];
            if (!stbi__getn(&context_, rgbe, 4)) return fail(END_OF_DATA);
            put(i, rgbe);
        }
        return {};
    }

    void put(size_t index, stbi_uc const* rgbe) {
        float samples[4];
        stbi__hdr_convert(samples, const_cast<stbi_uc*>(rgbe), 4);
        hdr_to_bytes(samples, 1, out_ + index * 4);
    }

    stbi__context& context_;
    size_t width_;
    size_t pixel_count_;
    uint8_t* out_;
};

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
    if (format == ImageFormat::Hdr) {
        // The header is read: the context stands at the first scanline.
        uint64_t const scanline_bytes = HdrScanlines::working_bytes(static_cast<uint64_t>(width));
        TRY(check_pixel_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 1, scanline_bytes));
        if (width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS) return fail("Very large image (corrupt?)");
        // Every pixel is written or the decode fails.
        auto rgba = TRY(allocate_unfilled_rgba(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
        TRY(HdrScanlines(context, uint32_t(width), uint32_t(height), rgba.data()).read(uint32_t(height)));
        return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
    }
    TRY(check_pixel_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
    stbi__rewind(&context);

    stbi__result_info result_info {};
    result_info.bits_per_channel = 8;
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
