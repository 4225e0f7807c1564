// BMP: run-length encoded palette bitmaps (RLE8 and RLE4) are read here;
// every other kind in decode_bmp_plain.cpp.
//
// Run-length data is a stream of byte pairs. A pair with a count repeats a
// palette index (RLE4: two indices alternating) count times; a pair whose
// count is zero is an escape: 0 ends the row, 1 ends the bitmap, 2 moves by
// the next two bytes (right, then rows on), and 3 to 255 give that many
// literal indices, padded to a 16-bit boundary. Pixels the stream skips stay
// transparent. A row may run on into its storage padding (up to a 32-bit
// boundary: ImageMagick encodes it); those pixels are dropped. Every run is
// checked against its row and the image, so broken data is refused, never
// read or written out of bounds.
#include <fmt/format.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

constexpr size_t FILE_HEADER = 14;
constexpr uint32_t RLE8 = 1;
constexpr uint32_t RLE4 = 2;

// Where each decoded index lands, with the bounds checked before writing.
class RleCanvas {
public:
    RleCanvas(support::PixelBytes& rgba, uint32_t width, uint32_t height, uint16_t bit_count, bool top_down,
              Bytes palette)
        : rgba_(rgba), width_(width),
          padded_width_(uint32_t((uint64_t(width) * bit_count + 31) / 32 * 32 / bit_count)), height_(height),
          top_down_(top_down), palette_(palette) {}

    // Room for `count` more pixels in the current row.
    Result<void> check_room(uint32_t count) const {
        if (row_ >= height_) return fail("RLE data continues past the last row");
        if (count > padded_width_ - x_) return fail("RLE run overruns its row");
        return {};
    }
    Result<void> put(uint32_t index) {
        if (index >= palette_.size() / 4) return fail("RLE pixel outside its palette");
        if (x_ >= width_) {   // row padding
            ++x_;
            return {};
        }
        uint32_t const y = top_down_ ? row_ : height_ - 1 - row_;
        uint8_t const* colour = palette_.data() + size_t(index) * 4;
        uint8_t* out = rgba_.data() + (size_t(y) * width_ + x_) * 4;
        out[0] = colour[2], out[1] = colour[1], out[2] = colour[0], out[3] = 255;
        ++x_;
        return {};
    }
    Result<void> end_row() {
        if (row_ >= height_) return fail("RLE data continues past the last row");
        ++row_;
        x_ = 0;
        return {};
    }
    Result<void> move(uint32_t right, uint32_t down) {
        if (right > padded_width_ - x_ || down > height_ - row_) return fail("RLE delta moves outside the image");
        x_ += right;
        row_ += down;
        return {};
    }
    bool all_rows_done() const { return row_ >= height_; }

private:
    support::PixelBytes& rgba_;
    uint32_t width_, padded_width_, height_;
    bool top_down_;
    Bytes palette_;
    uint32_t x_ { 0 };
    uint32_t row_ { 0 };   // rows in stored order
};

// The index `i` of a literal or repeated group: RLE8 one byte each, RLE4
// two a byte, high nibble first.
uint32_t index_at(Bytes bytes, size_t i, bool four_bit) {
    if (!four_bit) return bytes[i];
    uint8_t const byte = bytes[i / 2];
    return i % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

Result<void> decode_runs(Bytes data, RleCanvas& canvas, bool four_bit) {
    size_t at = 0;
    for (;;) {
        if (data.size() - at < 2) {
            // A stream that stops right after its last row is complete.
            if (at == data.size() && canvas.all_rows_done()) return {};
            return fail("truncated RLE data");
        }
        uint8_t const count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            TRY(canvas.check_room(count));
            uint8_t const pair[] = { value };
            for (uint32_t i = 0; i < count; ++i) TRY(canvas.put(index_at(pair, four_bit ? i % 2 : 0, four_bit)));
            continue;
        }
        switch (value) {
        case 0: TRY(canvas.end_row()); break;
        case 1: return {};
        case 2:
            if (data.size() - at < 2) return fail("truncated RLE data");
            TRY(canvas.move(data[at], data[at + 1]));
            at += 2;
            break;
        default: {
            size_t const bytes = four_bit ? (size_t(value) + 1) / 2 : value;
            size_t const padded = bytes + bytes % 2;
            if (data.size() - at < padded) return fail("truncated RLE data");
            TRY(canvas.check_room(value));
            Bytes const literal = data.subspan(at, bytes);
            for (size_t i = 0; i < value; ++i) TRY(canvas.put(index_at(literal, i, four_bit)));
            at += padded;
        }
        }
    }
}

bool is_run_length_encoded(Bytes input) {
    if (input.size() < FILE_HEADER + 20 || read_le32(input.data() + FILE_HEADER) < 40) return false;
    uint32_t const compression = read_le32(input.data() + FILE_HEADER + 16);
    return compression == RLE8 || compression == RLE4;
}

Result<Rgba8Image> decode_run_length_bmp(Bytes input) {
    if (input.size() < FILE_HEADER + 40) return fail("truncated bitmap header");
    uint8_t const* info = input.data() + FILE_HEADER;
    uint32_t const pixel_offset = read_le32(input.data() + 10);
    uint32_t const header_size = read_le32(info);
    int32_t const raw_width = static_cast<int32_t>(read_le32(info + 4));
    int32_t const raw_height = static_cast<int32_t>(read_le32(info + 8));
    uint16_t const bit_count = read_le16(info + 14);
    uint32_t const compression = read_le32(info + 16);
    uint32_t const data_size = read_le32(info + 20);
    uint32_t const colors_used = read_le32(info + 32);
    bool const four_bit = compression == RLE4;
    if (bit_count != (four_bit ? 4 : 8))
        return fail(fmt::format("{} compression needs {} bits per pixel, not {}", four_bit ? "RLE4" : "RLE8",
                                four_bit ? 4 : 8, bit_count));
    if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return fail("invalid bitmap size");
    uint32_t const width = static_cast<uint32_t>(raw_width);
    uint32_t const height = static_cast<uint32_t>(raw_height < 0 ? -int64_t(raw_height) : raw_height);
    TRY(check_pixel_budget(width, height));

    uint64_t const palette_count = colors_used ? colors_used : (uint64_t(1) << bit_count);
    if (palette_count > (uint64_t(1) << bit_count)) return fail("invalid bitmap palette size");
    uint64_t const palette_offset = FILE_HEADER + uint64_t(header_size);
    if (palette_offset > input.size() || (input.size() - palette_offset) / 4 < palette_count)
        return fail("truncated bitmap palette");
    if (pixel_offset < palette_offset + palette_count * 4 || pixel_offset > input.size())
        return fail("bitmap pixel data lies outside the file");
    Bytes data = input.subspan(pixel_offset);
    if (data_size != 0 && data_size < data.size()) data = data.first(data_size);

    auto rgba = TRY(allocate_rgba(width, height));
    RleCanvas canvas(rgba, width, height, bit_count, raw_height < 0, input.subspan(palette_offset, palette_count * 4));
    TRY(decode_runs(data, canvas, four_bit));
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace

Result<Rgba8Image> decode_bmp_pixels(Bytes input) {
    if (is_run_length_encoded(input)) return decode_run_length_bmp(input);
    return decode_plain_bmp_pixels(input);
}

}  // namespace image_formats
