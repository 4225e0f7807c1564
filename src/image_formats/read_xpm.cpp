// X PixMap: quoted strings holding a header, a colour table keyed by
// fixed-width character codes, and the pixel rows.
#include <fmt/format.h>
#include <unordered_map>

#include "image_formats/decoders.h"
#include "image_formats/text_reading.h"
#include "image_formats/x11_colors.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

// One channel of "#RGB", "#RRGGBB", "#RRRGGGBBB" or "#RRRRGGGGBBBB", scaled
// from its own range to 8 bits ("#F00" and "#FFFF00000000" are both red).
Result<uint8_t> hex_channel(std::string_view digits, std::string_view name) {
    uint64_t const max = (uint64_t(1) << (4 * digits.size())) - 1;
    auto value = image_formats::parse_unsigned(digits, 16, max);
    if (!value) return fail(fmt::format("invalid XPM {} channel: {}", name, value.error()));
    return static_cast<uint8_t>((*value * 255 + max / 2) / max);
}

bool is_context_key(std::string_view word) {
    return word == "c" || word == "m" || word == "s" || word == "g" || word == "g4";
}

Result<Rgba> colour_value(std::string_view value) {
    if (image_formats::ascii_lower(value) == "none") return Rgba { 0, 0, 0, 0 };
    if (value.starts_with('#')) {
        size_t const digits = value.size() - 1;
        if (digits % 3 != 0 || digits < 3 || digits > 12) return fail(fmt::format("unsupported XPM color value {}", value));
        size_t const width = digits / 3;
        uint8_t const red = TRY(hex_channel(value.substr(1, width), "red"));
        uint8_t const green = TRY(hex_channel(value.substr(1 + width, width), "green"));
        uint8_t const blue = TRY(hex_channel(value.substr(1 + 2 * width, width), "blue"));
        return Rgba { red, green, blue, 255 };
    }
    auto const named = image_formats::x11_color(value);
    if (!named) return fail(fmt::format("unsupported XPM color value {}", value));
    return Rgba { (*named)[0], (*named)[1], (*named)[2], 255 };
}

// Every double-quoted string of the text; a backslash takes the next
// character literally, and an unterminated string at the end still counts.
std::vector<std::string> quoted_strings(std::string_view text) {
    std::vector<std::string> strings;
    size_t at = 0;
    while ((at = text.find('"', at)) != std::string_view::npos) {
        std::string current;
        ++at;
        while (at < text.size() && text[at] != '"') {
            if (text[at] == '\\' && at + 1 < text.size()) ++at;
            else if (text[at] == '\\') break;
            current.push_back(text[at++]);
        }
        ++at;   // past the closing quote, or past the end
        strings.push_back(std::move(current));
    }
    return strings;
}

// Keys and rows are cut by byte counts; a cut inside a multi-byte character
// is refused rather than read as half a character.
bool is_char_boundary(std::string_view text, size_t at) {
    return at >= text.size() || !support::utf8::is_continuation(static_cast<uint8_t>(text[at]));
}

Result<uint32_t> header_value(std::vector<std::string_view> const& words, size_t index, std::string_view name) {
    if (index >= words.size()) return fail(fmt::format("missing XPM {}", name));
    auto value = image_formats::parse_unsigned(words[index], 10, 0xFFFF'FFFFu);
    if (!value) return fail(fmt::format("invalid XPM {}: {}", name, value.error()));
    return static_cast<uint32_t>(*value);
}

}  // namespace

// The colour of the "c" context. A value runs to the next context key, so
// names with spaces ("dark slate gray") are read whole.
Result<std::array<uint8_t, 4>> parse_xpm_color(std::string_view definition) {
    auto words = image_formats::split_white_space(definition);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!is_context_key(words[i])) continue;
        size_t end = i + 1;
        while (end < words.size() && !is_context_key(words[end])) ++end;
        if (words[i] == "c" && end > i + 1) {
            std::string value(words[i + 1]);
            for (size_t w = i + 2; w < end; ++w) value.append(" ").append(words[w]);
            return colour_value(value);
        }
        i = end - 1;
    }
    return fail(fmt::format("unsupported XPM color definition {}", definition));
}

namespace image_formats {

Result<DecodedImage> read_xpm(Bytes input) {
    std::string_view text(reinterpret_cast<char const*>(input.data()), input.size());
    if (auto error = utf8_error(text)) return fail(fmt::format("failed to read XPM: {}", *error));
    std::vector<std::string> strings = quoted_strings(text);
    if (strings.empty()) return fail("failed to read XPM header");

    auto words = split_white_space(strings[0]);
    uint32_t const width = TRY(header_value(words, 0, "width"));
    uint32_t const height = TRY(header_value(words, 1, "height"));
    uint32_t const color_count = TRY(header_value(words, 2, "color count"));
    uint32_t const chars_per_pixel = TRY(header_value(words, 3, "chars-per-pixel"));
    if (chars_per_pixel == 0) return fail("XPM chars-per-pixel must be positive");
    if (strings.size() - 1 < uint64_t(color_count) + height)
        return fail("XPM did not contain enough color or pixel rows");

    std::unordered_map<std::string_view, Rgba> colors;
    for (uint32_t i = 0; i < color_count; ++i) {
        std::string_view entry = strings[1 + i];
        if (entry.size() < chars_per_pixel) return fail("XPM color key shorter than chars-per-pixel");
        if (!is_char_boundary(entry, chars_per_pixel)) return fail("XPM color key splits a character");
        colors[entry.substr(0, chars_per_pixel)] = TRY(parse_xpm_color(support::utf8::trim_white_space(entry.substr(chars_per_pixel))));
    }

    // The buffer grows with the rows actually present, so a forged header
    // cannot reserve memory that the text does not back.
    uint64_t const row_key_bytes = uint64_t(width) * chars_per_pixel;
    support::PixelBytes rgba;
    for (uint32_t y = 0; y < height; ++y) {
        std::string_view row = strings[1 + color_count + y];
        if (row.size() < row_key_bytes) return fail("XPM pixel row shorter than expected");
        TRY(check_pixel_budget(width, uint64_t(y) + 1));
        for (uint32_t x = 0; x < width; ++x) {
            size_t start = size_t(x) * chars_per_pixel;
            if (!is_char_boundary(row, start) || !is_char_boundary(row, start + chars_per_pixel))
                return fail("XPM pixel key splits a character");
            std::string_view key = row.substr(start, chars_per_pixel);
            auto found = colors.find(key);
            if (found == colors.end()) return fail(fmt::format("XPM pixel references unknown color key {}", key));
            rgba.insert(rgba.end(), found->second.begin(), found->second.end());
        }
    }
    return DecodedImage::with_format_text(std::move(rgba), width, height, input.size(), "XPM", "image/x-xpixmap",
                                          "xpm");
}

}  // namespace image_formats
