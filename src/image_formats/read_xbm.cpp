// X BitMap: `#define <name>_width` and `_height` lines and a C byte array,
// one bit a pixel, least significant bit first, rows padded to whole bytes.
#include <fmt/format.h>

#include "image_formats/decoders.h"
#include "image_formats/text_reading.h"

// Scans line by line for a `#define` whose name ends in `name_suffix`, so any prefix before
// "_width" or "_height" matches. The first such line with a readable value wins; nullopt means
// none had one.
std::optional<uint32_t> read_xbm_define(std::string_view text, std::string_view name_suffix) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // `text` advances before any `continue` below, so a skipped line can't stall the loop; a
        // last line without a newline leaves it empty.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto words = image_formats::split_white_space(line);
        if (words.size() < 3 || words[0] != "#define" || !words[1].ends_with(name_suffix)) continue;
        // A value that doesn't parse or exceeds 32 bits doesn't end the search: a later matching
        // line may still supply it.
        if (auto value = image_formats::parse_unsigned(words[2], 10, 0xFFFF'FFFFu))
            return static_cast<uint32_t>(*value);
    }
    return std::nullopt;
}

namespace image_formats {

Result<DecodedImage> read_xbm(Bytes input) {
    std::string_view text(reinterpret_cast<char const*>(input.data()), input.size());
    if (auto error = utf8_error(text)) return fail(fmt::format("failed to read XBM: {}", *error));
    auto width = read_xbm_define(text, "_width");
    if (!width) return fail("failed to read XBM width");
    auto height = read_xbm_define(text, "_height");
    if (!height) return fail("failed to read XBM height");

    size_t open = text.find('{');
    // With no opening brace `close` also becomes npos, so the one check below covers both braces.
    size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) return fail("failed to read XBM bitmap data");

    std::vector<uint8_t> data;
    for (std::string_view piece : split_white_space(text.substr(open + 1, close - open - 1), ",")) {
        piece = support::utf8::trim_white_space(piece);
        // Skips blank pieces, such as one left by a trailing comma.
        if (piece.empty()) continue;
        while (!piece.empty() && (piece.back() == 'u' || piece.back() == 'U')) piece.remove_suffix(1);
        Result<uint64_t> value = piece.starts_with("0x") || piece.starts_with("0X")
                                     ? parse_unsigned(piece.substr(2), 16, 255)
                                     : parse_unsigned(piece, 10, 255);
        if (!value) return fail(fmt::format("failed to parse XBM byte {}: {}", piece, value.error()));
        data.push_back(static_cast<uint8_t>(*value));
    }

    // Width 10 gives (10 + 7) / 8 = 2 bytes a row. Widening first keeps the + 7 from wrapping for
    // widths near 2^32.
    uint64_t const row_bytes = (uint64_t(*width) + 7) / 8;
    // At most 2^29 * (2^32 - 1), so the product fits 64 bits. Surplus bytes are accepted and
    // ignored.
    uint64_t const needed = row_bytes * *height;
    if (data.size() < needed)
        return fail(fmt::format("XBM bitmap data too short: expected at least {} bytes, found {}", needed,
                                data.size()));
    // Bounded by the data just read: at most 8 pixels a byte, except for a
    // zero width, whose rows need no bytes at all.
    auto rgba = allocate_rgba(*width, *height);
    if (!rgba) return fail(fmt::format("failed to read XBM bitmap data: {}", rgba.error()));
    // The width test avoids stepping through up to 2^32 - 1 empty rows.
    for (uint32_t y = 0; *width > 0 && y < *height; ++y)
        for (uint32_t x = 0; x < *width; ++x) {
            // For x = 10 this reads bit 2 of the row's second byte. A set bit is drawn black, a
            // clear one white.
            bool set = (data[y * row_bytes + x / 8] >> (x % 8)) & 1;
            uint8_t shade = set ? 0 : 255;
            uint8_t* out = rgba->data() + (size_t(y) * *width + x) * 4;
            out[0] = out[1] = out[2] = shade, out[3] = 255;
        }
    return DecodedImage::with_format_text(std::move(*rgba), *width, *height, input.size(), "XBM",
                                          "image/x-xbitmap", "xbm");
}

}  // namespace image_formats
