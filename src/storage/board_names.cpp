/*
 * Strips Unicode white space from both ends of a UTF-8 string, decoding one character at a time.
 * `trim_white_space` walks forward and then backward, and each walk stops at the first character
 * that is not white space or not well formed. The result is a view into the caller's text and must
 * not outlive it.
 */
#include "storage/board_names.h"

#include <cstdint>

namespace db {
namespace {

bool is_white_space(uint32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680
        || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F
        || code == 0x205F || code == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the character starting at `at`; 0 bytes when it is not well formed.
size_t decode(std::string_view text, size_t at, uint32_t& code) {
    auto c = static_cast<unsigned char>(text[at]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[at + k]);
        if (!is_continuation(next)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects characters written in more bytes than they need: C0 A0 decodes to 0x20, which is
    // below 0x80, so it is not taken for a space.
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        uint32_t code = 0;
        size_t length = decode(text, begin, code);
        if (length == 0 || !is_white_space(code)) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        uint32_t code = 0;
        size_t length = decode(text, start, code);
        // The character must fill all bytes up to `end`. For a space followed by a stray 0x80,
        // `start` lands on the space, 1 byte is decoded but 2 are left, and both are kept.
        if (length != end - start || !is_white_space(code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace db
