// Windows icons: the largest entry of the directory, stored either as a PNG
// or as a bitmap without file header (colour rows, then a 1-bit mask that
// marks transparent pixels).
#include <fmt/format.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// Ranks the directory's entries by area and then colour depth, and sends the winner's bytes to the
// PNG decoder or to the bitmap reader here, depending on how those bytes begin. The bitmap reader
// checks its header and the extent of the colour rows before it allocates, then writes RGBA rows
// from the top down. A second pass settles alpha from the mask where the pixels carry none.
constexpr size_t DIRECTORY_HEADER = 6;
constexpr size_t ENTRY_SIZE = 16;

// The length test comes first, so a short or empty entry is simply not a PNG and falls to the
// bitmap reader, which refuses it as truncated.
bool is_png(Bytes bytes) {
    static constexpr uint8_t SIGNATURE[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    return bytes.size() >= sizeof SIGNATURE && std::equal(SIGNATURE, SIGNATURE + sizeof SIGNATURE, bytes.begin());
}

}  // namespace

Result<Rgba8Image> decode_ico_dib_pixels(Bytes dib) {
    if (dib.size() < 40) return fail("truncated icon bitmap header");
    uint32_t const header_size = read_le32(dib.data());
    int32_t const raw_width = static_cast<int32_t>(read_le32(dib.data() + 4));
    int32_t const raw_height = static_cast<int32_t>(read_le32(dib.data() + 8));
    uint16_t const bit_count = read_le16(dib.data() + 14);
    uint32_t const compression = read_le32(dib.data() + 16);
    uint32_t const colors_used = read_le32(dib.data() + 32);
    if (header_size < 40 || header_size > dib.size()) return fail("invalid icon bitmap header size");
    if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return fail("invalid icon bitmap size");
    if (compression != 0 && !(compression == 3 && bit_count == 32))
        return fail(fmt::format("unsupported icon bitmap compression {}", compression));
    if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24 && bit_count != 32)
        return fail(fmt::format("unsupported icon bit count {}", bit_count));

    // The stored height covers the colour rows and the mask rows.
    uint32_t const width = static_cast<uint32_t>(raw_width);
    // Negated in 64 bits, then halved: a stored 64 or -64 both give 32 rows.
    uint32_t const height = static_cast<uint32_t>(raw_height < 0 ? -int64_t(raw_height) : raw_height) / 2;
    bool const top_down = raw_height < 0;
    TRY(check_pixel_budget(width, height));

    size_t palette_count = 0;
    // A zero count means the full palette, so 4 bits give 16 colours. Deeper pixels keep a count
    // of 0, and their rows start right after the header.
    if (bit_count <= 8) palette_count = colors_used ? colors_used : (size_t(1) << bit_count);
    if (palette_count > 256) return fail("invalid icon palette size");
    size_t const palette_offset = header_size;
    size_t const colour_offset = palette_offset + palette_count * 4;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, stored in 16 bytes.
    uint64_t const colour_stride = (uint64_t(width) * bit_count + 31) / 32 * 4;
    uint64_t const mask_stride = (uint64_t(width) + 31) / 32 * 4;
    uint64_t const mask_offset = colour_offset + colour_stride * height;
    // Dividing the remaining bytes avoids a product that might overflow. Passing this test also
    // puts the palette, which ends at `colour_offset`, inside the data.
    if (colour_offset > dib.size() || (dib.size() - colour_offset) / std::max<uint64_t>(colour_stride, 1) < height)
        return fail("unexpected end of icon bitmap data");
    // A missing or short mask is no error; the icon is then decoded without one.
    bool const has_mask = dib.size() >= mask_offset && (dib.size() - mask_offset) / std::max<uint64_t>(mask_stride, 1) >= height;

    auto rgba = TRY(allocate_rgba(width, height));
    bool any_alpha = false;
    for (uint32_t row = 0; row < height; ++row) {
        uint32_t const y = top_down ? row : height - 1 - row;
        uint8_t const* in = dib.data() + colour_offset + row * colour_stride;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* out = rgba.data() + (size_t(y) * width + x) * 4;
            if (bit_count <= 8) {
                size_t bit = size_t(x) * bit_count;
                // The leftmost pixel sits in the high bits: at 4 bits, x = 3 starts at bit 12, so
                // byte 1 is shifted by 0 and its low half is the index.
                uint32_t index = (in[bit / 8] >> (8 - bit_count - bit % 8)) & ((1u << bit_count) - 1);
                // A palette may be shorter than the bit count can address: with 16 colours at 8
                // bits, index 20 fails here.
                if (index >= palette_count) return fail("icon pixel outside its palette");
                uint8_t const* colour = dib.data() + palette_offset + index * 4;
                out[0] = colour[2], out[1] = colour[1], out[2] = colour[0], out[3] = 255;
            } else {
                uint8_t const* pixel = in + size_t(x) * (bit_count / 8);
                out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
                out[3] = bit_count == 32 ? pixel[3] : 255;
                any_alpha = any_alpha || (bit_count == 32 && pixel[3] != 0);
            }
        }
    }
    // A 32-bit icon with an alpha channel ignores its mask; otherwise the
    // mask's set bits are transparent.
    bool const use_mask = has_mask && !(bit_count == 32 && any_alpha);
    // Without a mask, 32-bit pixels whose alpha is zero throughout become opaque; left alone, the
    // whole image would be invisible.
    if (use_mask || (bit_count == 32 && !any_alpha)) {
        for (uint32_t row = 0; row < height; ++row) {
            uint32_t const y = top_down ? row : height - 1 - row;
            uint8_t const* mask = use_mask ? dib.data() + mask_offset + row * mask_stride : nullptr;
            for (uint32_t x = 0; x < width; ++x) {
                bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                rgba[(size_t(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return Rgba8Image { std::move(rgba), width, height };
}

Result<Rgba8Image> decode_ico_pixels(Bytes input) {
    if (input.size() < DIRECTORY_HEADER || read_le16(input.data()) != 0) return fail("invalid icon header");
    uint16_t const type = read_le16(input.data() + 2);
    uint16_t const count = read_le16(input.data() + 4);
    if (type != 1 && type != 2) return fail("invalid icon header");
    if (count == 0) return fail("the icon holds no images");
    // Covers the whole directory, so the loop below reads entries without further checks.
    if (input.size() < DIRECTORY_HEADER + size_t(count) * ENTRY_SIZE) return fail("truncated icon directory");

    // The largest entry wins; at equal size the deeper one.
    size_t best = 0;
    uint64_t best_key = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t const* entry = input.data() + DIRECTORY_HEADER + i * ENTRY_SIZE;
        // A side of 256 does not fit in a byte and is stored as 0.
        uint64_t side_w = entry[0] ? entry[0] : 256, side_h = entry[1] ? entry[1] : 256;
        // Area sits above the 16 depth bits, so depth decides only between equal areas: 32x32 at
        // 32 bits gives 1024 * 65536 + 32.
        uint64_t key = (side_w * side_h) << 16 | read_le16(entry + 6);
        if (i == 0 || key > best_key) best = i, best_key = key;
    }
    uint8_t const* entry = input.data() + DIRECTORY_HEADER + best * ENTRY_SIZE;
    uint32_t const size = read_le32(entry + 8);
    uint32_t const offset = read_le32(entry + 12);
    // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and size
    // is needed.
    if (offset > input.size() || input.size() - offset < size) return fail("icon entry lies outside the file");
    Bytes data = input.subspan(offset, size);
    if (is_png(data)) return decode_png_pixels(data);
    return decode_ico_dib_pixels(data);
}

}  // namespace image_formats
