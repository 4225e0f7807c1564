/*
 * Reformats short strings without keeping any state. Both public functions work on whole
 * characters from split_characters where they cut or space out text, so a multi-byte UTF-8
 * sequence is not broken.
 */
#include "app/sidebar_text.h"

#include "support/utf8.h"

namespace sidebar {

using support::utf8::split_characters;

namespace {

bool is_modifier_glyph(char32_t c) {
    return c == U'\u2303' || c == U'\u2318' || c == U'\u2325' || c == U'\u21E7';
}

}  // namespace

std::string key_chord_text(std::string_view keys) {
    // Must come before the split on '+', which would turn "C + Drag" into "C", three spaces and
    // "Drag".
    if (keys.find(" + ") != std::string_view::npos) return std::string(keys);
    std::string out;
    if (keys.find('+') != std::string_view::npos) {
        std::size_t start = 0;
        while (start <= keys.size()) {
            auto end = keys.find('+', start);
            if (end == std::string_view::npos) end = keys.size();
            // Empty pieces are dropped, so a leading, doubled or trailing plus adds no stray
            // space.
            if (end > start) {
                if (!out.empty()) out += ' ';
                out += keys.substr(start, end - start);
            }
            start = end + 1;
        }
        return out;
    }
    auto characters = split_characters(keys);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (i > 0 && (is_modifier_glyph(characters[i - 1].code_point) || is_modifier_glyph(characters[i].code_point)))
            out += ' ';
        out += characters[i].bytes;
    }
    return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
    if (support::utf8::count_characters(text) <= n) return std::string(text);
    // Also keeps the unsigned n - 3 below from wrapping. For n = 28, a name of 30 characters keeps
    // 25 and ends at exactly 28 with the dots.
    if (n <= 3) return "...";
    auto characters = split_characters(text);
    std::string out;
    for (std::size_t i = 0; i < n - 3; ++i) out += characters[i].bytes;
    return out + "...";
}

}  // namespace sidebar
