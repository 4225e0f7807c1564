// Uncompressed and bit-field BMP, read a row at a time straight into the
// RGBA buffer. The reading rules are those of stb_image, which decoded these
// files before and whose results are kept byte for byte:
// - headers of 12 (OS/2), 40, 56, 108 and 124 bytes; 1, 4 and 8 bits through
//   a palette whose size follows from the pixel offset (not the header's
//   colour count); 24 bits; 16 and 32 bits through masks (5-5-5 and 8-8-8-8
//   when none are given), each mask widened to 8 bits by repeating its bits;
// - bytes past the end of the file read as zero, so a cut file keeps its
//   first rows and the rest is black;
// - 32 bits without bit fields whose alpha is zero everywhere is opaque.
// Two things stb_image left undefined are defined here: an index past the
// palette read is black, and an OS/2 palette is read in full (stb_image
// reads four entries fewer).
#include <array>
#include <cstring>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

constexpr size_t FILE_HEADER = 14;
constexpr uint32_t MAX_SIDE = 1u << 24;
constexpr int32_t PLAIN = 0;
constexpr int32_t BIT_FIELDS = 3;

// The input with zeros after its end.
class Reader {
public:
    explicit Reader(Bytes bytes) : bytes_(bytes) {}

    uint8_t byte(uint64_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
    uint32_t le16(uint64_t at) const { return uint32_t(byte(at)) | uint32_t(byte(at + 1)) << 8; }
    uint32_t le32(uint64_t at) const { return le16(at) | le16(at + 2) << 16; }
    size_t size() const { return bytes_.size(); }

    // `length` bytes from `at`: the input itself, or a zero-extended copy in
    // `scratch` where it runs past the end.
    uint8_t const* span(uint64_t at, size_t length, std::vector<uint8_t>& scratch) const {
        if (at <= bytes_.size() && bytes_.size() - at >= length) return bytes_.data() + at;
        scratch.assign(length, 0);
        if (at < bytes_.size()) std::memcpy(scratch.data(), bytes_.data() + at, bytes_.size() - at);
        return scratch.data();
    }

private:
    Bytes bytes_;
};

struct Header {
    int32_t offset { 0 };
    uint32_t size { 0 };
    uint32_t width { 0 };
    uint32_t raw_height { 0 };
    uint32_t bits { 0 };
    std::array<uint32_t, 4> masks {};   // R, G, B, A
    bool alpha_may_be_absent { false };   // plain 32 bits: all-zero alpha means opaque
    uint64_t end { 0 };   // where the header (and any masks after it) ends
};

// Plain 16 and 32 bits imply masks; other depths have none.
void set_default_masks(Header& header, int32_t compression) {
    if (compression != PLAIN) return;
    if (header.bits == 16) {
        header.masks[0] = 31u << 10, header.masks[1] = 31u << 5, header.masks[2] = 31u;
    } else if (header.bits == 32) {
        header.masks = { 0xFFu << 16, 0xFFu << 8, 0xFFu, 0xFFu << 24 };
        header.alpha_may_be_absent = true;
    } else {
        header.masks = {};
    }
}

Result<Header> read_header(Reader const& in) {
    if (in.byte(0) != 'B' || in.byte(1) != 'M') return fail("Corrupt BMP");
    Header header;
    header.offset = int32_t(in.le32(10));
    header.size = in.le32(14);
    if (header.offset < 0) return fail("bad BMP");
    uint32_t const size = header.size;
    if (size != 12 && size != 40 && size != 56 && size != 108 && size != 124)
        return fail("BMP type not supported: unknown");
    uint64_t at = FILE_HEADER + 4;
    if (size == 12) {
        header.width = in.le16(at), header.raw_height = in.le16(at + 2);
        at += 4;
    } else {
        header.width = in.le32(at), header.raw_height = in.le32(at + 4);
        at += 8;
    }
    if (in.le16(at) != 1) return fail("bad BMP");
    header.bits = in.le16(at + 2);
    header.end = FILE_HEADER + size;
    if (size == 12) return header;

    int32_t const compression = int32_t(in.le32(at + 4));
    if (compression == 1 || compression == 2) return fail("BMP type not supported: RLE");
    if (compression >= 4) return fail("BMP type not supported: unsupported compression");
    if (compression == BIT_FIELDS && header.bits != 16 && header.bits != 32) return fail("bad BMP");
    if (size == 40 || size == 56) {
        if (header.bits == 16 || header.bits == 32) {
            if (compression == PLAIN) {
                set_default_masks(header, compression);
            } else if (compression == BIT_FIELDS) {
                // The three masks follow the header.
                for (size_t c = 0; c < 3; ++c) header.masks[c] = in.le32(header.end + c * 4);
                header.end += 12;
                if (header.masks[0] == header.masks[1] && header.masks[1] == header.masks[2]) return fail("bad BMP");
            } else {
                return fail("bad BMP");
            }
        }
    } else {
        for (size_t c = 0; c < 4; ++c) header.masks[c] = in.le32(FILE_HEADER + 40 + c * 4);
        if (compression != BIT_FIELDS) set_default_masks(header, compression);
    }
    return header;
}

// One mask's bits of `value`, widened to 8 bits by repeating them.
struct Channel {
    uint32_t mask { 0 };
    int shift { 0 };   // right shift that puts the mask's top bit at bit 7
    int count { 0 };

    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        shift = 31 - __builtin_clz(m) - 7;
        count = __builtin_popcount(m);
    }
    uint8_t operator()(uint32_t value) const {
        static constexpr uint32_t MULTIPLY[9] = { 0, 0xFF, 0x55, 0x49, 0x11, 0x21, 0x41, 0x81, 0x01 };
        static constexpr uint32_t DIVIDE[9] = { 0, 0, 0, 1, 0, 2, 4, 6, 0 };
        uint32_t v = value & mask;
        v = shift < 0 ? v << -shift : v >> shift;
        v >>= 8 - count;
        return uint8_t((v * MULTIPLY[count]) >> DIVIDE[count]);
    }
};

