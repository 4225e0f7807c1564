/*
 * Decodes UTF-8 one sequence at a time, and builds validation, repair, trimming, splitting and
 * counting on that one decoder, so that they agree on where each character starts. A caller steps
 * forward by the length decoded, which is at least one byte even for a broken sequence, so each
 * loop ends. The search for the first broken sequence also skips ASCII runs a word at a time. No
 * state is kept between calls.
 */
#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace support::utf8 {

Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80) return { lead, 1, true };
    // The second byte's range is narrower after some leads: that is what
    // refuses overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return { REPLACEMENT_CHARACTER, 1, false };
    // The shift leaves the lead's payload bits: the mask is 0x1F for length 2, 0x0F for 3 and 0x07
    // for 4. For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return { REPLACEMENT_CHARACTER, i, false };
        unsigned char const next = byte(i);
        // The byte that does not fit is left out of the length, so the next decode starts on it:
        // E2 82 41 gives a broken sequence of two bytes, then "A".
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return { REPLACEMENT_CHARACTER, i, false };
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return { code_point, length, true };
}

std::size_t sequence_length(unsigned char lead) {
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

namespace {

// The end of the run of ASCII bytes that starts at `at`. Stored paths and
// names are mostly ASCII, so a run is passed over a word at a time.
std::size_t end_of_ascii(std::string_view text, std::size_t at) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
    for (std::uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
        // Copying allows a word to be read from an unaligned offset. Byte order does not matter,
        // as the mask is the same in each byte.
        std::memcpy(&word, text.data() + at, sizeof word);
        // The word holds a byte that is not ASCII; the byte loop below finds which one.
        if (word & HIGH_BITS) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

}  // namespace

std::optional<std::size_t> first_invalid(std::string_view text) {
    // Inside the loop `at` stands on a byte of 0x80 or above, never at the end, as decode
    // requires.
    for (std::size_t at = end_of_ascii(text, 0); at < text.size(); at = end_of_ascii(text, at)) {
        Decoded const d = decode(text, at);
        if (!d.valid) return at;
        at += d.length;
    }
    return std::nullopt;
}

bool is_valid(std::string_view text) { return !first_invalid(text); }

std::string lossy(std::string_view text) {
    std::string out;
    // Only a first estimate: a single broken byte becomes the three bytes of U+FFFD, so the result
    // can outgrow it.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        Decoded const d = decode(text, at);
        if (d.valid) out.append(text.substr(at, d.length));
        else append(out, REPLACEMENT_CHARACTER);
        at += d.length;
    }
    return out;
}

// The value is not checked, so the caller must pass a scalar value. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded const d = decode(text, begin);
        if (!is_white_space(d.code_point)) break;
        begin += d.length;
    }
    // Read forwards, so that the end found agrees with how the text splits
    // (a broken sequence decodes as U+FFFD, which is not white space).
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        Decoded const d = decode(text, at);
        at += d.length;
        // The end moves only past characters that are not white space, so inner blanks stay: in "a
        // b " it goes to 1, then to 3.
        if (!is_white_space(d.code_point)) end = at;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<Character> split_characters(std::string_view text) {
    std::vector<Character> characters;
    for (std::size_t at = 0; at < text.size();) {
        Decoded const d = decode(text, at);
        // The bytes are a view into `text`, which must outlive the returned characters.
        characters.push_back({ text.substr(at, d.length), d.code_point });
        at += d.length;
    }
    return characters;
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) ++count;
    return count;
}

}  // namespace support::utf8
