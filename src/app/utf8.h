// Character-level views of UTF-8 texts for the shell's short display texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::utf8 {

// One character of a UTF-8 text: its bytes and its code point. A byte that
// does not start a well-formed sequence stands for itself.
struct Character {
    std::string_view bytes;
    char32_t code_point;
};

std::vector<Character> split_characters(std::string_view text);

// Unicode White_Space: ASCII blanks and controls 9-13, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace app::utf8