class Rows {
public:
    Rows(Reader const& in, Header const& header, uint32_t height, uint64_t stride, support::PixelBytes& rgba)
        : in_(in), first_(uint64_t(header.offset)), stride_(stride), width_(header.width), height_(height),
          bottom_up_(int32_t(header.raw_height) > 0), rgba_(rgba) {}

    // Calls `convert(stored row bytes, output row)` for every row.
    template <class Convert>
    void each(size_t row_bytes, Convert convert) {
        for (uint32_t row = 0; row < height_; ++row) {
            uint8_t const* stored = in_.span(first_ + row * stride_, row_bytes, scratch_);
            uint32_t const y = bottom_up_ ? height_ - 1 - row : row;
            convert(stored, rgba_.data() + size_t(y) * width_ * 4);
        }
    }

private:
    Reader const& in_;
    uint64_t first_, stride_;
    uint32_t width_, height_;
    bool bottom_up_;
    support::PixelBytes& rgba_;
    std::vector<uint8_t> scratch_;
};

uint64_t padded(uint64_t row_bytes) { return row_bytes + ((4 - row_bytes % 4) % 4); }

Result<void> read_palette_pixels(Reader const& in, Header const& header, uint32_t height, support::PixelBytes& rgba) {
    bool const os2 = header.size == 12;
    // The palette fills the space between the header and the pixels.
    int64_t const space = int64_t(header.offset) - int64_t(header.end);
    int64_t const count = os2 ? (int64_t(header.offset) - 38) / 3 : space >> 2;
    if (count <= 0 || count > 256) return fail("Corrupt BMP");
    if (header.bits != 1 && header.bits != 4 && header.bits != 8) return fail("Corrupt BMP");
    int64_t const stored = os2 ? std::min<int64_t>(256, space / 3) : count;
    std::array<std::array<uint8_t, 4>, 256> palette {};
    for (auto& entry : palette) entry[3] = 255;
    for (int64_t i = 0; i < stored; ++i) {
        uint64_t const at = header.end + uint64_t(i) * (os2 ? 3 : 4);
        palette[size_t(i)] = { in.byte(at + 2), in.byte(at + 1), in.byte(at), 255 };
    }

    uint32_t const width = header.width, bits = header.bits;
    uint64_t const row_bytes = (uint64_t(width) * bits + 7) / 8;
    Rows rows(in, header, height, padded(row_bytes), rgba);
    rows.each(size_t(row_bytes), [&](uint8_t const* row, uint8_t* out) {
        if (bits == 8) {
            for (uint32_t x = 0; x < width; ++x, out += 4) std::memcpy(out, palette[row[x]].data(), 4);
            return;
        }
        uint32_t const per_byte = 8 / bits, mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            uint32_t const index = (row[x / per_byte] >> (8 - bits - (x % per_byte) * bits)) & mask;
            std::memcpy(out, palette[index].data(), 4);
        }
    });
    return {};
}

