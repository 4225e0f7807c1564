// TGA and Radiance HDR through stb_image, each called as its own format (the
// signature is not looked at again), from memory or from a file read through
// stb_image's callbacks as the decode goes.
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

constexpr size_t TGA_HEADER_BYTES = 18;
constexpr size_t SMALL_FILE_BYTES = 4096;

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
// `start` holds the file's first TGA_HEADER_BYTES, or all of a shorter one,
// whose missing header bytes stb read as zeros.
void clear_rows_left_out(Bytes start, uint64_t file_size, int components, uint32_t width, uint32_t height,
                         support::PixelBytes& rgba) {
    uint8_t header[TGA_HEADER_BYTES] {};
    std::copy_n(start.begin(), std::min(start.size(), TGA_HEADER_BYTES), header);
    int const colour_map = header[1], image_type = header[2], bits = header[16];
    bool const rgb16 = (bits == 15 || bits == 16) && image_type != 3;
    if (colour_map != 0 || image_type >= 8 || rgb16) return;
    size_t const data_start = TGA_HEADER_BYTES + header[0];
    size_t const row_bytes = size_t(width) * size_t(components);
    size_t const available = file_size > data_start ? size_t(file_size - data_start) : 0;
    size_t const rows_read = row_bytes == 0 ? height : std::min<size_t>(height, available / row_bytes);
    bool const bottom_up = ((header[17] >> 5) & 1) == 0;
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

int read_file(void* user, char* data, int size) {
    std::span<uint8_t> const out(reinterpret_cast<uint8_t*>(data), size_t(std::max(size, 0)));
    return int(static_cast<FileCursor*>(user)->read(out));
}

void skip_file(void* user, int count) { static_cast<FileCursor*>(user)->skip(uint64_t(std::max(count, 0))); }

// A read that failed ends the data as the file's end does.
int at_end_of_file(void* user) { return static_cast<FileCursor*>(user)->at_end(); }

// `context` stands at the start of the data; `tga_header` holds its first
// bytes, `byte_count` its length, looked at only once the pixels are read:
// a file cut while it is read is known to be shorter only then.
Result<Rgba8Image> decode_stb(stbi__context& context, ImageFormat format, Bytes tga_header,
                              uint64_t const& byte_count) {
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
    clear_rows_left_out(tga_header, byte_count, components, static_cast<uint32_t>(width),
                        static_cast<uint32_t>(height), rgba);
    return Rgba8Image { std::move(rgba), static_cast<uint32_t>(width), static_cast<uint32_t>(height) };
}

}  // namespace

Result<Rgba8Image> decode_stb_pixels(Bytes input, ImageFormat format) {
    if (input.size() > static_cast<size_t>(INT_MAX)) return fail("input too large");
    stbi__g_failure_reason = nullptr;
    stbi__context context;
    stbi__start_mem(&context, input.data(), static_cast<int>(input.size()));
    return decode_stb(context, format, input.first(std::min(input.size(), TGA_HEADER_BYTES)), input.size());
}

Result<Rgba8Image> decode_stb_file_pixels(ImageFile const& file, ImageFormat format) {
    if (file.size > static_cast<uint64_t>(INT_MAX)) return fail("input too large");
    // stb_image rewinds a file only as far as its first buffer: a file that
    // could end within the header goes from memory, as it always did.
    if (file.size < SMALL_FILE_BYTES) {
        uint8_t bytes[SMALL_FILE_BYTES];
        return decode_stb_pixels(Bytes(bytes, file.read_at(0, bytes)), format);
    }
    uint8_t header[TGA_HEADER_BYTES];
    size_t const header_bytes = file.read_at(0, header);
    stbi__g_failure_reason = nullptr;
    FileCursor cursor(file);
    stbi_io_callbacks callbacks { read_file, skip_file, at_end_of_file };
    stbi__context context;
    stbi__start_callbacks(&context, &callbacks, &cursor);
    return decode_stb(context, format, Bytes(header, header_bytes), file.size);
}

Result<PixelSize> read_stb_size(Bytes head, ImageFormat format) {
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(head.data(), int(std::min<size_t>(head.size(), INT_MAX)), &width, &height, &components))
        return fail("unreadable " + std::string(format_display_name(format)) + " header: " + failure_text());
    return PixelSize { uint32_t(width), uint32_t(height) };
}

}  // namespace image_formats
