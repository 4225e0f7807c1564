// Text helpers shared by detection and the XBM and XPM readers.
#include "image_formats/text_reading.h"

#include <fmt/format.h>

namespace image_formats {

std::optional<std::string_view> extension_of(std::string_view path_or_name) {
    while (!path_or_name.empty() && path_or_name.back() == '/') path_or_name.remove_suffix(1);
    auto slash = path_or_name.rfind('/');
    std::string_view file_name = slash == std::string_view::npos ? path_or_name : path_or_name.substr(slash + 1);
    if (file_name.empty() || file_name == "..") return std::nullopt;
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

namespace {

// Decodes one UTF-8 sequence at `at`; returns its length, or 0 when it is
// not well formed.
size_t decode_utf8(std::string_view text, size_t at, char32_t& code_point) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    size_t length;
    char32_t value;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    code_point = value;
    return length;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character at `at`, or 0 when there is none.
size_t white_space_at(std::string_view text, size_t at) {
    char32_t c;
    size_t length = decode_utf8(text, at, c);
    return length != 0 && is_white_space(c) ? length : 0;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        size_t length = decode_utf8(text, at, c);
        if (length == 0) return fmt::format("invalid UTF-8 sequence at byte {}", at);
        at += length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !utf8_error(text); }

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

std::vector<std::string_view> split_white_space(std::string_view text, std::string_view extra_separators) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t separator = white_space_at(text, at);
        if (separator == 0 && extra_separators.find(text[at]) != std::string_view::npos) separator = 1;
        if (separator == 0) {
            ++at;
            continue;
        }
        if (at > start) pieces.push_back(text.substr(start, at - start));
        at += separator;
        start = at;
    }
    if (at > start) pieces.push_back(text.substr(start, at - start));
    return pieces;
}

std::string_view trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t length = white_space_at(text, start);
        if (length == 0) break;
        start += length;
    }
    text.remove_prefix(start);
    // Walk forward to find where the trailing run of white space begins.
    size_t end = 0;
    for (size_t at = 0; at < text.size();) {
        if (size_t length = white_space_at(text, at); length != 0) {
            at += length;
            continue;
        }
        char32_t c;
        size_t length = decode_utf8(text, at, c);
        at += length == 0 ? 1 : length;
        end = at;
    }
    return text.substr(0, end);
}

Result<uint64_t> parse_unsigned(std::string_view text, unsigned radix, uint64_t max) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return fail("invalid digit found in string");
    }
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
        else return fail("invalid digit found in string");
        if (digit >= radix) return fail("invalid digit found in string");
        if (value > (max - digit) / radix) return fail("number too large to fit in target type");
        value = value * radix + digit;
    }
    return value;
}

}  // namespace image_formats