Result<void> read_direct_pixels(Reader const& in, Header const& header, uint32_t height, support::PixelBytes& rgba) {
    auto const& masks = header.masks;
    uint32_t const width = header.width;
    bool const standard_32 = header.bits == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 &&
                             masks[2] == 0x000000FF && masks[3] == 0xFF000000;
    uint32_t alpha_seen = header.alpha_may_be_absent ? 0 : 255;

    if (header.bits == 24) {
        uint64_t const row_bytes = uint64_t(width) * 3;
        Rows(in, header, height, padded(row_bytes), rgba).each(size_t(row_bytes), [&](uint8_t const* row, uint8_t* out) {
            for (uint32_t x = 0; x < width; ++x, row += 3, out += 4)
                out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = 255;
        });
        return {};
    }
    if (standard_32) {
        uint64_t const row_bytes = uint64_t(width) * 4;
        Rows(in, header, height, row_bytes, rgba).each(size_t(row_bytes), [&](uint8_t const* row, uint8_t* out) {
            uint32_t seen = 0;
            for (uint32_t x = 0; x < width; ++x, row += 4, out += 4) {
                out[0] = row[2], out[1] = row[1], out[2] = row[0], out[3] = row[3];
                seen |= row[3];
            }
            alpha_seen |= seen;
        });
    } else {
        if (!masks[0] || !masks[1] || !masks[2]) return fail("Corrupt BMP");
        Channel const red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
        if (red.count > 8 || green.count > 8 || blue.count > 8 || alpha.count > 8) return fail("Corrupt BMP");
        bool const sixteen = header.bits == 16;
        uint64_t const row_bytes = uint64_t(width) * (sixteen ? 2 : 4);
        uint64_t const stride = sixteen ? padded(row_bytes) : row_bytes;
        Rows(in, header, height, stride, rgba).each(size_t(row_bytes), [&](uint8_t const* row, uint8_t* out) {
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                uint32_t value = sixteen ? read_le16(row + x * 2) : read_le32(row + x * 4);
                out[0] = red(value), out[1] = green(value), out[2] = blue(value);
                out[3] = masks[3] ? alpha(value) : 255;
                alpha_seen |= out[3];
            }
        });
    }
    if (alpha_seen == 0)
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return {};
}

}  // namespace

Result<Rgba8Image> decode_plain_bmp_pixels(Bytes input) {
    Reader const in(input);
    Header const header = TRY(read_header(in));
    uint32_t const width = header.width;
    uint32_t const height = uint32_t(std::abs(int64_t(int32_t(header.raw_height))));
    TRY(check_pixel_budget(width, height));
    if (width > MAX_SIDE || height > MAX_SIDE) return fail("Very large image (corrupt?)");

    bool const palette = header.bits < (header.size == 12 ? 24u : 16u);
    // Without a palette the pixels follow the header directly.
    if (!palette && uint64_t(header.offset) != std::min<uint64_t>(header.end, in.size())) return fail("Corrupt BMP");
    auto rgba = TRY(allocate_rgba(width, height));
    if (palette) TRY(read_palette_pixels(in, header, height, rgba));
    else TRY(read_direct_pixels(in, header, height, rgba));
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats
