/*
 * Splits UTF-8 text into characters and builds white space trimming on top of that. The results
 * are views into the caller's text, not copies, so that text must outlive them.
 */
#include "app/utf8.h"

namespace app::utf8 {

std::vector<Character> split_characters(std::string_view text) {
    std::vector<Character> characters;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length. For E2 80 A6 it is 3, the mask 0x0F leaves 2,
        // and two steps of six bits give 0x80, then 0x2026.
        std::size_t length = lead < 0x80             ? 1
                             : (lead >> 5) == 0x6    ? 2
                             : (lead >> 4) == 0xE    ? 3
                             : (lead >> 3) == 0x1E   ? 4
                                                     : 1;
        // A sequence cut off by the end of the text is not read past it; its lead byte stands
        // alone.
        if (i + length > text.size()) length = 1;
        char32_t code_point = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                // Only the lead byte is used up, so the bytes after it are read afresh in the next
                // round.
                length = 1;
                code_point = lead;
                break;
            }
            code_point = (code_point << 6) | (next & 0x3F);
        }
        characters.push_back({ text.substr(i, length), code_point });
        i += length;
    }
    return characters;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    auto characters = split_characters(text);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && is_white_space(characters[first].code_point)) ++first;
    while (last > first && is_white_space(characters[last - 1].code_point)) --last;
    // Empty or all-blank text stops here, before the indexing below.
    if (first == last) return {};
    auto begin = characters[first].bytes.data() - text.data();
    auto end = characters[last - 1].bytes.data() + characters[last - 1].bytes.size() - text.data();
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace app::utf8
