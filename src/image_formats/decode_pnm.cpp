// The portable anymap family: P1 to P6 (bitmap, greymap, pixmap; text and
// binary) and P7 (PAM with 1 to 4 channels), scaled to 8-bit RGBA.
#include <fmt/format.h>

#include "image_formats/decoders.h"

namespace image_formats {

namespace {

// The six ASCII white-space bytes, spelled out so the result does not depend on the locale and
// bytes from 0x80 up never match.
bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A cursor over the input that moves only forward. Header fields and text samples are taken
// through the same object, so each call starts where the last one stopped, and the calls must
// follow the order of the file.
class PnmScanner {
public:
    // Starts past the two magic bytes, which the caller has already checked.
    explicit PnmScanner(Bytes bytes) : bytes_(bytes), at_(2) {}

    // Skips white space and comments ("#" to the end of the line).
    void skip_space() {
        while (at_ < bytes_.size()) {
            // A comment stops at its line ending without taking it; the next turn of the loop
            // skips that byte as white space.
            if (is_space(bytes_[at_])) ++at_;
            else if (bytes_[at_] == '#')
                while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
            else break;
        }
    }

    // Reads an unsigned decimal and stops at the first byte that is not a digit, leaving it
    // unread. A sign is refused, and `what` only names the value in error messages.
    Result<uint32_t> number(std::string_view what) {
        skip_space();
        if (at_ >= bytes_.size()) return fail(fmt::format("unexpected end of PNM data reading {}", what));
        if (bytes_[at_] < '0' || bytes_[at_] > '9') return fail(fmt::format("invalid PNM {}", what));
        uint64_t value = 0;
        while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
            value = value * 10 + (bytes_[at_++] - '0');
            // Checked after every digit, so value is at most 32 bits wide before the next
            // multiplication and the 64-bit arithmetic cannot wrap, however long the run of
            // digits.
            if (value > 0xFFFF'FFFFu) return fail(fmt::format("PNM {} is too large", what));
        }
        return static_cast<uint32_t>(value);
    }

    // One text bitmap sample: a single "0" or "1", white space optional.
    Result<uint32_t> bit() {
        skip_space();
        if (at_ >= bytes_.size()) return fail("unexpected end of PNM data");
        uint8_t c = bytes_[at_++];
        if (c != '0' && c != '1') return fail("invalid PNM bitmap sample");
        return static_cast<uint32_t>(c - '0');
    }

    // The next whitespace-separated word of a PAM header line.
    std::string_view word() {
        while (at_ < bytes_.size() && (bytes_[at_] == ' ' || bytes_[at_] == '\t')) ++at_;
        size_t start = at_;
        while (at_ < bytes_.size() && !is_space(bytes_[at_])) ++at_;
        // A view into the input, not a copy, so it is valid only as long as those bytes are. It is
        // empty at the end of the input or when a line break comes next.
        return { reinterpret_cast<char const*>(bytes_.data()) + start, at_ - start };
    }

    void skip_line() {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
        if (at_ < bytes_.size()) ++at_;
    }

    // The single white-space byte that ends a binary header.
    Result<void> end_of_header() {
        // Exactly one byte is taken, because the raster may itself begin with bytes that look like
        // white space or "#".
        if (at_ >= bytes_.size() || !is_space(bytes_[at_])) return fail("unexpected end of PNM header");
        ++at_;
        return {};
    }

    Bytes rest() const { return bytes_.subspan(std::min(at_, bytes_.size())); }

private:
    Bytes bytes_;
    size_t at_;
};

struct PnmHeader {
    uint32_t width { 0 };
    uint32_t height { 0 };
    uint32_t depth { 0 };   // channels
    // Bitmaps carry no maximum value in their header; they keep this 1, which passes the range
    // check.
    uint32_t max_value { 1 };
};

// Takes the fields in any order up to ENDHDR and leaves the scanner on the first raster byte. A
// repeated field replaces the earlier value. Depth is checked here, but the range of the maximum
// value is left to the caller.
Result<PnmHeader> read_pam_header(PnmScanner& scanner) {
    PnmHeader header;
    bool seen[4] = {};
    for (;;) {
        scanner.skip_space();
        std::string_view key = scanner.word();
        // White space was just skipped, so an empty word can only mean the input ran out before
        // ENDHDR.
        if (key.empty()) return fail("unexpected end of PAM header");
        if (key == "ENDHDR") {
            scanner.skip_line();
            break;
        }
        if (key == "TUPLTYPE") {
            scanner.skip_line();
            continue;
        }
        uint32_t* field = key == "WIDTH" ? &header.width : key == "HEIGHT" ? &header.height : key == "DEPTH" ? &header.depth : key == "MAXVAL" ? &header.max_value : nullptr;
        if (!field) return fail(fmt::format("unknown PAM header field {}", key));
        *field = TRY(scanner.number(key));
        // Unknown keys have already returned, so the last index can only stand for MAXVAL.
        seen[key == "WIDTH" ? 0 : key == "HEIGHT" ? 1 : key == "DEPTH" ? 2 : 3] = true;
    }
    for (bool s : seen)
        if (!s) return fail("incomplete PAM header");
    if (header.depth < 1 || header.depth > 4) return fail(fmt::format("unsupported PAM depth {}", header.depth));
    return header;
}

// Writes one pixel from `depth` samples already scaled to 8 bits.
void store_pixel(uint8_t* out, uint32_t depth, uint8_t const* samples) {
    switch (depth) {
    case 1: out[0] = out[1] = out[2] = samples[0], out[3] = 255; break;
    case 2: out[0] = out[1] = out[2] = samples[0], out[3] = samples[1]; break;
    case 3: out[0] = samples[0], out[1] = samples[1], out[2] = samples[2], out[3] = 255; break;
    default: out[0] = samples[0], out[1] = samples[1], out[2] = samples[2], out[3] = samples[3]; break;
    }
}

}  // namespace

// Checks the header, the pixel budget and the length of the data, in that order, before the image
// is allocated; then one loop turns every kind into samples for store_pixel.
Result<Rgba8Image> decode_pnm_pixels(Bytes input) {
    if (input.size() < 2 || input[0] != 'P' || input[1] < '1' || input[1] > '7') return fail("not a PNM file");
    char const kind = static_cast<char>(input[1]);
    PnmScanner scanner(input);
    PnmHeader header;
    bool const bitmap = kind == '1' || kind == '4';
    if (kind == '7') {
        header = TRY(read_pam_header(scanner));
    } else {
        header.width = TRY(scanner.number("width"));
        header.height = TRY(scanner.number("height"));
        header.depth = kind == '3' || kind == '6' ? 3 : 1;
        if (!bitmap) header.max_value = TRY(scanner.number("maximum value"));
        if (kind >= '4' && kind <= '6') TRY(scanner.end_of_header());
    }
    if (header.max_value < 1 || header.max_value > 65535)
        return fail(fmt::format("invalid PNM maximum value {}", header.max_value));
    TRY(check_pixel_budget(header.width, header.height));

    uint32_t const width = header.width, height = header.height, depth = header.depth, max = header.max_value;
    uint64_t const sample_count = uint64_t(width) * height * depth;
    bool const binary = kind >= '4';
    bool const wide = max > 255;
    // Binary rasters must be present in full before the buffer is made.
    if (binary) {
        // Bitmap rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes a row,
        // so 3 rows need 6.
        uint64_t needed = kind == '4' ? (uint64_t(width) + 7) / 8 * height : sample_count * (wide ? 2 : 1);
        if (scanner.rest().size() < needed) return fail("unexpected end of PNM pixel data");
    } else if (scanner.rest().size() < sample_count) {
        // Every text sample takes at least one byte.
        return fail("unexpected end of PNM pixel data");
    }
    auto rgba = TRY(allocate_rgba(width, height));

    // Scales to 0..255, with max / 2 added to round to nearest: with max 15, a 7 gives (1785 + 7)
    // / 15 = 119. The result fits a byte only while value is at most max.
    auto scale = [max](uint32_t value) { return static_cast<uint8_t>((uint64_t(value) * 255 + max / 2) / max); };
    Bytes raster = scanner.rest();
    size_t offset = 0;
    uint8_t samples[4];
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* out = rgba.data() + (size_t(y) * width + x) * 4;
            if (kind == '4') {
                // The leftmost pixel is the highest bit: x = 9 reads byte 1 of its row, shifted
                // down by 6.
                uint8_t byte = raster[size_t(y) * ((width + 7) / 8) + x / 8];
                samples[0] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;   // a set bit is black
            } else if (kind == '1') {
                samples[0] = TRY(scanner.bit()) ? 0 : 255;
            } else {
                for (uint32_t c = 0; c < depth; ++c) {
                    uint32_t value;
                    // Two-byte samples have the high byte first: 0x01 0x02 is 258.
                    if (binary && wide) value = uint32_t(raster[offset]) << 8 | raster[offset + 1], offset += 2;
                    else if (binary) value = raster[offset++];
                    else value = TRY(scanner.number("sample"));
                    // Must come before scaling, since a larger sample would exceed 255 and be cut
                    // to its low byte.
                    if (value > max) return fail("PNM sample exceeds the maximum value");
                    samples[c] = scale(value);
                }
            }
            store_pixel(out, depth, samples);
        }
    }
    return Rgba8Image { std::move(rgba), width, height };
}

}  // namespace image_formats

namespace image_formats {

// Reads only as far as the dimensions need, which for a PAM is the whole header through ENDHDR, as
// its fields have no fixed order. Neither the pixel budget nor the maximum value's range is
// checked here.
Result<PixelSize> read_pnm_size(Bytes head) {
    if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '7') return fail("not a PNM file");
    PnmScanner scanner(head);
    if (head[1] == '7') {
        PnmHeader const header = TRY(read_pam_header(scanner));
        return PixelSize { header.width, header.height };
    }
    uint32_t const width = TRY(scanner.number("width"));
    uint32_t const height = TRY(scanner.number("height"));
    return PixelSize { width, height };
}

}  // namespace image_formats
