// DirectDraw Surface: the top-level image of the first surface, either
// block-compressed (BC1 to BC5 through libsquish) or uncompressed with
// channel bit masks.
#include <bit>
#include <fmt/format.h>
#include <squish.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// Turns the header into one SurfaceFormat, then decodes the pixels that follow into RGBA8. A
// FourCC picks a block format directly or, for DX10, through a DXGI number in an extra header;
// without a FourCC the header's own channel masks are used. Both routes end in one of two
// decoders: libsquish for blocks, or a per-pixel loop that extracts each channel by mask. Sizes
// are checked against the pixel budget and the data length before output is allocated.
constexpr size_t HEADER_END = 128;   // "DDS " and the 124-byte header
constexpr size_t DX10_HEADER_SIZE = 20;

constexpr uint32_t PF_ALPHA_PIXELS = 0x1;
constexpr uint32_t PF_ALPHA = 0x2;
constexpr uint32_t PF_FOURCC = 0x4;
constexpr uint32_t PF_RGB = 0x40;
constexpr uint32_t PF_LUMINANCE = 0x20000;

// Packs the first character into the lowest byte, so the result compares directly with a field
// read by read_le32. The array length of 5 counts the terminating zero.
constexpr uint32_t four_cc(char const (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

struct Masks {
    uint32_t bit_count, red, green, blue, alpha;
};

enum class Layout { Blocks, Masked };

// Only one of the two later fields matters: squish_flags for Blocks, masks for Masked.
struct SurfaceFormat {
    Layout layout;
    int squish_flags { 0 };
    Masks masks {};
};

Result<SurfaceFormat> dxgi_format(uint32_t dxgi) {
    switch (dxgi) {
    case 71: case 72: return SurfaceFormat { Layout::Blocks, squish::kDxt1 };
    case 74: case 75: return SurfaceFormat { Layout::Blocks, squish::kDxt3 };
    case 77: case 78: return SurfaceFormat { Layout::Blocks, squish::kDxt5 };
    case 80: return SurfaceFormat { Layout::Blocks, squish::kBc4 };
    case 83: return SurfaceFormat { Layout::Blocks, squish::kBc5 };
    // The zero alpha mask makes the pixel loop write 255, so the fourth byte of these formats is
    // ignored.
    case 28: case 29: return SurfaceFormat { Layout::Masked, 0, { 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000 } };
    case 87: case 91: return SurfaceFormat { Layout::Masked, 0, { 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000 } };
    case 88: case 93: return SurfaceFormat { Layout::Masked, 0, { 32, 0xFF0000, 0xFF00, 0xFF, 0 } };
    default: return fail(fmt::format("unsupported DXGI format {}", dxgi));
    }
}

// Scales a masked field of any width to 0..255, rounding to nearest. With mask 0xF800 and value
// 0x8000, shifted is 16 and max is 31, giving (4080 + 15) / 31 = 132. The product is 64-bit
// because a wide mask would overflow 32 bits.
uint8_t channel(uint32_t value, uint32_t mask) {
    // An absent channel reads as 0; going on would shift by 32 and divide by zero.
    if (mask == 0) return 0;
    uint32_t shifted = (value & mask) >> std::countr_zero(mask);
    uint32_t max = mask >> std::countr_zero(mask);
    return static_cast<uint8_t>((uint64_t(shifted) * 255 + max / 2) / max);
}

}  // namespace

Result<Rgba8Image> decode_dds_pixels(Bytes input) {
    if (input.size() < HEADER_END || read_le32(input.data()) != four_cc("DDS ")) return fail("invalid DDS header");
    if (read_le32(input.data() + 4) != 124) return fail("invalid DDS header size");
    uint32_t const height = read_le32(input.data() + 12);
    uint32_t const width = read_le32(input.data() + 16);
    uint32_t const pf_flags = read_le32(input.data() + 80);
    uint32_t const pf_four_cc = read_le32(input.data() + 84);

    SurfaceFormat format { Layout::Masked };
    size_t data_offset = HEADER_END;
    if (pf_flags & PF_FOURCC) {
        if (pf_four_cc == four_cc("DX10")) {
            // The first length check covers only the basic header, so the extension needs its own
            // before it is read.
            if (input.size() < HEADER_END + DX10_HEADER_SIZE) return fail("truncated DDS DX10 header");
            format = TRY(dxgi_format(read_le32(input.data() + HEADER_END)));
            data_offset += DX10_HEADER_SIZE;
        } else if (pf_four_cc == four_cc("DXT1")) {
            format = { Layout::Blocks, squish::kDxt1 };
        } else if (pf_four_cc == four_cc("DXT2") || pf_four_cc == four_cc("DXT3")) {
            format = { Layout::Blocks, squish::kDxt3 };
        } else if (pf_four_cc == four_cc("DXT4") || pf_four_cc == four_cc("DXT5")) {
            format = { Layout::Blocks, squish::kDxt5 };
        } else if (pf_four_cc == four_cc("ATI1") || pf_four_cc == four_cc("BC4U")) {
            format = { Layout::Blocks, squish::kBc4 };
        } else if (pf_four_cc == four_cc("ATI2") || pf_four_cc == four_cc("BC5U")) {
            format = { Layout::Blocks, squish::kBc5 };
        } else {
            return fail(fmt::format("unsupported DDS compression {:08x}", pf_four_cc));
        }
    } else if (pf_flags & (PF_RGB | PF_LUMINANCE | PF_ALPHA)) {
        // The alpha mask counts only when a flag announces it; otherwise zero selects opaque
        // output.
        uint32_t const alpha_mask = (pf_flags & (PF_ALPHA_PIXELS | PF_ALPHA)) ? read_le32(input.data() + 104) : 0;
        format.masks = { read_le32(input.data() + 88), read_le32(input.data() + 92), read_le32(input.data() + 96),
                         read_le32(input.data() + 100), alpha_mask };
        // Luminance is described by the red mask alone, so sharing it yields grey.
        if (pf_flags & PF_LUMINANCE) format.masks.green = format.masks.blue = format.masks.red;
        uint32_t bits = format.masks.bit_count;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return fail(fmt::format("unsupported DDS bit count {}", bits));
    } else {
        return fail("unsupported DDS pixel format");
    }

    TRY(check_pixel_budget(width, height));
    Bytes data = input.subspan(data_offset);
    if (format.layout == Layout::Blocks) {
        // Partial blocks are stored whole, hence the rounding up: a 5x5 BC1 image needs 2 * 2 * 8
        // = 32 bytes.
        uint64_t needed = ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) *
                          ((format.squish_flags & (squish::kDxt1 | squish::kBc4)) ? 8 : 16);
        if (data.size() < needed) return fail("unexpected end of DDS block data");
        auto rgba = TRY(allocate_rgba(width, height));
        if (width > 0 && height > 0)
            squish::DecompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), data.data(),
                                    format.squish_flags);
        return Rgba8Image { std::move(rgba), width, height };
    }

    uint32_t const bytes_per_pixel = format.masks.bit_count / 8;
    // Counts the whole rows present by dividing, which cannot overflow. With 100 bytes, 4 per
    // pixel and width 10, there are 2 rows, so height 3 fails. The bit count is at least 8 here,
    // so the divisor is never zero.
    if (data.size() / bytes_per_pixel / std::max<uint64_t>(width, 1) < height && width > 0)
        return fail("unexpected end of DDS pixel data");
    auto rgba = TRY(allocate_rgba(width, height));
    Masks const& m = format.masks;
    for (size_t i = 0, pixel_count = size_t(width) * height; i < pixel_count; ++i) {
        uint8_t const* in = data.data() + i * bytes_per_pixel;
        uint32_t value = 0;
        // Pixels are little-endian; at 24 bits or fewer the unused high bytes stay zero.
        for (uint32_t b = 0; b < bytes_per_pixel; ++b) value |= uint32_t(in[b]) << (8 * b);
        uint8_t* out = rgba.data() + i * 4;
        out[0] = channel(value, m.red), out[1] = channel(value, m.green), out[2] = channel(value, m.blue);
        out[3] = m.alpha ? channel(value, m.alpha) : 255;
    }
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
