// QOI, decoded straight into the RGBA buffer. The stream is read exactly as
// the reference qoi.h decoder reads it (whose encoder the tests use): a
// stream that ends early repeats its last pixel to the end, and the header
// checks are the same.
#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

constexpr size_t HEADER_SIZE = 14;
constexpr size_t END_MARKER_SIZE = 8;
constexpr uint64_t MAX_PIXELS = 400'000'000;

struct Pixel {
    uint8_t r, g, b, a;
};

// The sum is taken in unsigned int and reduced to 0..63. The starting pixel 0, 0, 0, 255 gives
// 2805, so slot 53.
uint32_t slot_of(Pixel p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64; }

// Needs an input of at least header plus end marker, or `chunks_end` wraps around, and room for
// `pixel_count` * 4 bytes at `out`.
void decode_chunks(Bytes input, uint8_t* out, size_t pixel_count) {
    uint8_t const* bytes = input.data();
    // Only a chunk's first byte is checked against this limit. The longest chunk has four bytes
    // after its tag, so its reads still end inside the eight marker bytes.
    size_t const chunks_end = input.size() - END_MARKER_SIZE;
    size_t p = HEADER_SIZE;
    Pixel index[64] {};
    Pixel px { 0, 0, 0, 255 };
    uint32_t run = 0;
    for (size_t i = 0; i < pixel_count; ++i, out += 4) {
        // The chunk that sets `run` also writes a pixel itself: 0xC5 stores 5 and yields six
        // pixels.
        if (run > 0) {
            --run;
        } else if (p < chunks_end) {
            uint32_t const b1 = bytes[p++];
            // The two whole-byte tags must be tested first, as their top bits would also match the
            // run case.
            if (b1 == 0xFE) {
                px.r = bytes[p], px.g = bytes[p + 1], px.b = bytes[p + 2];
                p += 3;
            } else if (b1 == 0xFF) {
                px = { bytes[p], bytes[p + 1], bytes[p + 2], bytes[p + 3] };
                p += 4;
            } else if ((b1 & 0xC0) == 0x00) {
                px = index[b1];
            } else if ((b1 & 0xC0) == 0x40) {
                px.r = uint8_t(px.r + ((b1 >> 4) & 3) - 2);
                px.g = uint8_t(px.g + ((b1 >> 2) & 3) - 2);
                px.b = uint8_t(px.b + (b1 & 3) - 2);
            } else if ((b1 & 0xC0) == 0x80) {
                uint32_t const b2 = bytes[p++];
                // For 0xA5 0x93, `vg` is 37 - 32 = 5: green gains 5, red 5 - 8 + 9 = 6, blue 5 - 8
                // + 3 = 0. The casts wrap modulo 256.
                int const vg = int(b1 & 0x3F) - 32;
                px.r = uint8_t(px.r + vg - 8 + int((b2 >> 4) & 0x0F));
                px.g = uint8_t(px.g + vg);
                px.b = uint8_t(px.b + vg - 8 + int(b2 & 0x0F));
            } else {
                run = b1 & 0x3F;
            }
            index[slot_of(px)] = px;
        }
        std::memcpy(out, &px, 4);
    }
}

}  // namespace

Result<Rgba8Image> decode_qoi_pixels(Bytes input) {
    if (input.size() < HEADER_SIZE + END_MARKER_SIZE || input.size() > 0x7FFF'FFFF) return fail("invalid QOI header");
    uint8_t const* header = input.data();
    uint32_t const width = read_be32(header + 4), height = read_be32(header + 8);
    TRY(check_pixel_budget(width, height));
    uint8_t const channels = header[12], colour_space = header[13];
    // Zero sizes are ruled out before the division, which avoids overflowing a product. At width
    // 20000, height 19999 passes and 20000 fails.
    if (std::memcmp(header, "qoif", 4) != 0 || width == 0 || height == 0 || channels < 3 || channels > 4 ||
        colour_space > 1 || height >= MAX_PIXELS / width)
        return fail("invalid QOI header");
    auto rgba = TRY(allocate_rgba(width, height));
    decode_chunks(input, rgba.data(), size_t(width) * height);
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
