// UTF-8 texts read character by character. Valid means what Unicode means:
// no overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF.
// Every reader here resynchronises the same way: a broken sequence is its
// longest well-formed start (at least one byte), which stands for U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::utf8 {

constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

struct Decoded {
    char32_t code_point;  // U+FFFD when the sequence is broken
    std::size_t length;   // bytes read, at least 1
    bool valid;
};

// The character starting at byte `at` of `text`; `at` is below its size.
Decoded decode(std::string_view text, std::size_t at = 0);

// The length a lead byte announces by its high bits (110xxxxx: 2,
// 1110xxxx: 3, 11110xxx: 4), 1 for any other byte. Says nothing of validity.
std::size_t sequence_length(unsigned char lead);

// 10xxxxxx: a byte that only ever continues a sequence.
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The offset of the first broken sequence, absent when the text is valid.
std::optional<std::size_t> first_invalid(std::string_view text);
bool is_valid(std::string_view text);

// The text with every broken sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

// Unicode White_Space: 9-13, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// The text without white space at either end; broken sequences are not
// white space and stay.
std::string_view trim_white_space(std::string_view text);

// True when the text holds nothing but white space (an empty text too).
bool is_blank(std::string_view text);

// One character of a text: its bytes and its code point (U+FFFD for a
// broken sequence).
struct Character {
    std::string_view bytes;
    char32_t code_point;
};

std::vector<Character> split_characters(std::string_view text);

// Characters (Unicode scalar values, broken sequences counting one each),
// not bytes.
std::size_t count_characters(std::string_view text);

}  // namespace support::utf8
